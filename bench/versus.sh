#!/usr/bin/env bash
# tapescan-wav's WAV render beside two public converters doing the same job (voice
# file in, 48 kHz mono 16-bit WAV out), sox and ffmpeg, and beside the tapescan-wav of
# earlier builds: voice-like sound of 0.1 s to 1 h at 8000 and 22050 Hz, unsigned 8-bit
# mono, unpinned and pinned to one core; then two folders converted through
# `xargs -P $(nproc)`, one process a file: 2,000 short files (0.2 to 3 s at mixed
# rates, as a game's sound effects) and 120 files of 30 s at 11025 Hz, beside /bin/true
# started the same way for each file (what xargs and the shell alone allow).
#
# Usage: bash bench/versus.sh [build-dir] [rounds]
#   build-dir  holds the tapescan-wav measured (default: build)
#   rounds     timed rounds for every file (default: 31 up to 1 s, 15 up to 10 s,
#              9 up to 60 s, 3 up to 600 s, 2 beyond: the short runs, the noisiest,
#              get the most), each after 2 warm-up rounds; 5 for each folder
#   BASES="../old/build ..."  build folders of earlier versions, whose tapescan-wav
#                       runs beside (each named by its folder, or by the folder above
#                       one named build: /work/base/1f38717/build is 1f38717; NAME=DIR
#                       names it NAME); nothing is built here
#   LENGTHS="10 60"     the lengths in seconds (default: 0.1 1 10 60 600 3600)
#   RATES="8000"        the sample rates (default: 8000 22050)
#   PINS="unpinned 3"   how the single files run: "unpinned" on every core the
#                       process may use, a CPU number pinned to that one core with
#                       taskset, a list of them (0-3, 0,2) to those (default:
#                       unpinned, then pinned to the last CPU)
#   SHORT_FILES=2000    the folder of short files (0: none)
#   FOLDER_FILES=120    the folder of 30 s files (0: none)
#   TOOLS="sox ffmpeg"  the public converters beside it (default: those installed)
#
# The test files are made by sox, not by tapescan, and kept in
# ${TMPDIR:-/tmp}/tapescan-versus-cache for later runs. The commands run in turn
# (tapescan-wav, the earlier builds, sox, ffmpeg; then the other way round; ...), so
# that a slow spell of the machine falls on all of them alike. For each file and tool
# the report gives the median and the quartiles (the middle half of the rounds: the
# spread) of the wall time and of the CPU time (user + system, from the kernel's
# account of the process and of those it waited for), tapescan-wav's multiple of real
# time, the median and quartiles of the per-round ratios of tapescan-wav's wall and
# CPU time to the other's (below 1: tapescan-wav takes less), and the peak RSS; for a
# folder, the files per second.
# sox and ffmpeg come from: bash scripts/bench_deps.sh
source "$(dirname "$0")/prologue.sh" "$@"
export LC_ALL=C

rounds_arg=${2:-}
lengths=${LENGTHS:-0.1 1 10 60 600 3600}
rates=${RATES:-8000 22050}
last_cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
pins=${PINS:-unpinned $last_cpu}
short_files=${SHORT_FILES:-2000}
folder_files=${FOLDER_FILES:-120}
warmups=2
# sox writes one sound block per file, and its 24-bit length wraps past
# 16,777,215 bytes: longer files are made of pieces of at most this many samples.
piece_max=12000000

[ -x "$build/tapescan-wav" ] || { echo "no $build/tapescan-wav: build it first (make build)" >&2; exit 1; }
need python3
helper=$bench/versus.py
if [ -n "$rounds_arg" ] && ! [[ $rounds_arg =~ ^[1-9][0-9]*$ ]]; then
  echo "rounds must be a whole number above 0, not '$rounds_arg'" >&2; exit 1
fi
for n in "$short_files" "$folder_files"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "SHORT_FILES and FOLDER_FILES take whole numbers, not '$n'" >&2; exit 1; }
done
for pin in $pins; do
  [ "$pin" = unpinned ] || [[ $pin =~ ^[0-9]+([-,][0-9]+)*$ ]] || { echo "PINS takes \"unpinned\", CPU numbers and lists of them (0-3), not '$pin'" >&2; exit 1; }
