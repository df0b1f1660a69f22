#!/usr/bin/env bash
# Renders the same voice files with two builds of tapescan-wav, on every machine
# TAPESCAN_PC names, and compares the sound: byte-identical, or the largest sample
# difference in LSB. For checking that a change to the render leaves its output alone.
# Usage: bash scripts/compare_renders.sh OLD-BUILD NEW-BUILD [FILE.voc ...]
# Without files: the bundled samples and a few generated ones (tone, silence, packed).
# FORMATS (default: wav) names the extensions of the sound files to render and compare,
# e.g. FORMATS="wav flac ogg opus mp3 aiff au"; a file other than WAV must be
# byte-identical.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OLD-BUILD NEW-BUILD [FILE.voc ...]" >&2
  exit 2
fi
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  python3 - "$tmp" "$here/bench" <<'PY'
import math, struct, sys
sys.path.insert(0, sys.argv[2])
from voice_file import block, voice_file
d = sys.argv[1]
def voc(name, *blocks):
    with open(f"{d}/{name}", "wb") as f:
        f.write(voice_file(*blocks))
tone = lambda n, rate, hz: bytes(int(128 + 90 * math.sin(2 * math.pi * hz * i / rate)) for i in range(n))
voc("tone8k.voc", block(1, bytes([131, 0]) + tone(40000, 8000, 1000)))
voc("tone22k.voc", block(1, bytes([211, 0]) + tone(66000, 22222, 440)))
voc("mixed.voc", block(1, bytes([165, 0]) + tone(30000, 10989, 300)), block(3, struct.pack("<HB", 3000, 165)),
    block(1, bytes([206, 1]) + tone(9000, 20000, 700)), block(1, bytes([131, 0]) + tone(7000, 8000, 2000)))
PY
  files=("$here"/samples/*.voc "$tmp"/*.voc)
fi

status=0
for ext in ${FORMATS:-wav}; do
for pc in fast xt at; do
  for f in "${files[@]}"; do
    TAPESCAN_PC=$pc "$old/tapescan-wav" "$f" "$tmp/old.$ext" > "$tmp/old.out" 2>/dev/null || true
    TAPESCAN_PC=$pc "$new/tapescan-wav" "$f" "$tmp/new.$ext" > "$tmp/new.out" 2>/dev/null || true
    name="$pc $(basename "$f")"
    [ "$ext" = wav ] || name="$name .$ext"
    if ! cmp -s "$tmp/old.out" "$tmp/new.out"; then
      echo "$name: the listings differ"; status=1; continue
    fi
    if cmp -s "$tmp/old.$ext" "$tmp/new.$ext"; then
      echo "$name: identical"
      continue
    fi
    if [ "$ext" != wav ]; then
      echo "$name: differ"; status=1; continue
    fi
    python3 - "$tmp/old.wav" "$tmp/new.wav" "$name" <<'PY' || status=1
import sys, struct, array
def samples(p):
    data = open(p, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if kind == b"data":
            a = array.array("h"); a.frombytes(data[pos + 8:pos + 8 + size]); return a
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")
try:
    a, b = samples(sys.argv[1]), samples(sys.argv[2])
except ValueError as e:
    print(f"{sys.argv[3]}: differ ({e})"); sys.exit(1)
if len(a) != len(b):
    print(f"{sys.argv[3]}: lengths differ, {len(a)} and {len(b)} samples"); sys.exit(1)
worst = max((abs(x - y) for x, y in zip(a, b)), default=0)
if worst == 0:
    print(f"{sys.argv[3]}: the same samples (the headers differ)")
else:
    print(f"{sys.argv[3]}: differs by at most {worst} LSB")
sys.exit(0 if worst <= 1 else 1)
PY
  done
done
done
exit $status
