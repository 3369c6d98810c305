#!/usr/bin/env bash
# The main road on a fresh machine: installs what is missing, builds the
# plug-in library and the stand-in host (Release), makes a noisy test clip of
# known clean content with its noise profile, renders it through the host
# with temporal radius 2 (and, for comparison, spatial filtering only), and
# reports PSNR against the clean clip and the frames per second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target lumora lumora-host lumora-testclip

work="$build/run"
rm -rf "$work"
mkdir -p "$work/clip" "$work/radius2" "$work/radius0"
# The library keeps its settings and folders under the user's folders; this
# run keeps them in its own.
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
host="$build/host/lumora-host"
testclip="$build/host/lumora-testclip"
clean="$work/clip/clean_%04d.ppm"
noisy="$work/clip/noisy_%04d.ppm"

echo "== test clip: 24 frames of 640x360, moving content, signal-dependent noise"
"$testclip" generate --width 640 --height 360 --frames 24 --clean "$clean" --noisy "$noisy"
echo "== noise profile from frame 0"
"$host" make-profile --input "$noisy" --frame 0 --output "$work/clip/clip.dnp"
echo "== render, temporal radius 2"
"$host" render --input "$noisy" --output "$work/radius2/frame_%04d.ppm" \
  --profile "$work/clip/clip.dnp" --radius 2 | tee "$work/radius2.log"
echo "== render, spatial only (radius 0)"
"$host" render --input "$noisy" --output "$work/radius0/frame_%04d.ppm" \
  --profile "$work/clip/clip.dnp" --radius 0 | tee "$work/radius0.log"

fps=$(sed -n 's/.* at \([0-9.]*\) frames per second.*/\1/p' "$work/radius2.log")
echo "== results"
echo "PSNR of the noisy input:            $("$testclip" psnr --reference "$clean" --test "$noisy") dB"
echo "PSNR spatial only (radius 0):       $("$testclip" psnr --reference "$clean" --test "$work/radius0/frame_%04d.ppm") dB"
echo "PSNR rendered with radius 2:        $("$testclip" psnr --reference "$clean" --test "$work/radius2/frame_%04d.ppm") dB"
echo "frames per second with radius 2:    $fps"
