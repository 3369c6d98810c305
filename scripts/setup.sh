#!/usr/bin/env bash
# Installs the Debian packages Lumora builds and tests with. Idempotent:
# the package lists are refreshed once, and only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev liblzma-dev qtbase5-dev qttools5-dev-tools
  libtiff-tools imagemagick libimage-exiftool-perl libjpeg-turbo-progs
  xvfb xauth openbox libxcb1-dev
  locales
  pocl-opencl-icd ocl-icd-opencl-dev opencl-headers
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
