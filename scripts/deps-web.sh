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
# the build folder ($TAPESCAN_CACHE, default ~/.cache/tapescan), so that `make clean`
# leaves them and the network is needed once; the build folder gets a copy of the
# tarball.
#   bash scripts/deps-web.sh [BUILD-FOLDER]
set -euo pipefail

out=${1:-build-web}
. "$(dirname "$0")/packages.sh"
install_missing deps-web.sh emscripten nodejs chromium chromium-driver python3-selenium python3-trio-websocket xz-utils \
  sox ffmpeg

# libsoxr's source: the orig tarball of Debian's source package, fetched with apt-get's
# own lists for a deb-src entry of the cache's own, so the system's apt lists are left
# as they are. It is fetched once; the build unpacks it.
cache=${TAPESCAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tapescan}
src="$cache/src"
tarball=$(ls "$src"/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [ -z "$tarball" ]; then
  apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/fetch" "$src"
  system_sources=/etc/apt/sources.list.d/debian.sources
  uris=$(awk '/^URIs:/ { print $2; exit }' "$system_sources" 2>/dev/null || true)
  signed=$(awk '/^Signed-By:/ { print $2; exit }' "$system_sources" 2>/dev/null || true)
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat > "$apt_dir/sources.sources" <<SOURCES
Types: deb-src
URIs: ${uris:-http://deb.debian.org/debian}
Suites: $suite
Components: main
Signed-By: ${signed:-/usr/share/keyrings/debian-archive-keyring.gpg}
SOURCES
  apt_opts=(-o "Dir::Etc::SourceList=$(realpath "$apt_dir/sources.sources")"
            -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$(realpath "$apt_dir/lists")"
            -o "Dir::Cache::Archives=$(realpath "$apt_dir/cache/archives")"
            -o APT::Sandbox::User=root)
  apt-get -qq "${apt_opts[@]}" update
  # Fetched beside the cache's source folder and moved in whole, so that a fetch cut
  # short leaves no part of a tarball to be taken for the source.
  rm -f "$apt_dir"/fetch/*
  (cd "$apt_dir/fetch" && apt-get -qq "${apt_opts[@]}" source --download-only libsoxr >/dev/null)
  fetched=$(ls "$apt_dir"/fetch/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$fetched" ]; then
    echo "deps-web.sh: libsoxr's source package did not arrive" >&2
    exit 1
  fi
  mv "$fetched" "$src/"
  tarball="$src/${fetched##*/}"
fi
mkdir -p "$out/deps/src"
[ -f "$out/deps/src/${tarball##*/}" ] || cp "$tarball" "$out/deps/src/"
