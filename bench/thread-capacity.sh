#!/usr/bin/env bash
# thread-capacity.sh BUILD [COPIES] [ROUNDS]
#
# How much single-thread work this machine does at once, beside how much of
# it the engine's threads turn into speed. Builds nothing; BUILD is a
# build/release folder.
#
# Per radius (2 and 5) and round (default 3):
#  1. BM_FilterFrame with 1 thread, alone: the lone time of the whole frame
#     and of its motion stage. Every run filters the same frames (the
#     benchmark's thread-scaling cases, which run a fixed number of them).
#  2. COPIES (1, 2, 4 or 8; default 8) independent processes of the same
#     case side by side. The capacity is the sum over the copies of lone time
#     / copy time: the speed-up the machine gives work that shares nothing
#     (a vCPU slower than the others, or one whose core the host shares with
#     another guest, counts for its share).
#  3. BM_FilterFrame with COPIES threads in one process: the scaling lone
#     time / that time, and its share of the capacity.
# The summary gives medians over the rounds.
#
# Needs python3. Scratch files go to ${TMPDIR:-/tmp}/thread-capacity.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '2,20p' "$0"
  exit 2
fi
build=$(cd "$1" && pwd)
copies=${2:-8}
rounds=${3:-3}
work=${TMPDIR:-/tmp}/thread-capacity
mkdir -p "$work"
results="$work/results.csv"
: >"$results"

# run RADIUS THREADS LABEL: one benchmark process, its figures to stdout as CSV.
run() {
  "$build/bench/lumora_bench" \
    --benchmark_filter="^BM_FilterFrame/radius:$1/interlaced:0/threads:$2/iterations:[0-9]+/real_time\$" \
    --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    for key in ("real_time", "motion_ms"):
        print(f"{sys.argv[1]},{key},{b[key]}")
' "$3"
}

for ((r = 1; r <= rounds; ++r)); do
  for radius in 2 5; do
    echo "== round $r of $rounds, radius $radius" >&2
    run "$radius" 1 "$r,$radius,alone" >>"$results"
    pids=()
    for ((k = 0; k < copies; ++k)); do
      run "$radius" 1 "$r,$radius,copy$k" >"$work/copy$k.csv" &
      pids+=($!)
    done
    wait "${pids[@]}"
    cat "$work"/copy*.csv >>"$results"
    rm -f "$work"/copy*.csv
    run "$radius" "$copies" "$r,$radius,threads" >>"$results"
  done
done

python3 - "$results" "$copies" <<'EOF'
import collections, statistics, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    rnd, radius, who, key, value = line.strip().split(",")
    rows[(rnd, radius, key)][who] = float(value)
copies = int(sys.argv[2])
summary = collections.defaultdict(list)
for (rnd, radius, key), runs in rows.items():
    alone = runs["alone"]
    capacity = sum(alone / runs[f"copy{k}"] for k in range(copies) if f"copy{k}" in runs)
    scaling = alone / runs["threads"]
    summary[(radius, key)].append((capacity, scaling, alone, runs["threads"]))
names = {"real_time": "whole frame", "motion_ms": "motion stage"}
print(f"{copies} copies / {copies} threads, medians of {len(next(iter(summary.values())))} rounds")
for (radius, key) in sorted(summary):
    values = summary[(radius, key)]
    capacity = statistics.median(v[0] for v in values)
    scaling = statistics.median(v[1] for v in values)
    alone = statistics.median(v[2] for v in values)
    threaded = statistics.median(v[3] for v in values)
    print(f"radius {radius} {names[key]:12}: alone {alone:7.1f} ms, {copies} threads "
          f"{threaded:6.1f} ms, scaling {scaling:4.2f}x, machine capacity {capacity:4.2f}x, "
          f"{100 * scaling / capacity:3.0f} % of it")
EOF
