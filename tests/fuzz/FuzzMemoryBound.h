#pragma once

// The heap a read takes, for the fuzz targets that hold a reader to the
// size its input declares: every block of the C heap, and of the engine
// allocator (which takes its blocks from the C heap here, as from a host's
// allocator), counted from begin() to the highest point. A read over its
// bound aborts, so that the fuzzer keeps the input.

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/Malloc.h"

namespace lumora::fuzz {

class HeapPeak {
public:
    HeapPeak() {
        static const bool installed = [] {
            __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
            setHostAllocator([](uint64_t bytes) { return std::malloc(bytes); },
                             [](void* block) { std::free(block); });
            return true;
        }();
        (void)installed;
    }

    // The count starts again from what is live now.
    void begin() {
        start_ = live().load();
        peak().store(start_);
    }

    // The most the heap held beyond begin()'s point since then.
    int64_t growth() const { return peak().load() - start_; }

    // Aborts naming `what` when the growth since begin() passed `bound`.
    void require(int64_t bound, const char* what) const {
        if (growth() <= bound) return;
        std::fprintf(stderr, "%s took %lld bytes, more than its bound of %lld\n", what,
                     static_cast<long long>(growth()), static_cast<long long>(bound));
        std::abort();
    }

private:
    static std::atomic<int64_t>& live() {
        static std::atomic<int64_t> bytes{0};
        return bytes;
    }
    static std::atomic<int64_t>& peak() {
        static std::atomic<int64_t> bytes{0};
        return bytes;
    }
    static void onMalloc(const volatile void*, size_t size) {
        const int64_t now = live().fetch_add(int64_t(size)) + int64_t(size);
        int64_t highest = peak().load();
        while (now > highest && !peak().compare_exchange_weak(highest, now)) {
        }
    }
    static void onFree(const volatile void* block) {
        live().fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(block))));
    }

    int64_t start_ = 0;
};

}  // namespace lumora::fuzz
