#pragma once

#include <string>
#include <vector>

namespace lumora {

// Appends to *out the full paths of the files in folder that match pattern
// (wildcards as in matchesWildcard; empty means "*.*"). With recursive set,
// sub-folders not starting with '.' are scanned first, depth first, before
// the folder's own files. Nothing is sorted; a folder that cannot be read
// adds nothing. An empty folder means the current directory and yields bare
// file names.
void scanPresetFolder(std::vector<std::string>* out, std::string folder, std::string pattern,
                      bool recursive);

}  // namespace lumora
