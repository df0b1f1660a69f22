#!/usr/bin/env bash
# tapescan-wav's WAV render beside two public converters doing the same job (voice
# file in, 48 kHz mono 16-bit WAV out): sox and ffmpeg, on voice-like sound of 10,
# 60, 600 and 3600 s at 8000 and 22050 Hz, unsigned 8-bit mono.
#
# Usage: bash bench/versus.sh [build-dir] [rounds]
#   build-dir  holds tapescan-wav (default: build)
#   rounds     timed rounds for every file (default: 15 up to 10 s, 9 up to 60 s,
#              3 up to 600 s, 2 beyond: the short runs, the noisiest, get the most
#              pairs), each after 2 warm-up rounds
#   LENGTHS="10 60"     limits the lengths in seconds (default: 10 60 600 3600)
#   RATES="8000"        limits the sample rates (default: 8000 22050)
#   PINS="unpinned 3"   how the single files run: "unpinned" on every core the
#                       process may use, a CPU number pinned to that one core with
#                       taskset (default: unpinned, then pinned to the last CPU)
#   FOLDER_FILES=120    a folder of this many files of 30 s at 11025 Hz, converted
#                       with `xargs -P $(nproc)`, one process a file (0: none)
#
# The test files are made by sox, not by tapescan, and kept in
# ${TMPDIR:-/tmp}/tapescan-versus-cache for later runs. The three commands run
# round-robin (tapescan-wav, sox, ffmpeg; again...), so that a slow spell of the
# machine falls on all of them alike. The report gives the median wall time and
# CPU time (user + system, from the kernel's account of the process) of each,
# tapescan-wav's multiple of real time, the medians of the per-round ratios
# tapescan-wav/sox and tapescan-wav/ffmpeg of both, and the peak memory of one more
# run; for the folder, the files per second and the CPU time per file.
# sox and ffmpeg come from: bash scripts/bench_deps.sh
source "$(dirname "$0")/prologue.sh" "$@"
export LC_ALL=C

rounds_arg=${2:-}
lengths=${LENGTHS:-10 60 600 3600}
rates=${RATES:-8000 22050}
last_cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
pins=${PINS:-unpinned $last_cpu}
folder_files=${FOLDER_FILES:-120}
warmups=2
# sox writes one sound block per file, and its 24-bit length wraps past
# 16,777,215 bytes: longer files are made of pieces of at most this many samples.
piece_max=12000000

tapescan_wav=$build/tapescan-wav
[ -x "$tapescan_wav" ] || { echo "no $tapescan_wav: build it first (make build)" >&2; exit 1; }
need python3
if [ -n "$rounds_arg" ] && ! [[ $rounds_arg =~ ^[1-9][0-9]*$ ]]; then
  echo "rounds must be a whole number above 0, not '$rounds_arg'" >&2; exit 1
fi
[[ $folder_files =~ ^[0-9]+$ ]] || { echo "FOLDER_FILES must be a whole number, not '$folder_files'" >&2; exit 1; }
for pin in $pins; do
  [ "$pin" = unpinned ] || [[ $pin =~ ^[0-9]+$ ]] || { echo "PINS takes \"unpinned\" and CPU numbers, not '$pin'" >&2; exit 1; }
done

have_sox=0; have_ffmpeg=0; have_time=0
command -v sox >/dev/null && have_sox=1
command -v ffmpeg >/dev/null && have_ffmpeg=1
[ -x /usr/bin/time ] && have_time=1
[ $have_sox = 1 ] || echo "sox not found: its column is skipped (install it with: bash scripts/bench_deps.sh)" >&2
[ $have_ffmpeg = 1 ] || echo "ffmpeg not found: its column is skipped (install it with: bash scripts/bench_deps.sh)" >&2
[ $have_time = 1 ] || echo "/usr/bin/time not found: no peak memory (apt-get install time)" >&2

cache=${TMPDIR:-/tmp}/tapescan-versus-cache
mkdir -p "$cache"
results=$(mktemp -d "${TMPDIR:-/tmp}/tapescan-versus.XXXXXX")
work=$results/work
mkdir -p "$work"
on_exit+=('rm -rf "$work"')

# The file work of the script: joining sox's pieces into one voice file, counting
# a voice file's samples, a WAV file's length, and the report.
helper=$results/versus.py
cat > "$helper" <<'PY'
import os
import statistics
import struct
import subprocess
import sys
import time

MAGIC = b"Creative Voice File\x1a"


def fail(msg):
    sys.exit("versus: " + msg)


