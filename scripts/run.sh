#!/usr/bin/env bash
# Installs what is needed, builds Release and runs the main job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
"$root/build/release/bench/lumora_bench" --benchmark_min_time=0.05 "$@"
