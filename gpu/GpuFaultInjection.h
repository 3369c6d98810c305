#pragma once

#include <cstdint>

#include "gpu/GPUError.h"

namespace lumora {

// The GPU operations a test can make fail. Each GPU interface and kernel set
// passes a fault point before the driver call of such an operation; the point
// counts the call and, when the call is the armed one, the operation fails as
// if the driver had refused it.
enum class GpuFaultKind : uint8_t {
    launch,          // a kernel launch of a kernel set
    copy,            // a transfer between host and device or on the device
    allocation,      // a device allocation
    context,         // creating or acquiring a context
    constantUpload,  // a kernel set's constant-table upload
    motionLevel,     // one level of the GPU motion search
    hostAllocation,  // host memory a GPU stage stages its transfers in
};
constexpr int kGpuFaultKindCount = 7;

// Called at every fault point while installed, on the calling thread, with
// the kind and whether this call fails.
using GpuFaultProbe = void (*)(GpuFaultKind kind, bool fails);

// Test switch over the fault points. Thread-safe; while nothing is armed a
// point costs one relaxed atomic increment and one relaxed load.
class GpuFaultInjection {
public:
    // The k-th call (k >= 1) of that kind from now on fails, once; k <= 0
    // disarms the kind.
    static void arm(GpuFaultKind kind, int64_t k);
    // Disarms every kind and sets every counter to 0.
    static void reset();
    // Calls of the kind counted since the last reset (the failing one too).
    static int64_t count(GpuFaultKind kind);
    // Whether an armed call of the kind is still to come.
    static bool armed(GpuFaultKind kind);
    // Caps every slot's memory budget at bytes (0: no cap), so that a small
    // frame already needs several tile groups; reset lifts the cap.
    static void limitMemoryBudget(uint64_t bytes);
    static uint64_t memoryBudgetLimit();
    // Installs a probe (null: none); reset removes it.
    static void setProbe(GpuFaultProbe probe);
};

// Counts one call of the kind; true when it is the armed call, which then
// fails with the interface's own driver result.
bool gpuFaultFires(GpuFaultKind kind);

// Counts one host allocation of a GPU stage and, when it is the armed call,
// throws std::bad_alloc as a failed allocation would.
void hostAllocationFaultPoint();

// The error a fault point raises when its caller has no driver result of its
// own: an OpenCL out-of-resources failure on no particular device.
constexpr GPUError kInjectedGpuFault{GPUError::kNoDevice, true, gekNativeError, -5};

// Counts one call of the kind and, when it is the armed call, reports and
// throws error as raised by operation.
void gpuFaultPoint(GpuFaultKind kind, const char* operation = "gpuFaultPoint",
                   GPUError error = kInjectedGpuFault);

}  // namespace lumora