def voice_blocks(path):
    """The header and the blocks (type, payload) of a voice file, up to its terminator."""
    data = open(path, "rb").read()
    if len(data) < 26 or data[:20] != MAGIC:
        fail(f"{path}: not a voice file")
    size, version, check = struct.unpack_from("<HHH", data, 20)
    if size != 26 or check != ((~version + 0x1234) & 0xFFFF):
        fail(f"{path}: bad header (size {size:#x}, version {version:#x}, check {check:#x})")
    blocks, at = [], size
    while True:
        if at >= len(data):
            fail(f"{path}: no terminator block")
        kind = data[at]
        if kind == 0:
            return data[:size], blocks
        if at + 4 > len(data):
            fail(f"{path}: block header cut short at byte {at}")
        length = int.from_bytes(data[at + 1:at + 4], "little")
        payload = data[at + 4:at + 4 + length]
        if len(payload) != length:
            fail(f"{path}: block at byte {at} claims {length} bytes, has {len(payload)}")
        blocks.append((kind, payload))
        at += 4 + length


def sound_samples(path, rate, blocks):
    """Samples of the 8-bit mono sound blocks; fails on any other block or rate."""
    want_tc = 256 - round(1_000_000 / rate)
    total = 0
    for kind, payload in blocks:
        if kind != 1 or len(payload) < 2:
            fail(f"{path}: unexpected block of type {kind}")
        tc, pack = payload[0], payload[1]
        if tc != want_tc or pack != 0:
            fail(f"{path}: block with time constant {tc} pack {pack}, want {want_tc} pack 0")
        total += len(payload) - 2
    return total


def join(out, rate, pieces):
    header, joined = None, []
    for piece in pieces:
        head, blocks = voice_blocks(piece)
        sound_samples(piece, rate, blocks)
        header = header or head
        joined += blocks
    with open(out, "wb") as f:
        f.write(header)
        for kind, payload in joined:
            f.write(bytes([kind]) + len(payload).to_bytes(3, "little") + payload)
        f.write(b"\0")


def count(path, rate, want):
    _, blocks = voice_blocks(path)
    have = sound_samples(path, rate, blocks)
    if have != want:
        fail(f"{path}: {have} samples, want {want}")


