#include "engine/FilterEngine.h"

#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/image/Image.h"
#include "engine/scheduling/TileTree.h"
#include "engine/scheduling/WorkerPool.h"
#include "engine/temporal/MotionCompensator.h"

namespace lumora {

FilterEngine::FilterEngine() = default;

FilterEngine::~FilterEngine() {
    // The pool's threads end first: nothing they could touch is gone yet.
    delete passPool;
    delete spatialTree;
    delete temporalTree;
    delete motionCompensator.load();
    delete temporalResult;
    for (Image* neighbour : compensatedNeighbours) {
        delete neighbour;
    }
    if (threadStacks != nullptr) {
        // Cached blocks first, so that each stack's balance check runs on a
        // stack that holds only what a caller forgot to pop.
        for (int k = 0; k < kMaxThreads; ++k) {
            threadStacks[k].releaseCachedBlocks();
        }
        delete[] threadStacks;
    }
}

WorkerPool& FilterEngine::passWorkers() {
    if (passPool == nullptr) passPool = new WorkerPool;
    return *passPool;
}

int64_t FilterEngine::threadsCreated() const {
    const MotionCompensator* compensator = motionCompensator.load();
    return (passPool != nullptr ? passPool->threadsCreated() : 0) +
           (compensator != nullptr ? compensator->threadsCreated() : 0);
}

void FilterEngine::backupProfile() {
    workingProfile = *currentProfile;
}

void FilterEngine::restoreProfile() {
    *currentProfile = workingProfile;
}

bool FilterEngine::pollAbort() {
    if (terminateNotifier != nullptr && terminateNotifier->isTerminated()) {
        abortFlag.store(1);
    }
    return abortFlag.load() != 0;
}

void FilterEngine::throwIfAborted() {
    if (pollAbort()) {
        throw peAborted;
    }
}

void FilterEngine::requestAbort() {
    abortFlag.store(1);
    MotionCompensator* compensator = motionCompensator.load();
    if (compensator != nullptr) compensator->requestStop();
}

void FilterEngine::addProgress(float share) {
    const float scaled = share * progressScale;
    float current = progressValue.load(std::memory_order_relaxed);
    while (!progressValue.compare_exchange_weak(current, current + scaled,
                                                std::memory_order_relaxed)) {
    }
}

void FilterEngine::setProgressSpan(float start, float length) {
    progressBase = start;
    progressScale = length;
    // Never backwards: the previous stage may have ended a rounding error
    // above the start of this one.
    if (progressValue.load(std::memory_order_relaxed) < start) {
        progressValue.store(start, std::memory_order_relaxed);
    }
}

void FilterEngine::clearGpuFailure() {
    gpuFailed.store(0);
    MotionCompensator* compensator = motionCompensator.load();
    if (compensator != nullptr) compensator->clearGpuFailure();
}

int64_t FilterEngine::estimateFilterCost(const Image& image, const FilterSettings* settings) const {
    const FilterSettings& s = settings != nullptr ? *settings : *filterSettings;
    float k = s.veryLowFrequency == 1 ? 1.15f : 1.0f;
    if (s.highResolution == 0) k -= 0.1f;
    if (s.lowQuality == 1) k -= 0.34f;
    if (image.singleBuffer) k -= 0.5f;
    const int64_t cost = int64_t(float(image.width * image.height) * k) >> 10;
    return cost < 1 ? 1 : cost;
}

int64_t FilterEngine::estimateAnalysisCost(const Image& image) const {
    return int64_t(float(image.width * image.height) * 0.66f * 0.5f) >> 10;
}

int64_t FilterEngine::estimateAreaSearchCost(const Image&) const {
    return 48;
}

int64_t FilterEngine::estimateProfileBuildCost(const Image& image) const {
    return (3 * image.width * image.height) >> 10;
}

}  // namespace lumora
