#pragma once

#include <QString>

namespace lumora {

// How the window names a file: its name whole, leaving out only the
// file's own extension, so that "strong.iso800.lfp" and "strong.lfp" never
// read alike. extension is given without the dot ("lfp", "dnp"); an empty
// one leaves every name whole.

// The path without "." + extension where that ends it (in any case) after
// at least one other character of the file's name.
QString pathWithoutOwnExtension(const QString& path, const QString& extension);
// The file's name without its folder and without its own extension.
QString shownFileName(const QString& path, const QString& extension);

}  // namespace lumora