def wav_seconds(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        fail(f"{path}: not a WAV file")
    at, fmt = 12, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", data, at + 8)
        elif tag == b"data":
            if fmt is None:
                fail(f"{path}: data before fmt")
            size = min(size, len(data) - at - 8)
            _, channels, rate, _, align, _ = fmt
            return size / align / rate
        at += 8 + size + (size & 1)
    fail(f"{path}: no data chunk")


def run(stderr_path, cmd):
    """Runs cmd; prints its wall time and the user and system time of it and of every
    process it waited for (xargs and its children), in seconds."""
    with open(stderr_path, "wb") as err:
        t0 = time.perf_counter()
        child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        t1 = time.perf_counter()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.stderr.write(open(stderr_path, errors="replace").read())
        fail(f"status {child.returncode}: {' '.join(cmd)}")
    print(f"{t1 - t0:.6f} {usage.ru_utime:.6f} {usage.ru_stime:.6f}")


def read_times(results):
    """(name, tool) -> {round: (wall, cpu)}, and the names in their order."""
    times, files = {}, []
    for line in open(f"{results}/times.tsv"):
        name, tool, rnd, wall, user, system = line.split()
        if name not in files:
            files.append(name)
        times.setdefault((name, tool), {})[int(rnd)] = (float(wall), float(user) + float(system))
    return times, files


def ratio(mine, theirs, i):
    return statistics.median(mine[r][i] / theirs[r][i] for r in mine)


def report(results, tools):
    rss, sound = {}, {}
    times, files = read_times(results)
    for line in open(f"{results}/rss.tsv"):
        name, tool, kib = line.split()
        rss[(name, tool)] = int(kib) / 1024
    for line in open(f"{results}/sound.tsv"):
        name, tool, sec = line.split()
        sound[(name, tool)] = float(sec)

    others = [t for t in tools if t != "tapescan-wav"]
    short = {t: t.replace("tapescan-wav", "tapescan") for t in tools}
    head = ["file", "sound s", "rounds"] + [f"{short[t]} s" for t in tools] + ["x real time"]
    head += [f"{short[t]} cpu s" for t in tools]
    head += [f"tapescan/{t}" for t in others] + [f"cpu tapescan/{t}" for t in others]
    head += [f"{short[t]} MiB" for t in tools]
    rows = []
    for name in files:
        ts = times[(name, "tapescan-wav")]
        median = {t: [statistics.median(v[i] for v in times[(name, t)].values()) for i in (0, 1)] for t in tools}
        file = name.split("_")[0]
        secs = sound[(file, "tapescan-wav")]
        row = [name, f"{secs:.2f}", str(len(ts))]
        row += [f"{median[t][0]:.3f}" for t in tools]
        row.append(f"{secs / median['tapescan-wav'][0]:.0f}")
        row += [f"{median[t][1]:.3f}" for t in tools]
        row += [f"{ratio(ts, times[(name, t)], 0):.2f}" for t in others]
        row += [f"{ratio(ts, times[(name, t)], 1):.2f}" for t in others]
        row += [f"{rss[(file, t)]:.1f}" if (file, t) in rss else "-" for t in tools]
        rows.append(row)
    print_table(head, rows)

    print()
    print("sound length of each output, seconds (and its difference from tapescan-wav's):")
    head = ["file"] + [short[t] for t in tools]
    rows = []
    for name in (f for f in files if "_" not in f):
        base = sound[(name, "tapescan-wav")]
        row = [name]
        for t in tools:
            s = sound[(name, t)]
            row.append(f"{s:.4f}" if t == "tapescan-wav" else f"{s:.4f} ({s - base:+.4f})")
        rows.append(row)
    print_table(head, rows)


def folder_report(results, tools, count):
    times, _ = read_times(results)
    others = [t for t in tools if t != "tapescan-wav"]
    head = ["tool", "rounds", "wall s", "files/s", "cpu ms/file"] + [f"tapescan/{t}" for t in others]
    head += [f"cpu tapescan/{t}" for t in others]
    rows = []
    mine = times[("folder", "tapescan-wav")]
    for t in tools:
        ts = times[("folder", t)]
        wall = statistics.median(v[0] for v in ts.values())
        cpu = statistics.median(v[1] for v in ts.values())
        row = [t, str(len(ts)), f"{wall:.3f}", f"{count / wall:.0f}", f"{1000 * cpu / count:.1f}"]
        if t == "tapescan-wav":
            row += [f"{ratio(mine, times[('folder', o)], 0):.2f}" for o in others]
            row += [f"{ratio(mine, times[('folder', o)], 1):.2f}" for o in others]
        else:
            row += ["-"] * (2 * len(others))
        rows.append(row)
    print_table(head, rows)


def print_table(head, rows):
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    line = lambda r: "  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths)))
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "join":
        join(args[0], int(args[1]), args[2:])
    elif cmd == "count":
        count(args[0], int(args[1]), int(args[2]))
    elif cmd == "wav-seconds":
        print(f"{wav_seconds(args[0]):.6f}")
    elif cmd == "run":
        run(args[0], args[1:])
    elif cmd == "report":
        report(args[0], args[1:])
    elif cmd == "folder-report":
        folder_report(args[0], args[2:], int(args[1]))
    else:
        fail(f"unknown command {cmd}")
PY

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
  local samples=$((len * rate))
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
  effects[1]=$len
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

tools=(tapescan-wav)
if [ $have_sox = 1 ]; then tools+=(sox); fi
if [ $have_ffmpeg = 1 ]; then tools+=(ffmpeg); fi

# The command line of tool $1 turning $2 into $3.
command_of() {
  case $1 in
    tapescan-wav) cmd=("$tapescan_wav" "$2" "$3") ;;
    sox)          cmd=(sox "$2" -r 48000 -b 16 "$3") ;;
    ffmpeg)       cmd=(ffmpeg -nostdin -y -loglevel error -i "$2" -ar 48000 "$3") ;;
  esac
}

# Runs tool $1 on $2 into $3, pinned to CPU $4 unless it is "unpinned"; prints its
# wall, user and system time in seconds.
timed_run() {
  local cmd pin=()
  command_of "$1" "$2" "$3"
  [ "$4" = unpinned ] || pin=(taskset -c "$4")
  rm -f "$3"
  python3 "$helper" run "$work/stderr" "${pin[@]}" "${cmd[@]}"
}

