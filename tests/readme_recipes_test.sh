#!/usr/bin/env bash
# The README's recipes for a folder of voice files, run as they stand there, on a folder
# with a lower-case and an upper-case name (with a blank) and a file that is no voice
# file: xargs -P, and GNU parallel with this machine (`:`) as the only one listed.
# Every voice file's sound and listing must be those of a run of its own.
#   bash tests/readme_recipes_test.sh PROGRAM-FOLDER SOURCE-FOLDER
set -uo pipefail
programs=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PATH="$programs:$PATH"
failures=0 passes=0

# recipe TOOL: the README's block that starts with `find voices` and ends with its
# `echo "TOOL: $?"` line.
recipe() {
  awk -v tool="$1" '
    /^    find voices / { block = ""; on = 1; more = 1 }
    on && !more && !index($0, "echo \"" tool ": $?\"") { on = 0 }
    on { block = block substr($0, 5) "\n"; more = $0 ~ /[|\\]$/ }
    on && !more && index($0, "echo \"" tool ": $?\"") { print block; exit }
  ' "$source_dir/README.md"
}

check() {  # check NAME CONDITION-STATUS [DETAIL]
  if [ "$2" -eq 0 ]; then passes=$((passes + 1)); else
    failures=$((failures + 1)); echo "FAIL: $1${3:+ ($3)}" >&2; fi
}

if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed (bash scripts/deps.sh installs it)" >&2
  exit 1
fi

# What each voice file gives on a run of its own.
mkdir -p "$scratch/alone"
cp "$source_dir/samples/tour.voc" "$scratch/alone/tour.voc"
cp "$source_dir/samples/demo.voc" "$scratch/alone/demo.voc"
for name in tour demo; do
  tapescan-wav "$scratch/alone/$name.voc" "$scratch/alone/$name.wav" >"$scratch/alone/$name.txt"
done

for tool in xargs parallel; do
  commands=$(recipe "$tool")
  [ -n "$commands" ]
  check "$tool: the README has the recipe" $?
  [ -n "$commands" ] || continue
  work="$scratch/$tool"
  mkdir -p "$work/voices"
  cp "$source_dir/samples/tour.voc" "$work/voices/tour.voc"
  cp "$source_dir/samples/demo.voc" "$work/voices/HELLO WORLD.VOC"
  echo "not a voice file" >"$work/voices/notes.voc"
  echo ":" >"$work/machines.txt"
  out=$(cd "$work" && bash -c "$commands" 2>"$work/stderr" </dev/null)
  err=$(cat "$work/stderr")

  case $tool in xargs) expected_status=123 ;; parallel) expected_status=1 ;; esac
  [ "$out" = "$tool: $expected_status" ]
  check "$tool: the status counts the file that is no voice file" $? "$out"
  [[ "$err" == *"voices/notes.voc: not a voice file"* ]]
  check "$tool: the failure says why, with the file's name" $? "$err"
  for pair in "tour:tour" "HELLO WORLD:demo"; do
    name=${pair%%:*} alone=${pair#*:}
    cmp -s "$work/voices/$name.wav" "$scratch/alone/$alone.wav"
    check "$tool: $name.wav is the sound of a run of its own" $?
    if [ "$tool" = parallel ]; then
      cmp -s "$work/voices/$name.txt" "$scratch/alone/$alone.txt"
      check "$tool: $name.txt is the listing of a run of its own" $?
    fi
  done
  cmp -s "$work/voices/tour.voc" "$source_dir/samples/tour.voc" && [ ! -e "$work/voices/notes.wav" ]
  check "$tool: the voice files are left as they were, and no sound is left of the failed one" $?
done

echo "readme_recipes_test: $passes passed, $failures failed"
[ $failures -eq 0 ]
