# The opening that the benchmark scripts share, sourced with their arguments:
#
#   source "$(dirname "$0")/prologue.sh" "$@"
#
# Strict mode; `build`, the build folder (the first argument, default build) as an
# absolute path; `bench`, this folder; `tmp`, a scratch folder removed on exit, after
# the commands that a script adds to `on_exit`; and `need TOOL...`, which ends the
# script with a line naming what is missing.
set -euo pipefail
bench=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
tmp=$(mktemp -d)
on_exit=()
bench_cleanup() {
  local c
  for c in "${on_exit[@]}"; do eval "$c" || true; done
  rm -rf "$tmp"
}
trap bench_cleanup EXIT
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is missing (bash scripts/deps.sh bench)" >&2; exit 1; }
  done
}
