#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice:
# a Release build, and a clang build with AddressSanitizer and UBSan;
# then the tests of the threaded code (platform, engine, profiles and the
# GPU tests that share the device manager between threads) under
# ThreadSanitizer, in a build of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/fetch-test-data.sh"
jobs=${LUMORA_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Every half's files under one root of this run, removed at the end.
source "$root/scripts/test-root.sh"

for flavour in release asan; do
  echo "=== $flavour build ==="
  "$root/scripts/build.sh" "$flavour"
  echo "=== $flavour tests ==="
  ctest --test-dir "$root/build/$flavour" --output-on-failure -j "$jobs" --timeout 600
done
echo "=== ThreadSanitizer: the threaded code's tests ==="
"$root/scripts/tsan.sh"
echo "All tests passed."
