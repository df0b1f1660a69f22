#!/usr/bin/env bash
# What each output format costs tapescan-wav beyond the WAV render: 60 s of 22 kHz
# voice data rendered to every format in turn, round after round (so that a change in
# the machine's load falls on all alike), with the median time of each and the median
# of its extra time over the WAV render of the same round.
# Usage: bash bench/formats.sh [build-dir] [rounds]
source "$(dirname "$0")/prologue.sh" "$@"
rounds=${2:-10}
need python3

python3 "$bench/voice_file.py" "$tmp/long.voc"

echo "-- tapescan-wav on 60 s of 22222 Hz voice data to each format, $rounds rounds after 2 to warm up"
python3 - "$build/tapescan-wav" "$tmp" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
program, tmp, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
formats = ["wav", "flac", "ogg", "opus", "mp3", "aiff", "au"]
times = {f: [] for f in formats}
extra = {f: [] for f in formats}

def render(f):
    start = time.perf_counter()
    subprocess.run([program, f"{tmp}/long.voc", f"{tmp}/out.{f}"], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

for r in range(2 + rounds):
    order = formats[r % len(formats):] + formats[:r % len(formats)]
    took = {f: render(f) for f in order}
    if r < 2:
        continue
    for f in formats:
        times[f].append(took[f])
        extra[f].append(took[f] - took["wav"])

seconds = os.path.getsize(f"{tmp}/out.wav") / 96000
print(f"   {'format':6} {'median':>9} {'over WAV':>10} {'size':>11} {'bit rate':>14}")
for f in formats:
    size = os.path.getsize(f"{tmp}/out.{f}")
    print(f"   {f:6} {statistics.median(times[f]) * 1000:7.0f} ms {statistics.median(extra[f]) * 1000:+7.0f} ms "
          f"{size:>11,} {size * 8 / seconds / 1000:9.1f} kbit/s")
PY
