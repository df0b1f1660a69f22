#!/usr/bin/env bash
# signflip beside `cat IN > OUT` and `sox -t u8 -r 8000 -c 1 IN -t s8 OUT` on a 512 MiB file of
# random bytes, page cache warm: wall times (hyperfine), peak memory (/usr/bin/time) and the
# ratio of signflip's wall time to cat's.
#
#   bash bench/signflip.sh [build-dir]      (default build dir: build)
#   RUNS=30 SOX_RUNS=5 bash bench/signflip.sh  (timed runs; these are the defaults)
#
# Goals: wall time at most 1.3 x cat's; peak memory at most the file size + 16 MiB. The ratio is
# shown on medians and on means. On a virtual machine that hands freed memory back to its host, a
# run now and then pays for fresh host pages and lands far out; that drags the mean of a program
# that takes 512 MiB of new memory (signflip) much more than that of one that takes none (cat).
source "$(dirname "$0")/prologue.sh" "$@"
program=$build/signflip
if [ ! -x "$program" ]; then
  echo "signflip.sh: $program is not built (make build, or name the build dir)" >&2
  exit 1
fi
need hyperfine sox /usr/bin/time awk

size_mib=512
runs=${RUNS:-30}
sox_runs=${SOX_RUNS:-5}
work=$tmp
in=$work/in.raw
out=$work/out.raw

echo "making $size_mib MiB of random samples in $work"
head -c $((size_mib << 20)) /dev/urandom > "$in"
cat "$in" > /dev/null  # page cache warm

# The three must agree before they are timed.
"$program" "$in" "$out"
sox -t u8 -r 8000 -c 1 "$in" -t s8 "$work/sox.raw"
cmp -s "$out" "$work/sox.raw" || { echo "signflip.sh: signflip and sox disagree" >&2; exit 1; }
rm -f "$out" "$work/sox.raw"

names=(signflip cat sox)
commands=(
  "'$program' '$in' '$out'"
  "cat '$in' > '$out'"
  "sox -t u8 -r 8000 -c 1 '$in' -t s8 '$out'"
)

# sox takes some fifteen times as long, so it gets fewer runs.
hyperfine --style basic --warmup 3 --runs "$runs" --prepare "rm -f '$out'" \
  --export-csv "$work/times.csv" \
  -n "${names[0]}" "${commands[0]}" -n "${names[1]}" "${commands[1]}"
hyperfine --style basic --warmup 1 --runs "$sox_runs" --prepare "rm -f '$out'" \
  --export-csv "$work/sox.csv" -n "${names[2]}" "${commands[2]}"
tail -n +2 "$work/sox.csv" >> "$work/times.csv"

# Peak resident memory: the largest of three runs each.
declare -A peak
for i in "${!names[@]}"; do
  peak[${names[$i]}]=0
  for _ in 1 2 3; do
    rm -f "$out"
    kib=$( { /usr/bin/time -f '%M' sh -c "${commands[$i]}" 2>&1 >/dev/null; } | tail -n 1)
    [ "$kib" -gt "${peak[${names[$i]}]}" ] && peak[${names[$i]}]=$kib
  done
done
rm -f "$out"

echo
echo "$size_mib MiB, page cache warm; signflip and cat $runs runs each after 3 warm-up runs, sox $sox_runs"
awk -F, -v sf="${peak[signflip]}" -v ca="${peak[cat]}" -v so="${peak[sox]}" -v size="$size_mib" '
  NR == 1 { next }
  {
    name[NR] = $1; mean[$1] = $2 * 1000; sd[$1] = $3 * 1000; median[$1] = $4 * 1000
    min[$1] = $7 * 1000; n = NR
  }
  END {
    kib["signflip"] = sf; kib["cat"] = ca; kib["sox"] = so
    printf "%-9s %10s %9s %10s %10s %14s\n", "", "mean ms", "+- ms", "median ms", "min ms", "peak RSS MiB"
    for (i = 2; i <= n; i++) {
      c = name[i]
      printf "%-9s %10.1f %9.1f %10.1f %10.1f %14.1f\n", c, mean[c], sd[c], median[c], min[c], kib[c] / 1024
    }
    ratio_mean = mean["signflip"] / mean["cat"]; ratio_median = median["signflip"] / median["cat"]
    printf "signflip / cat: %.2f on medians (goal <= 1.30: %s), %.2f on means (%s)\n",
           ratio_median, ratio_median <= 1.30 ? "met" : "missed",
           ratio_mean, ratio_mean <= 1.30 ? "met" : "missed"
    printf "signflip peak memory: %.1f MiB = file + %.1f MiB; goal <= file + 16 MiB: %s\n",
           sf / 1024, sf / 1024 - size, sf / 1024 - size <= 16 ? "met" : "missed"
  }' "$work/times.csv"
