#!/usr/bin/env bash
# tapescan-wav on long voice files against the number of cores it may use: 600 s and
# 3600 s of voice at 8000 and 22050 Hz, pinned with taskset to 1, 2, 4 and 8 cores and
# unpinned, in interleaved rounds beside ffmpeg and earlier builds (bench/versus.sh
# does the rounds, with the same files); then, for each file, tapescan-wav's speed-up
# against one core, and in how many of its rounds the machine ran in segments and how
# many of those segments started as predicted (TAPESCAN_SEGMENTS_TELL, in the timed
# rounds themselves; "whole" where the machine ran as one, as it does where segments
# do not pay: fewer than five cores to spare when the voice file opens).
#
# Usage: bash bench/cores.sh [build-dir] [rounds]
#   build-dir  holds the tapescan-wav measured (default: build)
#   rounds     timed rounds for every file and set of cores (default: versus.sh's)
#   CORES="0 0-1 0-3 0-7 unpinned"  the sets of cores (taskset's lists), one core first
#   LENGTHS="600 3600"  RATES="8000 22050"  BASES="../old/build"  TOOLS="ffmpeg"
#                       as bench/versus.sh takes them
# A set that names cores the process may not use is left out.
source "$(dirname "$0")/prologue.sh" "$@"
export LC_ALL=C
need python3 taskset

allowed=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
cores=()
for set in ${CORES:-0 0-1 0-3 0-7 unpinned}; do
  if [ "$set" = unpinned ]; then cores+=("$set"); continue; fi
  [[ $set =~ ^[0-9]+([-,][0-9]+)*$ ]] || { echo "CORES takes taskset's lists of cores and \"unpinned\", not '$set'" >&2; exit 1; }
  if python3 - "$set" "$allowed" <<'PY'; then cores+=("$set"); else echo "cores $set: not all of them may be used here, left out" >&2; fi
import sys
want = set()
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    want |= set(range(int(lo), int(hi or lo) + 1))
sys.exit(0 if want <= set(map(int, sys.argv[2].split())) else 1)
PY
done
[ ${#cores[@]} -gt 0 ] || { echo "no set of cores to run on" >&2; exit 1; }

lengths=${LENGTHS:-600 3600}
rates=${RATES:-8000 22050}
TAPESCAN_SEGMENTS_TELL=1 LENGTHS=$lengths RATES=$rates PINS="${cores[*]}" SHORT_FILES=0 FOLDER_FILES=0 \
  TOOLS=${TOOLS-ffmpeg} bash "$bench/versus.sh" "$build" ${2:-} | tee "$tmp/versus.txt"
results=$(sed -n 's/.*results in \(.*\))$/\1/p' "$tmp/versus.txt" | head -n 1)
[ -s "$results/times.tsv" ] || { echo "versus.sh left no times" >&2; exit 1; }
touch "$results/stderr.tsv"

echo
echo "-- tapescan-wav against the cores it may use: the median wall time in s, the speed-up against"
echo "   the first set of cores (${cores[0]}), the median wall time of each other tool on the same cores"
echo "   and tapescan-wav's median per-round ratio to it; the rounds in which its machine ran in segments,"
echo "   and the share of those segments that started as predicted"
python3 - "$results/times.tsv" "$results/stderr.tsv" "${cores[@]}" <<'PY'
import re, statistics, sys
times, said_path, cores = sys.argv[1], sys.argv[2], sys.argv[3:]
walls, tools = {}, []
for line in open(times):
    label, tool, rnd, wall, _ = line.split()
    file, _, pin = label.partition("_cpu")
    walls.setdefault((file, pin or "unpinned", tool), {})[int(rnd)] = float(wall)
    if tool not in tools:
        tools.append(tool)
mine, others = tools[0], tools[1:]
# (file, cores) -> [rounds in segments, segments, of them as predicted]
told = {}
said = re.compile(r"the machine in (\d+) segments, (\d+) of them started as predicted")
for line in open(said_path, errors="replace"):
    label, tool, _, text = line.rstrip("\n").split("\t", 3)
    m = said.search(text)
    if tool != mine or not m:
        continue
    file, _, pin = label.partition("_cpu")
    t = told.setdefault((file, pin or "unpinned"), [0, 0, 0])
    t[0] += 1
    t[1] += int(m.group(1))
    t[2] += int(m.group(2))
files = list(dict.fromkeys(f for f, _, _ in walls))
head = f"{'file':<12} {'cores':<9} {mine:>12} {'speed-up':>8}"
for o in others:
    head += f" {o:>10} {'ratio':>6}"
print(head + "  predicted")
for f in files:
    one = walls.get((f, cores[0], mine))
    for c in cores:
        w = walls.get((f, c, mine))
        if not w:
            continue
        row = f"{f:<12} {c:<9} {statistics.median(w.values()):>12.4f} {statistics.median(one.values()) / statistics.median(w.values()):>8.2f}"
        for o in others:
            t = walls.get((f, c, o), {})
            pairs = [w[r] / t[r] for r in w if r in t]
            row += f" {statistics.median(t.values()):>10.4f} {statistics.median(pairs):>6.3f}" if pairs else f" {'-':>10} {'-':>6}"
        t = told.get((f, c))
        held = f"{t[0]}/{len(w)} rounds, {t[2]}/{t[1]} ({100 * t[2] / t[1]:.0f} %)" if t and t[1] else "whole"
        print(row + "  " + held)
PY
