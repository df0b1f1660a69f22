#!/usr/bin/env bash
# tapescan-wav's render time on 60 s of 22 kHz voice data beside sox on the same
# file, and the CPU share of tapescan playing the demo in real time.
# Usage: bash bench/tapescan.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/long.voc" <<'PY'
import math, random, struct, sys
tc = 211                                  # 1000000 // (256 - 211) = 22222 samples per second
rate = 1000000 // (256 - tc)
n = 60 * rate
random.seed(1)
s = bytearray(n)
for i in range(n):
    t = i / rate
    f = 220 * (1 + (int(t * 2) % 8) / 4)  # a new note every half second
    s[i] = max(0, min(255, int(128 + 70 * math.sin(2 * math.pi * f * t) + random.uniform(-8, 8))))
with open(sys.argv[1], "wb") as out:
    out.write(b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129))
    out.write(bytes([1]) + (len(s) + 2).to_bytes(3, "little") + bytes([tc, 0]) + s + b"\0")
PY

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
