#!/usr/bin/env bash
# Fetches the optional real-world test images (camera JPEGs from Debian's
# opencv-doc package) into build/test-data. Never fatal: tests that need these
# files skip when they are missing, and no test reaches the network itself.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest="$root/build/test-data/opencv-doc"
examples="usr/share/doc/opencv-doc/examples"
files=(text/scenetext_word04.jpg data/leuvenA.jpg data/ela_original.jpg)

[ -f "$dest/$examples/${files[2]}" ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
members=()
for f in "${files[@]}"; do members+=("./$examples/$f"); done
if (cd "$work" && timeout 120 apt-get download -q opencv-doc >/dev/null 2>&1) &&
   mkdir -p "$work/root" &&
   dpkg-deb --fsys-tarfile "$work"/opencv-doc_*.deb | tar -x -C "$work/root" "${members[@]}"; then
  mkdir -p "$(dirname "$dest")" && rm -rf "$dest" && mv "$work/root" "$dest"
  echo "Fetched camera test images into $dest"
else
  echo "Camera test images not available; the tests that need them will skip."
fi
exit 0
