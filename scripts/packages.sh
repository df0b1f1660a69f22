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
