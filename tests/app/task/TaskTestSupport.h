#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/FilterEngine.h"
#include "engine/FilterRecords.h"
#include "engine/NoiseProfile.h"
#include "engine/image/Image.h"

namespace lumora::testing {

// A QCoreApplication for one test; other test suites of the program expect
// none to exist when they begin.
class TaskApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "lumora_task_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QCoreApplication> application_;
};

// Fills an 8-bit RGB image with grey plus independent, roughly Gaussian noise
// of the given deviation per sample (sum of four uniforms), reproducibly.
inline void fillNoisyFrame(Image& image, int64_t width, int64_t height, float grey, float sigma,
                           uint32_t seed) {
    ASSERT_TRUE(image.create(width, height, stUInt8, false, false, true));
    uint32_t state = seed * 2654435761u + 1u;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (int p = 0; p < 3; ++p) {
        auto* plane = static_cast<uint8_t*>(image.planes[p]);
        for (int64_t i = 0; i < width * height; ++i) {
            const float n = (uniform() + uniform() + uniform() + uniform() - 2.0f) * 1.732f;
            const float v = grey + sigma * n;
            plane[i] = uint8_t(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v + 0.5f);
        }
    }
    image.computeContentHash();
}

// Installed as a worker engine's terminate notifier: holds the first
// participant that polls after some progress was made until the test
// releases it or a stop is requested, so that a test can look at a running
// operation and stop it mid-way deterministically.
class HoldingNotifier : public TerminateNotifier {
public:
    explicit HoldingNotifier(FilterEngine* engine)
        : engine_(engine), previous_(engine->terminateNotifier) {
        engine->terminateNotifier = this;
    }

    bool isTerminated() override {
        if (engine_->progress() > 0.0f && !reached.exchange(true)) {
            thread.store(QThread::currentThread());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!released.load() && !stopRequested() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return stopRequested();
    }

    // Waits (without an event loop) until a participant is held.
    bool waitUntilHeld() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reached.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return reached.load();
    }

    std::atomic<bool> reached{false};
    std::atomic<bool> released{false};
    std::atomic<QThread*> thread{nullptr};

private:
    bool stopRequested() const {
        return (previous_ != nullptr && previous_->isTerminated()) ||
               engine_->abortFlag.load() != 0;
    }

    FilterEngine* engine_;
    TerminateNotifier* previous_;
};

// Byte-wise equality of what a profile holds for the filter.
inline bool sameProfileData(const NoiseProfile& a, const NoiseProfile& b) {
    return std::memcmp(&a.analysis, &b.analysis, sizeof a.analysis) == 0 &&
           std::memcmp(a.levelTables.tables, b.levelTables.tables, sizeof a.levelTables.tables) ==
               0 &&
           a.hasNoiseSample == b.hasNoiseSample && a.checksum == b.checksum &&
           std::memcmp(a.deviceName, b.deviceName, sizeof a.deviceName) == 0;
}

}  // namespace lumora::testing
