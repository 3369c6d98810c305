#pragma once

#include <cstddef>

namespace lumora {

// Zero-fills a fixed text field of fieldSize bytes and copies as much of the
// UTF-8 text (length bytes) as fits before the terminating zero, without
// cutting a character in two: a cut inside a multi-byte sequence would leave
// an invalid character at the end of a stored profile text.
void copyUtf8TextField(const char* text, size_t length, char* field, size_t fieldSize);

}  // namespace lumora
