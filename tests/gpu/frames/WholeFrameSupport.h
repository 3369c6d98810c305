#pragma once

// Whole frames of a synthetic noisy clip through FilterEngine::filterFrame,
// CPU-only or with the GPU layer running on the portable CPU runtime, and
// the bookkeeping the GPU runs are checked against.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/FilterEngine.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/SampleType.h"
#include "engine/image/Image.h"
#include "gpu/GpuAllocationTable.h"
#include "gpu/GpuDeviceManager.h"
#include "gpu/PerformanceSettings.h"
#include "platform/ErrorConsole.h"
#include "support/FilterFixture.h"
#include "support/SyntheticClip.h"

namespace lumora::test {

inline const float kFrameSigma[3] = {10.0f, 10.0f, 10.0f};
// Background pan and object motion per frame (even, so that the second
// field's half-frame offset is whole too).
constexpr testing_support::ClipMotion kFrameMotion{2, 2, 6, -2};

struct FrameCase {
    const char* name;
    SampleType type;
    bool interlaced;
    int32_t colourModel;
    int radius;
    int64_t width;
    int64_t fieldHeight;  // the frame's height when progressive
    // Bounds of the GPU output's difference from the CPU-only output, in
    // 8-bit steps: what was measured, with a margin.
    double maxBound;
    double meanBound;
};

inline void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << c.name;
}

inline testing_support::SyntheticClip makeFrameClip(const FrameCase& c) {
    return testing_support::SyntheticClip(c.width, c.fieldHeight, c.interlaced, c.type,
                                          2 * c.radius + 1, kFrameSigma, kFrameMotion);
}

struct FrameRun {
    bool filtered = false;
    bool gpuFailed = false;
    testing_support::RgbPlanes planes;
};

// An engine set up for a case; filters the clip's middle frame with its
// whole window, as the host does, as often as asked.
class CaseEngine {
public:
    explicit CaseEngine(const FrameCase& c) : case_(c), fixture_(c.colourModel, kFrameSigma) {
        temporal_.temporalRadius = c.radius;
        temporal_.thresholdFactor = 1.0f;
        fixture_.engine.setTemporalSettings(&temporal_);
    }

    FrameRun filter(const testing_support::SyntheticClip& clip) {
        const std::vector<const Image*> window = clip.window(case_.radius, case_.radius);
        Image output;
        FrameRun run;
        run.filtered = fixture_.engine.filterFrame(window.data(), output);
        run.gpuFailed = fixture_.engine.gpuFailed.load() != 0;
        if (run.filtered) run.planes = testing_support::loadPlanes(output);
        return run;
    }

    FilterEngine& engine() { return fixture_.engine; }

private:
    FrameCase case_;
    testing_support::FilterFixture fixture_;
    TemporalSettings temporal_;
};

inline FrameRun filterClipFrame(const testing_support::SyntheticClip& clip, const FrameCase& c) {
    CaseEngine engine(c);
    return engine.filter(clip);
}

struct Difference {
    double largest = 0.0;
    double mean = 0.0;
};

inline Difference differenceOf(const testing_support::RgbPlanes& a,
                               const testing_support::RgbPlanes& b) {
    Difference d;
    double sum = 0.0;
    size_t count = 0;
    for (int p = 0; p < 3; ++p) {
        const size_t n = std::min(a.planes[p].size(), b.planes[p].size());
        for (size_t i = 0; i < n; ++i) {
            const double e = std::fabs(double(a.planes[p][i]) - double(b.planes[p][i]));
            d.largest = std::max(d.largest, e);
            sum += e;
        }
        count += n;
    }
    d.mean = count > 0 ? sum / double(count) : 0.0;
    return d;
}

// Collects what the error log receives during its lifetime.
class ErrorLogCapture {
public:
    ErrorLogCapture() {
        descriptor_ = memfd_create("log", 0);
        previous_ = setErrorConsoleDescriptor(descriptor_);
        resetErrorConsole();
    }
    ~ErrorLogCapture() {
        setErrorConsoleDescriptor(previous_);
        close(descriptor_);
        resetErrorConsole();
    }
    ErrorLogCapture(const ErrorLogCapture&) = delete;
    ErrorLogCapture& operator=(const ErrorLogCapture&) = delete;

    std::string text() const {
        std::string out(size_t(lseek(descriptor_, 0, SEEK_END)), '\0');
        if (pread(descriptor_, out.data(), out.size(), 0) < 0) out.clear();
        return out;
    }
    int64_t count(const std::string& line) const {
        const std::string all = text();
        int64_t n = 0;
        for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    }

private:
    int descriptor_ = -1;
    int previous_ = -1;
};

// Device allocations the table still records for a native device.
inline int64_t liveAllocations(uint8_t nativeDevice) {
    int64_t live = 0;
    for (int i = 0; i < kGpuAllocationRecords; ++i) {
        if (gpuAllocationRecord(nativeDevice, i).address != 0) ++live;
    }
    return live;
}

// Switches the running layer between a GPU slot beside CPU threads and GPU only.
inline bool setGpuOnly(bool gpuOnly) {
    PerformanceSettings settings = livePerformanceSettings;
    settings.gpuOnly = gpuOnly ? 1 : 0;
    return gpuDeviceManager != nullptr && gpuDeviceManager->applySettings(settings, false);
}

}  // namespace lumora::test
