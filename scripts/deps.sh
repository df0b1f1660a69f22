#!/usr/bin/env bash
# Makes sure the Debian packages the build, the tests and the benchmarks need are present.
# As root it installs what is missing; otherwise it prints the line to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libsoxr-dev libsndfile1-dev libogg-dev libasound2-dev
  clang libclang-rt-14-dev
  pulseaudio pulseaudio-utils
  sox espeak-ng python3 hyperfine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "missing packages; run:" >&2
  echo "sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
