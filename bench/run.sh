#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark executables of the build, then the
# benchmark scripts of this folder. Usage: bash bench/run.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
for s in "$here"/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  echo "== $(basename "$s")"
  # The comparison's hour-long files take many minutes: here only its short ones.
  if [ "$(basename "$s")" = versus.sh ]; then
    LENGTHS=${LENGTHS:-1 10 60} SHORT_FILES=${SHORT_FILES:-0} FOLDER_FILES=${FOLDER_FILES:-0} bash "$s" "$build"
  else
    bash "$s" "$build"
  fi
done
