#!/usr/bin/env bash
# tsan-gpu.sh : builds only the GPU tests with ThreadSanitizer (build/tsan)
# and runs the tests in which threads share the device manager and the GPU
# interface. Extra arguments replace the default test filter.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${LUMORA_JOBS:-$(nproc)}
filter=${1:-'GpuDeviceManagerTest.*:GPUCUDAApiTest.ContextParked*:GPUCUDAApiTest.MoreThanThirtyTwo*:OpenClApiTest.ParkedContext*:OpenClBuiltInPrograms.*:CudaKernelSetsTest.ATableFollowsItsContext*:OpenClKernelSetsTest.AParkedContextsTables*:OpenClKernelSetsTest.ContextsCreatedTogether*:*WholeFrameGpuTest*uint8_progressive_rec601_r1:WholeFrameMotionTest.*'}
launcher=()
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMORA_TSAN=ON -DLUMORA_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target lumora_gpu_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Some kernels map memory where ThreadSanitizer does not expect it; running
# without address-space randomisation avoids that.
run=("$root/build/tsan/tests/lumora_gpu_tests" "--gtest_filter=$filter")
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R "${run[@]}")
fi
"${run[@]}"
