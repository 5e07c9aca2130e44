#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what the build, the tests and the benchmarks need, with apt-get.
# Idempotent: packages already present are not touched, and nothing is
# fetched when everything is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git dpkg-dev file
  libopencv-dev opencv-data
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless openjdk-17-jre
  xvfb xdotool x11-utils libx11-dev libxext-dev python3
  libxcb1-dev libxcb-shm0-dev libxau-dev
  clang libclang-rt-14-dev valgrind
  imagemagick fonts-dejavu-core
  xterm x11-apps twm xfonts-base xfonts-75dpi zlib1g-dev
  x11-xserver-utils fonts-liberation fonts-noto-mono
  libspng-dev libdeflate-dev libpng-dev libjpeg62-turbo-dev hyperfine
  abigail-tools libxxhash-dev
  junit5 doxygen lintian
  python3-tk fonts-noto-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