done
for len in $lengths; do
  [[ $len =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "LENGTHS takes seconds, not '$len'" >&2; exit 1; }
done

# The tools, each as versus.py names it: this build's tapescan-wav first.
tools=("tapescan-wav=$build")
for base in ${BASES:-}; do
  name=${base%%=*} dir=${base#*=}
  if [ "$name" = "$base" ]; then
    dir=$(cd "$base" && pwd)
    name=$(basename "$dir")
    [ "$name" != build ] || name=$(basename "$(dirname "$dir")")
  fi
  [ -x "$dir/tapescan-wav" ] || { echo "no $dir/tapescan-wav (BASES)" >&2; exit 1; }
  tools+=("$name=$(cd "$dir" && pwd)")
done
for t in ${TOOLS-sox ffmpeg}; do
  case $t in
    sox|ffmpeg) ;;
    *) echo "TOOLS takes sox and ffmpeg, not '$t'" >&2; exit 1 ;;
  esac
  if command -v "$t" >/dev/null; then tools+=("$t")
  else echo "$t not found: its rows are skipped (install it with: bash scripts/bench_deps.sh)" >&2
  fi
done
have_sox=0
command -v sox >/dev/null && have_sox=1

cache=${TMPDIR:-/tmp}/tapescan-versus-cache
mkdir -p "$cache"
results=$(mktemp -d "${TMPDIR:-/tmp}/tapescan-versus.XXXXXX")
work=$results/work
mkdir -p "$work"
on_exit+=('rm -rf "$work"')

# Voice-like sound: a 140 Hz voice with four partials falling off like a vowel's,
# a little pink breath noise, and two tremolos for syllables (4 Hz) and phrases
# (0.7 Hz). sox's -R makes its noise and dither the same on every run.
voice_effects=(synth "" sine 140 sine 280 sine 420 sine 700 pinknoise
               remix "1v0.35,2v0.25,3v0.15,4v0.1,5v0.05" tremolo 4 60 tremolo 0.7 40)
recipe=v1   # part of the cache names: change it with the sound

# Makes (or finds in the cache) the voice file of $1 seconds at $2 Hz; prints its path.
voice_file() {
  local len=$1 rate=$2
  local file=$cache/voice-$recipe-${len}s-${rate}Hz.voc
  local samples
  samples=$(python3 "$helper" samples "$len" "$rate")
  if [ -f "$file" ] && python3 "$helper" count "$file" "$rate" "$samples"; then
    echo "$file"; return
  fi
  if [ $have_sox = 0 ]; then
    echo "sox is needed to make $file: bash scripts/bench_deps.sh" >&2; exit 1
  fi
  echo "   making $(basename "$file") ($samples samples)" >&2
  local tmp
  tmp=$(mktemp -d "$cache/making.XXXXXX")
  local effects=("${voice_effects[@]}")
  effects[1]=${samples}s
  sox -R -r "$rate" -c 5 -n -r "$rate" -c 1 -t raw -e unsigned -b 8 "$tmp/whole.raw" "${effects[@]}"
  local raw_size
  raw_size=$(stat -c %s "$tmp/whole.raw")
  [ "$raw_size" -eq "$samples" ] || { echo "sox made $raw_size samples, want $samples" >&2; exit 1; }
  local n=$(((samples + piece_max - 1) / piece_max))
  local size=$(((samples + n - 1) / n)) start=0 i=0 pieces=()
  while [ $start -lt "$samples" ]; do
    local count=$((samples - start < size ? samples - start : size))
    sox -R -t raw -r "$rate" -e unsigned -b 8 -c 1 "$tmp/whole.raw" \
        -t voc -r "$rate" -e unsigned -b 8 -c 1 "$tmp/piece$i.voc" trim "${start}s" "${count}s"
    pieces+=("$tmp/piece$i.voc")
    start=$((start + count)); i=$((i + 1))
  done
  python3 "$helper" join "$tmp/joined.voc" "$rate" "${pieces[@]}"
  python3 "$helper" count "$tmp/joined.voc" "$rate" "$samples"
  # and sox must read all of it back as one sound
  local back
  back=$(sox "$tmp/joined.voc" -t raw -e unsigned -b 8 -c 1 - | wc -c)
  [ "$back" -eq "$samples" ] || { echo "sox reads $back samples of $tmp/joined.voc, want $samples" >&2; exit 1; }
  mv "$tmp/joined.voc" "$file"
  rm -rf "$tmp"
  echo "$file"
}

