#pragma once

#include <cstdint>
#include <cstdio>

namespace lumora {

// Bytes from the current position to the end of the stream, or -1 when the
// stream cannot tell. The position is left where it was.
int64_t fileBytesLeft(std::FILE* file);

}  // namespace lumora
