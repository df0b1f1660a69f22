#!/usr/bin/env bash
# Fuzzes the voice-file reader for a number of seconds, starting from a copy of the
# seed corpus in a scratch folder. Prints the executions, the final coverage (cov:
# the edges reached, ft: the features) and the result; exits non-zero when the
# fuzzer found a crash, a leak or a hang (the scratch folder with the crashing input
# is then kept).
#
# With RECORD, the scratch folder is kept after a clean run too, and its path is
# written to the file RECORD; the folder a previous run recorded there is removed
# first, unless it holds a finding. `-merge` then takes the inputs of that run that
# add coverage into the seed corpus (libFuzzer's -merge=1), ready to be committed,
# and removes the scratch folder.
#
# Usage: bash voc/fuzz/run.sh BINARY SECONDS [RECORD]
#        bash voc/fuzz/run.sh -merge BINARY RECORD
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seeds=$here/corpus
options=(-max_len=65536 -timeout=10 -rss_limit_mb=2048)

usage() {
  echo "usage: $0 BINARY SECONDS [RECORD]" >&2
  echo "       $0 -merge BINARY RECORD" >&2
  exit 2
}

# The scratch folder named in RECORD, when it is still there.
recorded() {
  local folder
  [ -f "$1" ] || return 1
  folder=$(cat "$1")
  [ -n "$folder" ] && [ -d "$folder/corpus" ] || return 1
  echo "$folder"
}

merge() {
  local binary=$1 record=$2 work before after
  if ! work=$(recorded "$record"); then
    echo "voc_fuzz: no fuzz run to merge (run make fuzz first)" >&2
    exit 1
  fi
  before=$(ls "$seeds" | wc -l)
  set +e
  "$binary" -merge=1 "${options[@]}" -merge_control_file="$work/merge_control" \
    "$seeds" "$work/corpus" >"$work/merge.log" 2>&1
  local status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$work/merge.log"
    echo "voc_fuzz: merge FAILED (exit status $status); log in $work/merge.log"
    exit 1
  fi
  after=$(ls "$seeds" | wc -l)
  grep '^MERGE-OUTER: [0-9]* new files' "$work/merge.log" || true
  echo "voc_fuzz: merged $work/corpus ($(ls "$work/corpus" | wc -l) inputs) into $seeds: $before -> $after inputs, $(du -sh "$seeds" | cut -f1)"
  if [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "voc_fuzz: $work holds findings in artifacts/; kept"
  else
    rm -rf "$work"
  fi
  rm -f "$record"
}

if [ "${1:-}" = "-merge" ]; then
  [ $# -eq 3 ] || usage
  merge "$2" "$3"
  exit 0
fi

[ $# -eq 2 ] || [ $# -eq 3 ] || usage
binary=$1
seconds=$2
record=${3:-}

if [ -n "$record" ] && old=$(recorded "$record"); then
  if [ -z "$(ls -A "$old/artifacts" 2>/dev/null)" ]; then
    rm -rf "$old"
  fi
  rm -f "$record"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/voc_fuzz.XXXXXX")
mkdir -p "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
if [ -n "$record" ]; then
  echo "$work" >"$record"
fi

set +e
"$binary" -max_total_time="$seconds" "${options[@]}" \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
status=$?
set -e

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
echo "voc_fuzz: ${executions:-unknown} executions in $seconds s, corpus $(ls "$work/corpus" | wc -l) inputs"
# The last status line of libFuzzer: "#N DONE cov: C ft: F corp: ..."
last=$(grep -E ' cov: [0-9]+ ft: [0-9]+' "$work/log" | tail -1 || true)
cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$last")
ft=$(sed -n 's/.* ft: \([0-9]*\) .*/\1/p' <<<"$last")
echo "voc_fuzz: final coverage cov: ${cov:-unknown} ft: ${ft:-unknown}"
if [ "$status" -ne 0 ]; then
  grep -E '^==[0-9]+==|^SUMMARY|^artifact_prefix|Test unit written' "$work/log" | head -20
  echo "voc_fuzz: FAILED (exit status $status); log and input kept in $work"
  exit 1
fi
echo "voc_fuzz: no crash, leak or hang"
if [ -n "$record" ]; then
  echo "voc_fuzz: corpus kept in $work/corpus for make fuzz-merge"
else
  rm -rf "$work"
fi
