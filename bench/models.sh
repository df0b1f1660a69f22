#!/usr/bin/env bash
# tapescan-wav's render speed on each machine TAPESCAN_PC names, on 60 s of 22 kHz
# voice data: the median time of interleaved rounds, and the seconds of sound made per
# second of rendering (the multiple of real time). On the xt a 22222 Hz slot is
# shorter than a pattern cycle, so the same file makes more sound there.
# Usage: bash bench/models.sh [build-dir] [rounds]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-10}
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

models=(fast xt at)
for round in $(seq -2 "$rounds"); do   # two rounds of warm-up
  for m in "${models[@]}"; do
    start=$(date +%s%N)
    TAPESCAN_PC=$m "$build/tapescan-wav" "$tmp/long.voc" "$tmp/$m.wav" > /dev/null 2>&1
    end=$(date +%s%N)
    [ "$round" -ge 1 ] && echo "$m $(( (end - start) / 1000 ))" >> "$tmp/times"
  done
done
echo "-- tapescan-wav on 60 s of 22222 Hz voice data, $rounds interleaved rounds"
for m in "${models[@]}"; do
  seconds=$(soxi -D "$tmp/$m.wav")
  median=$(awk -v m="$m" '$1 == m { print $2 }' "$tmp/times" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  awk -v m="$m" -v us="$median" -v s="$seconds" \
    'BEGIN { printf "   %-5s median %6.1f ms for %6.1f s of sound: %5.0fx real time\n", m, us / 1000, s, s / (us / 1e6) }'
done
