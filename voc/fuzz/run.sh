#!/usr/bin/env bash
# Fuzzes the voice-file reader for a number of seconds, starting from a copy of the
# seed corpus in a scratch folder. Prints the executions and the result; exits
# non-zero when the fuzzer found a crash, a leak or a hang (the scratch folder with
# the crashing input is then kept).
# Usage: bash voc/fuzz/run.sh BINARY SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BINARY SECONDS" >&2
  exit 2
fi
binary=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/voc_fuzz.XXXXXX")
mkdir -p "$work/corpus" "$work/artifacts"
cp "$here"/corpus/* "$work/corpus/"

set +e
"$binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
status=$?
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
echo "voc_fuzz: ${executions:-unknown} executions in $seconds s, corpus $(ls "$work/corpus" | wc -l) inputs"
if [ "$status" -ne 0 ]; then
  grep -E '^==[0-9]+==|^SUMMARY|^artifact_prefix|Test unit written' "$work/log" | head -20
  echo "voc_fuzz: FAILED (exit status $status); log and input kept in $work"
  exit 1
fi
tail -n 3 "$work/log" | grep -v '^stat::' || true
echo "voc_fuzz: no crash, leak or hang"
rm -rf "$work"
