#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gpu/kernels/OpenClTestDevice.h"

namespace lumora::test {

// Lengths every one-dimensional kernel is run on, and element offsets of the
// views.
inline const std::vector<int> kLengths = {1, 3, 4, 5, 255, 256, 257, 1001};
inline const std::vector<int> kOffsets = {0, 3, 17};
// Cells after a view's end that must stay untouched.
constexpr int kCanaryCells = 9;

template <class T>
constexpr T canaryValue() {
    if constexpr (std::is_floating_point_v<T>) return T(-7777.25);
    return T(0x5A);
}

// body placed at offset, canaries before it and `after` canaries behind.
template <class T>
std::vector<T> withCanaries(const std::vector<T>& body, int offset, int after = kCanaryCells) {
    std::vector<T> v(size_t(offset) + body.size() + after, canaryValue<T>());
    std::copy(body.begin(), body.end(), v.begin() + offset);
    return v;
}

// Every cell outside [offset, offset + length) still holds its canary.
template <class T>
::testing::AssertionResult canariesIntact(const std::vector<T>& v, int offset, int length) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (i >= size_t(offset) && i < size_t(offset + length)) continue;
        if (v[i] != canaryValue<T>())
            return ::testing::AssertionFailure() << "cell " << i << " outside [" << offset << ", "
                                                 << offset + length << ") was written";
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<float> randomFloats(size_t n, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// One-dimensional launch geometry: block min(n, limit), enough groups.
inline KernelDim3 block1d(int n, int limit = 256) {
    return {uint32_t(std::max(1, std::min(n, limit))), 1, 1};
}
inline KernelDim3 grid1d(int n, int limit = 256) {
    const int b = std::max(1, std::min(n, limit));
    return {uint32_t((n + b - 1) / b), 1, 1};
}

inline bool closeRelative(float got, float want, float tolerance) {
    if (std::isinf(want) || std::isnan(want))
        return got == want || (std::isnan(got) && std::isnan(want));
    return std::fabs(got - want) <= tolerance * std::max(1.0f, std::fabs(want));
}

// Fixture of every kernel test: the shared device, or a skip.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = OpenClTestDevice::shared();
        if (device_ == nullptr) GTEST_SKIP() << OpenClTestDevice::skipReason();
    }
    template <class T>
    std::unique_ptr<DeviceArray<T>> array(std::vector<T> values) {
        return std::make_unique<DeviceArray<T>>(*device_, std::move(values));
    }
    void runFilter(const std::string& name, KernelDim3 grid, KernelDim3 block,
                   const std::vector<KernelArg>& args) {
        device_->launch(OpenClTestDevice::kFilter, name, grid, block, args);
    }
    void runMotion(const std::string& name, KernelDim3 grid, KernelDim3 block,
                   const std::vector<KernelArg>& args) {
        device_->launch(OpenClTestDevice::kMotion, name, grid, block, args);
    }
    OpenClTestDevice* device_ = nullptr;
};

}  // namespace lumora::test
