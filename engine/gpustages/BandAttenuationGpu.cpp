#include "engine/gpustages/BandAttenuationGpu.h"

#include "engine/ChannelFilterParameters.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/GrowingMemoryStack.h"
#include "engine/spatial/BandAttenuation.h"
#include "gpu/DeviceKernelLimits.h"
#include "gpu/GPUError.h"
#include "gpu/GpuBufferOperations.h"
#include "gpu/GpuBufferView.h"
#include "gpu/GpuDeviceManager.h"

namespace lumora {

namespace {

constexpr uint64_t kBandRuleGpuTag = 0x11200002;
constexpr float kRegularizer = 0.0001f;
constexpr int kWorkPlanes = 10;
constexpr int64_t kFloatBytes = int64_t(sizeof(float));

bool byteIndexes() {
    const DeviceKernelLimits* limits =
        gpuDeviceManager != nullptr ? gpuDeviceManager->getCurrentDeviceLimits() : nullptr;
    if (limits == nullptr) throw GPUError(GPUError::kNoDevice, false, gekThreadIsNotInitialized);
    return limits->byteStoreVariants != 0;
}

int64_t roundUpTo4(int64_t n) {
    return (n + 3) & ~int64_t(3);
}

int64_t checkedDirectionSet(int64_t set) {
    return set == 1 || set == 2 ? set : 0;
}

GpuBufferView offsetBy(const GpuBufferView& view, int64_t elements) {
    return {view.buffer, int32_t(view.elementOffset + elements)};
}

// The rule over one whole level on the device.
class DeviceBandRule {
public:
    DeviceBandRule(int64_t columns, int64_t rows, int64_t level, const ChannelFilterParameters& p,
                   const PlaneStatistics& stats)
        : n_(uint64_t(columns * rows)),
          stride_(roundUpTo4(columns * rows)),
          columns_(uint64_t(columns)),
          rows_(uint64_t(rows)),
          level_(level),
          set_(checkedDirectionSet(p.directionSet)),
          directions_(directionSets[set_]),
          p_(p),
          stats_(stats),
          t_(p.noiseThresholds[level] + kRegularizer),
          s_(stats[PlaneStatistics::bandPeakWord(int(level))]),
          bytes_(byteIndexes()) {}

    void pushScratch(MemoryStackFrame& frame);
    void estimateNoise(const GpuBufferView& band, const GpuBufferView& noise,
                       const GpuBufferView* confidence, const GpuBufferView* direction);
    void correction(const GpuBufferView& noise, const GpuBufferView& c) const;

private:
    enum Plane : int {
        kZ,
        kAmplitude,
        kClipped,
        kNoise,
        kMax,
        kResidual,
        kDirectional,
        kT1,
        kT2,
        kT3
    };

    const GpuBufferView& plane(int i) const { return work_[i]; }
    GpuBufferView response(int64_t i) const { return offsetBy(responses_, i * stride_); }
    GpuBufferView strength(int64_t i) const { return offsetBy(strengths_, i * stride_); }
    float angle(int64_t i) const { return directions_.directions[i].angle; }

    void line(float angle, const GpuBufferView& x, const GpuBufferView& d, int64_t h) const {
        directionalBoxMean(angle, &x, &d, columns_, rows_, h);
    }
    void ramp(const GpuBufferView& x, const GpuBufferView& d, float q) const {
        GpuBufferView::clampedRamp(x, d, q, -0.25f, n_);
    }
    void boxMean(int64_t h, const GpuBufferView& x, const GpuBufferView& d,
                 const GpuBufferView& tmp) const {
        x.boxMeanRows(tmp, int64_t(columns_), int32_t(rows_), uint64_t(h));
        tmp.boxMeanColumns(d, columns_, rows_, int32_t(h));
    }
    void rms(int64_t h, const GpuBufferView& x, const GpuBufferView& d,
             const GpuBufferView& tmp) const {
        x.square(d, n_);
        boxMean(h, d, d, tmp);
        d.sqrtAbs(d, n_);
    }
    void shrink(const GpuBufferView& x, const GpuBufferView& y, const GpuBufferView& d,
                float q) const {
        x.shrinkAboveThreshold(y, d, q, int32_t(n_));
    }
    void directionalResponse(int64_t i);
    void mergeCoarserChoice(const GpuBufferView& confidence, const GpuBufferView& direction);
    void estimateAlongDirections(const GpuBufferView* confidence, const GpuBufferView* direction);
    void judgeResidual();

