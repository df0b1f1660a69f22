# Sourced by the deps scripts: what they share to make sure Debian packages are here.
#
#   install_missing WHO PACKAGE ...
#
# installs, as root, those of the packages that are not installed (one apt-get run for
# all), and prints nothing when every one is; otherwise it prints the `sudo apt-get
# install` line to run, prefixed with WHO, and returns 1.

# The packages of the list that dpkg does not have installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

install_missing() {
  local who=$1
  shift
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing packages; run:" >&2
    echo "sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || return 1
  apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
  # apt-get may end well and still leave one unconfigured (a held or broken package).
  mapfile -t missing < <(missing_packages "${missing[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$who: still not installed: ${missing[*]}" >&2
    return 1
  fi
}

# fetch_soxr_source WHO
#
# libsoxr's source, which the programs build in (statically, without OpenMP) and the web
# page builds for wasm: the orig tarball of Debian's source package, fetched with
# apt-get's own lists for a deb-src entry of the cache's own, so the system's apt lists
# are left as they are. It is fetched once, into the cache ($TAPESCAN_CACHE, default
# ~/.cache/tapescan, where CMake looks for it too), and kept there: `make clean` leaves
# it, and the network is needed once. Sets soxr_source to the tarball's path.
fetch_soxr_source() {
  local who=$1
  local cache=${TAPESCAN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tapescan}
  local src="$cache/src"
  soxr_source=$(ls "$src"/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$soxr_source" ] && return 0
  local apt_dir="$cache/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/fetch" "$src" || return 1
  local system_sources=/etc/apt/sources.list.d/debian.sources
  local uris signed suite
  uris=$(awk '/^URIs:/ { print $2; exit }' "$system_sources" 2>/dev/null || true)
  signed=$(awk '/^Signed-By:/ { print $2; exit }' "$system_sources" 2>/dev/null || true)
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  cat > "$apt_dir/sources.sources" <<SOURCES || return 1
Types: deb-src
URIs: ${uris:-http://deb.debian.org/debian}
Suites: $suite
Components: main
Signed-By: ${signed:-/usr/share/keyrings/debian-archive-keyring.gpg}
SOURCES
  local apt_opts=(-o "Dir::Etc::SourceList=$(realpath "$apt_dir/sources.sources")"
                  -o Dir::Etc::SourceParts=/dev/null
                  -o "Dir::State::Lists=$(realpath "$apt_dir/lists")"
                  -o "Dir::Cache::Archives=$(realpath "$apt_dir/cache/archives")"
                  -o APT::Sandbox::User=root)
  apt-get -qq "${apt_opts[@]}" update || return 1
  # Fetched beside the cache's source folder and moved in whole, so that a fetch cut
  # short leaves no part of a tarball to be taken for the source.
  rm -f "$apt_dir"/fetch/*
  (cd "$apt_dir/fetch" && apt-get -qq "${apt_opts[@]}" source --download-only libsoxr >/dev/null) || return 1
  local fetched
  fetched=$(ls "$apt_dir"/fetch/libsoxr_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [ -z "$fetched" ]; then
    echo "$who: libsoxr's source package did not arrive" >&2
    return 1
  fi
  mv "$fetched" "$src/" || return 1
  soxr_source="$src/${fetched##*/}"
}
