#!/usr/bin/env bash
# tapescan-wav's render speed on each machine TAPESCAN_PC names, on 60 s of 22 kHz
# voice data: the median time of interleaved rounds, and the seconds of sound made per
# second of rendering (the multiple of real time). On the xt a 22222 Hz slot is
# shorter than a pattern cycle, so the same file makes more sound there.
# Usage: bash bench/models.sh [build-dir] [rounds]
source "$(dirname "$0")/prologue.sh" "$@"
rounds=${2:-10}
need python3

python3 "$bench/voice_file.py" "$tmp/long.voc"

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
