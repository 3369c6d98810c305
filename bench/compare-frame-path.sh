#!/usr/bin/env bash
# compare-frame-path.sh BEFORE_BUILD AFTER_BUILD [ROUNDS]
#
# Side-by-side comparison of the video frame path of two release builds
# (build/release folders of two checkouts). Builds nothing. Every figure is
# measured in ROUNDS rounds (default 5) that alternate the two builds, so
# that a drift of the machine's speed hits both alike; the summary gives
# medians and the ratio before / after of the medians.
#
#  1. BM_FilterFrame, 1080p 8-bit, 8 threads: spatial only, radius 2, radius 5.
#     (A build whose benchmark has no thread argument runs on all
#     processors: compare on an 8-thread machine.)
#  2. AFTER only: thread scaling 1 -> 8 of the whole frame and of its motion
#     stage, both thread counts on the same frames, and BM_FrameAnalysis at 1
#     and 8 threads.
#  3. lumora-host render at radius 2 of a generated 1080p clip from PPM files
#     and from a raw pipe: wall time of the whole process per frame, and the
#     time the effect reports for its frames. DEPTH=16 makes the clip 16-bit
#     (a raw rgb48le stream, 2.14 host frames); the default is 8.
#  4. The output of both builds on the clip compared sample by sample.
#
# Needs python3. Scratch files go to ${TMPDIR:-/tmp}/compare-frame-path.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  sed -n '2,20p' "$0"
  exit 2
fi
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-5}
frames=${FRAMES:-24}
depth=${DEPTH:-8}
[[ $depth == 8 || $depth == 16 ]] || { echo "DEPTH is 8 or 16" >&2; exit 2; }
raw_format=$([[ $depth == 16 ]] && echo rgb48le || echo rgb24)
work=${TMPDIR:-/tmp}/compare-frame-path
mkdir -p "$work"
results="$work/results.csv"
: >"$results"

log() { echo "== $*" >&2; }

# bench BUILD LABEL FILTER: one run of the frame benchmarks, rows to results.
bench() {
  local build=$1 label=$2 filter=$3
  "$build/bench/lumora_bench" --benchmark_filter="$filter" --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
import re
label = sys.argv[1]
for b in json.load(sys.stdin)["benchmarks"]:
    name = b["name"].replace("/real_time", "")
    if "/iterations:" in name:
        # The thread-scaling cases, every thread count on the same frames.
        name = re.sub(r"/iterations:[0-9]+", "/same-frames", name)
    else:
        # The same case with and without an explicit thread count: 8 threads
        # are named as a build without the argument names its all-processor
        # case.
        name = name.replace("/threads:8", "")
    for key in ("real_time", "motion_ms", "adaptive_ms", "spatial_ms", "temporal_ms", "cpu_ms"):
        if key in b:
            print(f"{label},{name},{key},{b[key]}")
' "$label" >>"$results"
}

frame_filter='^BM_FilterFrame/radius:[025]/interlaced:0(/threads:8)?/real_time$'
scaling_filter='^BM_FilterFrame/radius:[25]/interlaced:0/threads:[18]/iterations:[0-9]+/real_time$|^BM_FrameAnalysis/second:[01]/threads:[18]/real_time$'

# ---- A clip and a profile for the host ----
clip="$work/clip$depth"
if [[ ! -f "$clip/noisy_$(printf %04d $((frames - 1))).ppm" ]]; then
  log "generating a ${frames}-frame ${depth}-bit 1080p clip"
  rm -rf "$clip" && mkdir -p "$clip"
  "$after/host/lumora-testclip" generate --clean "$clip/clean_%04d.ppm" \
    --noisy "$clip/noisy_%04d.ppm" --width 1920 --height 1080 --frames "$frames" \
    --depth "$depth" >/dev/null
fi
profile="$work/clip$depth.dnp"
[[ -f "$profile" ]] || "$after/host/lumora-host" make-profile --input "$clip/noisy_%04d.ppm" \
  --output "$profile" >/dev/null
raw="$work/clip$depth.rgb"
if [[ ! -f "$raw" ]]; then
  python3 - "$clip" "$frames" "$raw" <<'EOF'
import array, sys
clip, frames, raw = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(raw, "wb") as out:
    for n in range(frames):
        data = open(f"{clip}/noisy_{n:04d}.ppm", "rb").read()
        # P6 header: magic, width, height, maxval, each followed by whitespace.
        fields, pos = 0, 0
        while fields < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields += 1
        pixels = data[pos + 1:]
        if data[:pos].split()[3] != b"255":
            # 16-bit PPM samples are big-endian, rgb48le ones little-endian.
            samples = array.array("H")
            samples.frombytes(pixels)
            samples.byteswap()
            pixels = samples.tobytes()
        out.write(pixels)
EOF
fi

