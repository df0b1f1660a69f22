#!/usr/bin/env bash
# Makes sure what the web build and its browser test need is here: Debian's emscripten,
# chromium, chromium-driver and python3-selenium, python3-trio-websocket (the test asks
# the browser for its memory figures through it), sox and ffmpeg (the test makes the sound
# files it opens with them), and libsoxr's source, which comes from
# Debian's source package and is built for wasm in the build folder given (default
# build-web/). Nothing comes from anywhere else. As root it installs what is missing;
# otherwise it prints the line to run and fails.
#
# The source package and the source index it is found by are kept in a cache outside
# the build folder (packages.sh: fetch_soxr_source), so that `make clean` leaves them
# and the network is needed once; the build folder gets a copy of the tarball.
#   bash scripts/deps-web.sh [BUILD-FOLDER]
set -euo pipefail

out=${1:-build-web}
. "$(dirname "$0")/packages.sh"
install_missing deps-web.sh emscripten nodejs chromium chromium-driver python3-selenium python3-trio-websocket xz-utils \
  sox ffmpeg

fetch_soxr_source deps-web.sh || exit 1
tarball=$soxr_source
mkdir -p "$out/deps/src"
[ -f "$out/deps/src/${tarball##*/}" ] || cp "$tarball" "$out/deps/src/"
