#include "engine/foundation/ByteBuffer.h"

#include <cstring>

#include "engine/foundation/Malloc.h"

namespace lumora {

void ByteBuffer::assign(const ByteBuffer& other) {
    if (&other == this) return;
    release();
    if (other.data == nullptr || other.size == 0) return;
    allocate(other.size);
    std::memcpy(data, other.data, size_t(size));
}

void ByteBuffer::release() {
    if (data != nullptr) Free(data);
    data = nullptr;
    size = 0;
}

void ByteBuffer::allocate(uint64_t n) {
    release();
    if (n == 0) return;
    data = static_cast<uint8_t*>(Malloc(int64_t(n), 0));
    size = n;
}

}  // namespace lumora
