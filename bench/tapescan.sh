#!/usr/bin/env bash
# tapescan-wav's render time on 60 s of 22 kHz voice data beside sox on the same
# file, and the CPU share of tapescan playing the demo in real time.
# Usage: bash bench/tapescan.sh [build-dir]
source "$(dirname "$0")/prologue.sh" "$@"
need python3
here=$(cd "$bench/.." && pwd)

python3 "$bench/voice_file.py" "$tmp/long.voc"

echo "-- tapescan-wav on 60 s of 22222 Hz voice data, beside sox on the same file"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --runs 20 \
    "$build/tapescan-wav $tmp/long.voc $tmp/out.wav" \
    "sox $tmp/long.voc $tmp/sox.wav" 2>&1 | grep -v '^ *$'
else
  for cmd in "$build/tapescan-wav $tmp/long.voc $tmp/out.wav" "sox $tmp/long.voc $tmp/sox.wav"; do
    /usr/bin/time -f "%e s  $cmd" $cmd > /dev/null
  done
fi

echo "-- tapescan playing samples/demo.voc in real time (CPU share of one core)"
/usr/bin/time -f "%U %S %e" -o "$tmp/time" "$build/tapescan" "$here/samples/demo.voc" < /dev/null > /dev/null 2> "$tmp/err" || true
read -r user sys wall < "$tmp/time"
sed 's/^/   stderr: /' "$tmp/err"
awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "   wall %.2f s, user %.2f s, sys %.2f s: %.1f%% of one core\n", w, u, s, 100 * (u + s) / w }'
