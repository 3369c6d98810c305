#include "host/LoadingFrameSource.h"

#include <limits>

namespace lumora {

LoadingFrameSource::LoadingFrameSource(Loader loader, bool sequential,
                                       std::optional<int32_t> knownCount)
    : loader_(std::move(loader)), sequential_(sequential), count_(knownCount) {}

int32_t LoadingFrameSource::frameCount() {
    return count_ ? *count_ : std::numeric_limits<int32_t>::max();
}

void LoadingFrameSource::loadThrough(int32_t last) {
    while (nextToLoad_ <= last && !count_) {
        auto loaded = loader_(nextToLoad_);
        if (!loaded) {
            count_ = nextToLoad_;
            return;
        }
        cache_[nextToLoad_++] = std::move(loaded);
    }
}

std::shared_ptr<HostFrameBuffer> LoadingFrameSource::frame(int32_t number) {
    if (number < 0 || number >= frameCount()) return nullptr;
    auto cached = cache_.find(number);
    if (cached != cache_.end()) return cached->second;
    if (sequential_) {
        if (number < nextToLoad_) return nullptr;  // already dropped
        loadThrough(number);
        cached = cache_.find(number);
        return cached != cache_.end() ? cached->second : nullptr;
    }
    auto loaded = loader_(number);
    if (loaded) cache_[number] = loaded;
    return loaded;
}

void LoadingFrameSource::prefetch(int32_t last) {
    if (sequential_) loadThrough(last);
}

void LoadingFrameSource::evictBefore(int32_t first) {
    cache_.erase(cache_.begin(), cache_.lower_bound(first));
}

}  // namespace lumora
