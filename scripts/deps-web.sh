#!/usr/bin/env bash
# Makes sure what the web build and its browser test need is here: Debian's emscripten,
# chromium, chromium-driver and python3-selenium, and libsoxr's source, which comes from
# Debian's source package into the build folder given (default build-web/) and is built
# there for wasm. Nothing comes from anywhere else. As root it installs what is missing;
# otherwise it prints the line to run and fails.
#   bash scripts/deps-web.sh [BUILD-FOLDER]
set -euo pipefail

out=${1:-build-web}
packages=(emscripten nodejs chromium chromium-driver python3-selenium xz-utils)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing packages; run:" >&2
    echo "sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# libsoxr's source: the orig tarball of Debian's source package, fetched with apt-get's
# own lists for a deb-src entry of this folder's own, so the system's apt lists are left
# as they are. It is fetched once; the build unpacks it.
src="$out/deps/src"
tarball=$(ls "$src"/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [ -z "$tarball" ]; then
  apt_dir="$out/deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$src"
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
  (cd "$src" && apt-get -qq "${apt_opts[@]}" source --download-only libsoxr >/dev/null)
  tarball=$(ls "$src"/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$tarball" ]; then
    echo "deps-web: libsoxr's source package did not arrive" >&2
    exit 1
  fi
fi
