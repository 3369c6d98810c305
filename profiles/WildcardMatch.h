#pragma once

#include <string>

namespace lumora {

// File-name wildcard test as the folder enumeration applies it: '*' matches
// any run of characters, '?' exactly one, letters match regardless of case,
// and a pattern ending in ".*" also matches names without that extension
// (so "*.*" matches every name).
bool matchesWildcard(const std::string& name, const std::string& pattern);

}  // namespace lumora