: > "$results/times.tsv"; : > "$results/rss.tsv"; : > "$results/sound.tsv"
echo "-- tapescan-wav beside ${tools[*]:1}: voice files to 48 kHz 16-bit WAV ($(nproc) cores, results in $results)"
for pin in $pins; do
for rate in $rates; do
  for len in $lengths; do
    voc=$(voice_file "$len" "$rate")
    name=${len}s@${rate}
    if [ "$pin" = unpinned ]; then label=$name; else label=${name}_cpu$pin; fi
    if [ -n "$rounds_arg" ]; then rounds=$rounds_arg
    elif [ "$len" -le 10 ]; then rounds=15
    elif [ "$len" -le 60 ]; then rounds=9
    elif [ "$len" -le 600 ]; then rounds=3
    else rounds=2
    fi
    printf '   %-18s %d warm-up + %d rounds:' "$label" $warmups "$rounds"
    for ((r = 1 - warmups; r <= rounds; r++)); do
      for t in "${tools[@]}"; do
        read -r wall user system < <(timed_run "$t" "$voc" "$work/$t.wav" "$pin")
        [ -n "$system" ] || exit 1
        if [ $r -ge 1 ]; then
          printf '%s\t%s\t%d\t%s\t%s\t%s\n' "$label" "$t" "$r" "$wall" "$user" "$system" >> "$results/times.tsv"
        fi
      done
      if [ $r -ge 1 ]; then printf ' %d' "$r"; else printf ' w'; fi
    done
    for t in "${tools[@]}"; do
      [ "$pin" = unpinned ] || { rm -f "$work/$t.wav"; continue; }
      printf '%s\t%s\t%s\n' "$name" "$t" "$(python3 "$helper" wav-seconds "$work/$t.wav")" >> "$results/sound.tsv"
      if [ $have_time = 1 ]; then
        command_of "$t" "$voc" "$work/$t.wav"
        rm -f "$work/$t.wav"
        /usr/bin/time -f %M -o "$work/rss" "${cmd[@]}" > /dev/null 2>&1
        printf '%s\t%s\t%s\n' "$name" "$t" "$(tail -n 1 "$work/rss")" >> "$results/rss.tsv"
      fi
      rm -f "$work/$t.wav"
    done
    echo
  done
done
done

echo
echo "-- per file (cpuN: pinned to CPU N): the length of tapescan-wav's WAV (s), each one's median wall"
echo "   time (s), tapescan-wav's multiple of real time, each one's median CPU time (user + system, s),"
echo "   the medians of the per-round ratios of tapescan-wav's wall and CPU time to the other's (below 1:"
echo "   tapescan-wav takes less), each one's peak RSS in one more run (MiB)"
python3 "$helper" report "$results" "${tools[@]}" | tee "$results/table.txt"

[ "$folder_files" -gt 0 ] || exit 0
# The folder: the same 30 s file under as many names, every tool converting each into
# a WAV beside it, one process a file, as many at once as there are cores.
cores=$(nproc)
folder=$work/folder
mkdir -p "$folder"
voc=$(voice_file 30 11025)
for ((i = 0; i < folder_files; i++)); do cp "$voc" "$folder/f$i.voc"; done
printf '%s\0' "$folder"/*.voc > "$work/folder.list"
# The command that converts the folder with tool $1.
folder_command() {
  local one
  case $1 in
    tapescan-wav) one='exec "$0" "$1" "$1.wav"' ; set -- "$tapescan_wav" ;;
    sox)          one='exec "$0" "$1" -r 48000 -b 16 "$1.wav"' ; set -- sox ;;
    ffmpeg)       one='exec "$0" -nostdin -y -loglevel error -i "$1" -ar 48000 "$1.wav"' ; set -- ffmpeg ;;
  esac
  cmd=(xargs -0 -P "$cores" -n 1 -a "$work/folder.list" sh -c "$one" "$1")
}
: > "$results/times.tsv"
rounds=${rounds_arg:-5}
echo
printf '   folder of %d files (30 s @ 11025), %d at once, %d warm-up + %d rounds:' "$folder_files" "$cores" $warmups "$rounds"
for ((r = 1 - warmups; r <= rounds; r++)); do
  for t in "${tools[@]}"; do
    rm -f "$folder"/*.wav
    folder_command "$t"
    read -r wall user system < <(python3 "$helper" run "$work/stderr" "${cmd[@]}")
    [ -n "$system" ] || exit 1
    [ "$(ls "$folder"/*.wav | wc -l)" -eq "$folder_files" ] || { echo "$t left $(ls "$folder"/*.wav | wc -l) files" >&2; exit 1; }
    if [ $r -ge 1 ]; then
      printf 'folder\t%s\t%d\t%s\t%s\t%s\n' "$t" "$r" "$wall" "$user" "$system" >> "$results/times.tsv"
    fi
  done
  if [ $r -ge 1 ]; then printf ' %d' "$r"; else printf ' w'; fi
done
echo
echo
echo "-- the folder: each one's median wall time (s), files per second, median CPU time per file (ms),"
echo "   the medians of the per-round ratios of tapescan-wav's wall and CPU time to the other's"
python3 "$helper" folder-report "$results" "$folder_files" "${tools[@]}" | tee "$results/folder.txt"