    const uint64_t n_;
    const int64_t stride_;
    const uint64_t columns_;
    const uint64_t rows_;
    const int64_t level_;
    const int64_t set_;
    const DirectionSet& directions_;
    const ChannelFilterParameters& p_;
    const PlaneStatistics& stats_;
    const float t_;
    const float s_;
    const bool bytes_;

    GpuBufferView work_[kWorkPlanes];
    GpuBufferView responses_;
    GpuBufferView strengths_;
    GpuBufferView index_;
};

void DeviceBandRule::pushScratch(MemoryStackFrame& frame) {
    const int64_t planeBytes = stride_ * kFloatBytes;
    const int64_t stackBytes = directions_.directionCount * planeBytes;
    const int64_t indexBytes = int64_t(n_) * (bytes_ ? 1 : 4);
    frame.pushDevice(kBandRuleGpuTag, {{&work_[0], planeBytes},
                                       {&work_[1], planeBytes},
                                       {&work_[2], planeBytes},
                                       {&work_[3], planeBytes},
                                       {&work_[4], planeBytes},
                                       {&work_[5], planeBytes},
                                       {&work_[6], planeBytes},
                                       {&work_[7], planeBytes},
                                       {&work_[8], planeBytes},
                                       {&work_[9], planeBytes},
                                       {&responses_, stackBytes},
                                       {&strengths_, stackBytes},
                                       {&index_, directions_.directionCount > 0 ? indexBytes : 0}});
}

void DeviceBandRule::estimateNoise(const GpuBufferView& band, const GpuBufferView& noise,
                                   const GpuBufferView* confidence,
                                   const GpuBufferView* direction) {
    band.divideRegularized(noise, plane(kZ), kRegularizer, n_);
    rms(1, plane(kZ), plane(kAmplitude), plane(kT1));
    if (directions_.directionCount == 0) {
        ramp(plane(kAmplitude), plane(kT1), s_ * t_);
        plane(kT1).multiply(plane(kZ), plane(kNoise), n_);
        return;
    }
    estimateAlongDirections(confidence, direction);
}

void DeviceBandRule::directionalResponse(int64_t i) {
    const LineDirection& d = directions_.directions[i];
    const int64_t h = directions_.lineHalfLength;
    const GpuBufferView& t1 = plane(kT1);
    const GpuBufferView& t2 = plane(kT2);
    line(angle(i), plane(kClipped), t1, h);
    plane(kClipped).subtract(t1, t1, n_);
    shrink(plane(kClipped), t1, t1, 0.5f * s_ * t_);
    if (d.secondDirection >= 0) {
        line(angle(i), t1, t2, h);
        line(angle(d.secondDirection), t2, response(i), d.secondHalfLength);
    } else {
        line(angle(i), t1, response(i), h);
    }
    response(i).square(t1, n_);
    line(angle(d.crossDirection), t1, t2, 1);
    const float peak = stats_[PlaneStatistics::directionalPeakWord(int(set_), int(level_), int(i))];
    t2.scaledSqrtAbs(strength(i), 1.0f / peak, n_);
}

void DeviceBandRule::mergeCoarserChoice(const GpuBufferView& confidence,
                                        const GpuBufferView& direction) {
    const GpuBufferView& c0 = plane(kT1);
    const GpuBufferView& boost = plane(kT2);
    ramp(plane(kMax), c0, t_);
    confidence.multiply(c0, boost, n_);
    if (level_ > 0) c0.scaleAndOffset(confidence, -1.0f, 1.0f, n_);
    const int32_t stride = int32_t(stride_);
    if (bytes_) {
        direction.mergeCoarserChoice(boost, index_, plane(kMax), strengths_, stride, n_);
    } else {
        direction.mergeCoarserChoiceNonGcn(boost, index_, plane(kMax), strengths_, stride, n_);
    }
}

void DeviceBandRule::estimateAlongDirections(const GpuBufferView* confidence,
                                             const GpuBufferView* direction) {
    shrink(plane(kZ), plane(kAmplitude), plane(kClipped), 3.0f * s_ * t_);
    for (int64_t i = 0; i < directions_.directionCount; ++i) directionalResponse(i);
    const int32_t stride = int32_t(stride_);
    const int32_t count = int32_t(directions_.directionCount);
    if (bytes_) {
        strengths_.maxOverPlanes(index_, plane(kMax), n_, stride, count);
    } else {
        strengths_.maxOverPlanesNonGcn(index_, plane(kMax), n_, stride, count);
    }
    if (p_.highResolution == 1 && confidence != nullptr && direction != nullptr) {
        mergeCoarserChoice(*confidence, *direction);
    }
    const GpuBufferView& selected = plane(kT1);
    if (bytes_) {
        index_.gatherByIndex(responses_, selected, stride, n_);
    } else {
        index_.gatherByIndexNonGcn(responses_, selected, stride, n_);
    }
    plane(kClipped).subtract(selected, plane(kResidual), n_);
    ramp(plane(kMax), plane(kDirectional), t_);
    plane(kDirectional).multiply(selected, plane(kNoise), n_);
    judgeResidual();
}

void DeviceBandRule::judgeResidual() {
    const int D = int(set_);
    const int k = int(level_);
    const GpuBufferView& e = plane(kT2);
    rms(1, plane(kResidual), e, plane(kT3));
    if (p_.smoothEdges == 1) {
        plane(kDirectional).scaleAndOffset(plane(kT1), 0.5f, 0.5f, n_);
        e.multiply(plane(kT1), e, n_);
    }
    ramp(e, e, stats_[PlaneStatistics::residualPeakWord(D, k)] * t_);
    e.multiplyAdd(plane(kResidual), plane(kNoise), plane(kNoise), n_);
    if (p_.secondaryNoiseTest == 1) {
        shrink(plane(kResidual), plane(kAmplitude), plane(kT1), s_ * t_);
        rms(4, plane(kT1), e, plane(kT3));
        ramp(e, e, stats_[PlaneStatistics::coarseResidualPeakWord(D, k)] * t_);
        plane(kNoise).multiply(e, plane(kNoise), n_);
    }
}

void DeviceBandRule::correction(const GpuBufferView& noise, const GpuBufferView& c) const {
    const float a = p_.reductionAmounts[level_];
    const float w = p_.temporalWeight;
    const GpuBufferView& estimate = plane(kNoise);
    if (w > 0.0f && a != 1.0f) {
        const GpuBufferView& kept = plane(kT1);
        noise.reciprocal(kept, n_);
        kept.scaleOffsetClamp(kept, (1.0f - a) * w, -1.0f, -1.0f, -a, n_);
        estimate.multiply(kept, c, n_);
    } else {
        estimate.scale(c, -a, n_);
    }
    const float sh = p_.sharpeningAmounts[level_];
    if (sh != 0.0f) {
        const GpuBufferView& g = plane(kT1);
        plane(kZ).subtract(estimate, g, n_);
        if (p_.aggressiveSharpening == 0) {
            const GpuBufferView& q = plane(kT2);
            g.absoluteValue(q, n_);
            q.divideRegularized(plane(kAmplitude), q, kRegularizer, n_);
            q.scale(q, sh + 1.0f, n_);
            shrink(g, q, g, 1.0f);
        }
        c.addScaled(g, c, sh, n_);
    }
    c.multiply(noise, c, n_);
}

}  // namespace

int64_t indexPlaneBytes() {
    return byteIndexes() ? 1 : 4;
}

void attenuateBandWindowGpu(const GpuBufferView& band, const GpuBufferView& correction,
                            const GpuBufferView& noise, int64_t columns, int64_t rows,
                            int64_t level, const ChannelFilterParameters& parameters,
                            const PlaneStatistics& statistics, const GpuBufferView* confidence,
                            const GpuBufferView* direction, GrowingMemoryStack* slotStack) {
    if (columns <= 0 || rows <= 0) return;
    DeviceBandRule rule(columns, rows, level, parameters, statistics);
    MemoryStackFrame frame(slotStack);
    rule.pushScratch(frame);
    rule.estimateNoise(band, noise, confidence, direction);
    rule.correction(noise, correction);
}

}  // namespace lumora
