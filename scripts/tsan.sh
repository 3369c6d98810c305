#!/usr/bin/env bash
# tsan.sh : builds the test programs of the threaded code with
# ThreadSanitizer (build/tsan) and runs them: the platform, engine and
# profile tests whole (worker pool, frame passes, motion step, analysis);
# the plug-in and host tests but those that drive Qt windows or the Qt
# benchmark runner, configure among the commands of their tables included
# (Qt is not instrumented, so the sanitizer cannot see its synchronisation) and those that signal a tool held in the middle of a
# write (the sanitizer defers a signal's handler until the thread leaves
# the call, which a held write never does); and the GPU tests in which
# threads share the device manager and the GPU interface. An extra argument
# replaces the GPU tests' filter.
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
# program=filter
runs=(
  "lumora_platform_tests=*"
  "lumora_engine_tests=*"
  "lumora_profiles_tests=*"
  "lumora_plugin_tests=-ConfigurationComponentTest.*:ConfigurationWindowScreenshot.*"
  "lumora_host_tests=-BenchmarkCommandTest.*:*BenchmarkRefusedAllocationsTest.*:ConfigureCommandTest.*:NamedInputFilesTest.AnUnusableSettingsFileIsPassedOverWithOneWarning:HostGpuOptionsTest.*:FileOptionsTest.Configure*:*OutputsAgainstInputsTest*Configure*:*PamTupleTypeTest*configure*:FileWritingTest.LostStandardOutputFailsEveryCommand:HeldRenderTest.*:RunEndsTest.*:*RunEndsSignalTest.*:FileOptionsTest.EveryReaderRefusesGarbageInBoundedMemory:NumberSpellingToolsTest.*:OutputLinksTest.*:ToolSettingsStoreTest.*:UnusedOptionsTest.StreamAndFileOptionsAreRefusedWhereThereIsNoStreamOrFile:WorkingFolderNamesTest.*:*FramePatternWidthTest*:DescriptorNamesTest.*:RunFoldersTest.*:DisplayPlatformsTest.*:DisplayTableChild.*"
  "lumora_gpu_tests=$filter"
)
cmake --build "$root/build/tsan" -j "$jobs" --target "${runs[@]%%=*}"
source "$root/scripts/test-root.sh"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Some kernels map memory where ThreadSanitizer does not expect it; running
# without address-space randomisation avoids that.
prefix=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  prefix=(setarch "$(uname -m)" -R)
fi
# Each program's tests in shards side by side, as ctest runs the other
# flavours' tests one process beside another: a single process would leave
# all cores but one idle through the half's longest stretch.
for run in "${runs[@]}"; do
  program=${run%%=*}
  echo "--- $program"
  pids=()
  for ((shard = 0; shard < jobs; ++shard)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard "${prefix[@]}" \
      "$root/build/tsan/tests/$program" --gtest_brief=1 "--gtest_filter=${run#*=}" \
      >"$LUMORA_TEST_TMP/$program-$shard.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for shard in "${!pids[@]}"; do
    wait "${pids[$shard]}" || failed=1
    cat "$LUMORA_TEST_TMP/$program-$shard.log"
  done
  [[ $failed == 0 ]] || exit 1
done
