#!/usr/bin/env bash
# Makes sure the Debian packages that the project needs are present, by purpose:
#
#   build   the compiler, CMake, the libraries the programs link, GoogleTest and Google
#           Benchmark (`make build` builds the tests and the benchmarks too), and
#           libsoxr's source from Debian's source package, which the build builds in
#           (packages.sh: fetch_soxr_source; once, into a cache outside the build)
#   tests   clang's sanitizer and fuzzer run-times, PulseAudio (the live playback
#           test), sox (reads the sound files back), espeak-ng, python3, GNU parallel
#           (the README's recipe for several machines)
#   bench   the tools the benchmark scripts time or compare against: hyperfine, sox,
#           ffmpeg, python3
#
# Usage: bash scripts/deps.sh [PURPOSE ...]    (default: build tests, what `make build`
# and `make test` need). As root it installs what is missing; otherwise it prints the
# line to run and fails.
set -euo pipefail

# One list a purpose, as many lines as it takes.
build=(cmake ninja-build g++ make pkg-config libsdl2-dev libsndfile1-dev libogg-dev
       libasound2-dev libgtest-dev libgmock-dev libbenchmark-dev)
tests=(clang libclang-rt-dev pulseaudio pulseaudio-utils sox espeak-ng python3 parallel)
bench=(hyperfine sox ffmpeg python3)

. "$(dirname "$0")/packages.sh"

purposes=("$@")
[ ${#purposes[@]} -eq 0 ] && purposes=(build tests)

packages=()
for purpose in "${purposes[@]}"; do
  case $purpose in
    build | tests | bench) ;;
    *) echo "deps.sh: no such purpose: $purpose (build, tests or bench)" >&2; exit 2 ;;
  esac
  declare -n list=$purpose
  packages+=("${list[@]}")
  unset -n list
done

mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
install_missing deps.sh "${packages[@]}"
for purpose in "${purposes[@]}"; do
  [ "$purpose" != build ] || fetch_soxr_source deps.sh || exit 1
done