# render BUILD LABEL MODE: one render, wall and effect time per frame to results.
render() {
  local build=$1 label=$2 mode=$3 out="$work/out-$2"
  # Fresh output files: on ext4 a file that the redirection truncated is
  # flushed when the tool closes it at exit (tens of milliseconds for a
  # clip), which is the file system's time, not the tool's.
  rm -rf "$out" && mkdir -p "$out"
  local args=(render --profile "$profile" --radius 2)
  # A build without --threads renders on all processors.
  if "$build/host/lumora-host" --help 2>&1 | grep -q -- '--threads N  '; then args+=(--threads 8); fi
  local start end report
  start=$(date +%s.%N)
  if [[ $mode == ppm ]]; then
    report=$("$build/host/lumora-host" "${args[@]}" --input "$clip/noisy_%04d.ppm" \
      --output "$out/f_%04d.ppm" 2>&1)
  else
    report=$("$build/host/lumora-host" "${args[@]}" --input - --raw 1920x1080 \
      --raw-format "$raw_format" --output - <"$raw" 2>&1 >"$out/out.rgb")
  fi
  end=$(date +%s.%N)
  python3 - "$label" "$mode" "$start" "$end" "$frames" "$report" >>"$results" <<'EOF'
import re, sys
label, mode, start, end, frames, report = sys.argv[1:]
wall = (float(end) - float(start)) / int(frames) * 1e3
m = re.search(r"at ([0-9.]+) frames per second", report)
print(f"{label},render-{mode},wall_ms_per_frame,{wall}")
if m and float(m.group(1)) > 0:
    print(f"{label},render-{mode},effect_ms_per_frame,{1e3 / float(m.group(1))}")
EOF
}

for ((r = 1; r <= rounds; ++r)); do
  log "round $r of $rounds"
  bench "$before" before "$frame_filter"
  bench "$after" after "$frame_filter"
  bench "$after" after "$scaling_filter"
  for mode in ppm raw; do
    render "$before" before "$mode"
    render "$after" after "$mode"
  done
done

log "summary (medians over $rounds rounds)"
python3 - "$results" <<'EOF' | tee "$work/summary.txt"
import csv, statistics, sys
from collections import defaultdict
values = defaultdict(list)
for label, name, key, value in csv.reader(open(sys.argv[1])):
    values[(label, name, key)].append(float(value))
med = {k: statistics.median(v) for k, v in values.items()}
keys = sorted({(n, k) for (_, n, k) in med})
print(f"{'case':58} {'before':>10} {'after':>10} {'before/after':>12}")
for name, key in keys:
    b, a = med.get(("before", name, key)), med.get(("after", name, key))
    ratio = f"{b / a:.2f}" if a and b else ""
    fmt = lambda v: f"{v:.1f}" if v is not None else "-"
    print(f"{name + ' ' + key:58} {fmt(b):>10} {fmt(a):>10} {ratio:>12}")
def after(name, key):
    return med.get(("after", name, key))
print()
for radius in (2, 5):
    case = f"BM_FilterFrame/radius:{radius}/interlaced:0"
    one = after(f"{case}/threads:1/same-frames", "real_time")
    eight = after(f"{case}/threads:8/same-frames", "real_time")
    m1 = after(f"{case}/threads:1/same-frames", "motion_ms")
    m8 = after(f"{case}/threads:8/same-frames", "motion_ms")
    if one and eight:
        print(f"radius {radius}: whole frame 1 -> 8 threads {one / eight:.2f}x, "
              f"motion stage {m1 / m8:.2f}x")
for second in (0, 1):
    one = after(f"BM_FrameAnalysis/second:{second}/threads:1", "real_time")
    eight = after(f"BM_FrameAnalysis/second:{second}", "real_time")
    if one and eight:
        print(f"frame analysis (second frame {second}): 8 threads take {eight / one:.3f} "
              f"of 1 thread's time")
for mode in ("ppm", "raw"):
    wall = after(f"render-{mode}", "wall_ms_per_frame")
    effect = after(f"render-{mode}", "effect_ms_per_frame")
    if wall and effect:
        print(f"render from {mode}: whole process {wall:.1f} ms per frame, effect {effect:.1f}"
              f" ms per frame ({wall / effect - 1:+.0%})")
EOF

log "output of the two builds on the clip"
python3 - "$work/out-before" "$work/out-after" <<'EOF' | tee -a "$work/summary.txt"
import os, sys
a, b = sys.argv[1:]
largest, differing, total = 0, 0, 0
for name in sorted(os.listdir(a)):
    x = open(os.path.join(a, name), "rb").read()
    y = open(os.path.join(b, name), "rb").read()
    if len(x) != len(y):
        print(f"{name}: sizes differ"); continue
    for u, v in zip(x, y):
        if u != v:
            differing += 1
            largest = max(largest, abs(u - v))
    total += len(x)
print(f"raw output: {differing} of {total} bytes differ, largest difference {largest}")
EOF

