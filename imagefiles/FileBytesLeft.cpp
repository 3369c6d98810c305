#include "imagefiles/FileBytesLeft.h"

namespace lumora {

int64_t fileBytesLeft(std::FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (end < 0 || std::fseek(file, here, SEEK_SET) != 0) return -1;
    return int64_t{end} - here;
}

}  // namespace lumora
