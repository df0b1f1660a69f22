#!/usr/bin/env bash
# Makes sure the Debian packages that the project needs are present, by purpose:
#
#   build   the compiler, CMake, the libraries the programs link, GoogleTest and Google
#           Benchmark (`make build` builds the tests and the benchmarks too)
#   tests   clang's sanitizer and fuzzer run-times, PulseAudio (the live playback
#           test), sox (reads the sound files back), espeak-ng, python3
#   bench   the tools the benchmark scripts time or compare against: hyperfine, sox,
#           ffmpeg, python3
#
# Usage: bash scripts/deps.sh [PURPOSE ...]    (default: build tests, what `make build`
# and `make test` need). As root it installs what is missing; otherwise it prints the
# line to run and fails.
set -euo pipefail

declare -A by_purpose=(
  [build]="cmake ninja-build g++ make pkg-config libsdl2-dev libsoxr-dev libsndfile1-dev libogg-dev libasound2-dev
           libgtest-dev libgmock-dev libbenchmark-dev"
  [tests]="clang libclang-rt-dev pulseaudio pulseaudio-utils sox espeak-ng python3"
  [bench]="hyperfine sox ffmpeg python3"
)

purposes=("$@")
[ ${#purposes[@]} -eq 0 ] && purposes=(build tests)

packages=()
for purpose in "${purposes[@]}"; do
  if [ -z "${by_purpose[$purpose]+set}" ]; then
    echo "deps.sh: no such purpose: $purpose (build, tests or bench)" >&2
    exit 2
  fi
  read -r -a list <<<"${by_purpose[$purpose]}"
  packages+=("${list[@]}")
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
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