# Rounds for a file of $1 seconds.
rounds_for() {
  if [ -n "$rounds_arg" ]; then echo "$rounds_arg"; return; fi
  awk -v s="$1" 'BEGIN { print s <= 1 ? 31 : s <= 10 ? 15 : s <= 60 ? 9 : s <= 600 ? 3 : 2 }'
}

names=$(for t in "${tools[@]}"; do printf ' %s' "${t%%=*}"; done)
: > "$results/times.tsv"; : > "$results/sound.tsv"; : > "$results/rss.tsv"
echo "-- tapescan-wav beside${names#* tapescan-wav}: voice files to 48 kHz 16-bit WAV ($(nproc) cores, results in $results)"
for pin in $pins; do
for rate in $rates; do
  for len in $lengths; do
    voc=$(voice_file "$len" "$rate")
    name=${len}s@${rate}
    if [ "$pin" = unpinned ]; then label=$name; else label=${name}_cpu$pin; fi
    rounds=$(rounds_for "$len")
    printf '   %-18s %d warm-up + %d rounds:' "$label" $warmups "$rounds"
    python3 "$helper" rounds "$results" "$label" "$voc" "$pin" "$rounds" $warmups "${tools[@]}"
    [ "$pin" = unpinned ] || continue
    for t in "${tools[@]}"; do
      t=${t%%=*}
      printf '%s\t%s\t%s\n' "$name" "$t" "$(python3 "$helper" wav-seconds "$work/$t.wav")" >> "$results/sound.tsv"
    done
  done
done
done
rm -f "$work"/*.wav

if [ -s "$results/times.tsv" ]; then
  echo
  echo "-- per file (_cpuN: pinned to CPU N): each one's median wall and CPU time (user + system) in s,"
  echo "   with the quartiles in brackets; tapescan-wav's multiple of real time; the median and"
  echo "   quartiles of the per-round ratios of tapescan-wav's wall and CPU time to the other's (below 1:"
  echo "   tapescan-wav takes less); the peak RSS of any round"
  python3 "$helper" report "$results" "${tools[@]}" | tee "$results/table.txt"
fi
if [ -s "$results/sound.tsv" ]; then
  echo
  echo "-- the length of each one's WAV, seconds (and its difference from tapescan-wav's):"
  python3 "$helper" sound-report "$results" "${tools[@]}" | tee "$results/sound.txt"
fi

[ "$short_files" -gt 0 ] || [ "$folder_files" -gt 0 ] || exit 0
mv "$results/times.tsv" "$results/single-times.tsv"
: > "$results/times.tsv"
rounds=${rounds_arg:-5}
counts=
echo
if [ "$short_files" -gt 0 ]; then
  # Cut from a minute of voice at each rate: 0.2 to 3 s, as a game's sound effects.
  sources=()
  for rate in 8000 11025 22050; do sources+=("$rate=$(voice_file 60 $rate)"); done
  python3 "$helper" short-folder "$work/short" "$short_files" "${sources[@]}"
  printf '   %d short files, %d at once, %d warm-up + %d rounds:' "$short_files" "$(nproc)" $warmups "$rounds"
  python3 "$helper" folder-rounds "$results" short "$work/short" "$rounds" $warmups "${tools[@]}" true
  counts=short=$short_files
fi
if [ "$folder_files" -gt 0 ]; then
  # The same 30 s file under as many names.
  voc=$(voice_file 30 11025)
  mkdir -p "$work/long"
  for ((i = 0; i < folder_files; i++)); do cp "$voc" "$work/long/f$i.voc"; done
  printf '   %d files of 30 s @ 11025, %d at once, %d warm-up + %d rounds:' "$folder_files" "$(nproc)" $warmups "$rounds"
  python3 "$helper" folder-rounds "$results" 30s "$work/long" "$rounds" $warmups "${tools[@]}" true
  counts=${counts:+$counts,}30s=$folder_files
fi
echo
echo "-- the folders: as above, the wall and CPU time of the whole folder, and the files per second;"
echo "   true: the same xargs and shell starting /bin/true for each file, which writes nothing (the"
echo "   most files a second that a program started a file at a time can be given here)"
python3 "$helper" folder-report "$results" "$counts" "${tools[@]}" true | tee "$results/folder.txt"
