#pragma once

#include <cstddef>

namespace lumora {

// The longest start of the UTF-8 text (length bytes) that takes at most
// capacity bytes and ends between whole characters: a cut inside a
// multi-byte sequence would leave an invalid character at the end of a
// stored text. Editors and writers of fixed text fields count with it.
size_t utf8FittingLength(const char* text, size_t length, size_t capacity);

// Zero-fills a fixed text field of fieldSize bytes and copies as much of the
// UTF-8 text (length bytes) as fits before the terminating zero, without
// cutting a character in two (utf8FittingLength).
void copyUtf8TextField(const char* text, size_t length, char* field, size_t fieldSize);

}  // namespace lumora
