#!/usr/bin/env python3
"""Writes the benchmarks' voice file: 60 s (or SECONDS) of 22222 Hz samples (or the rate
nearest RATE that a time constant gives), a new note every half second, with some
noise, as one unpacked voice data block.

Usage: python3 bench/voice_file.py OUT.voc [SECONDS] [RATE]
"""
import math
import random
import struct
import sys

# 211: 1000000 // (256 - 211) = 22222 samples per second
tc = 256 - round(1000000 / float(sys.argv[3])) if len(sys.argv) > 3 else 211
rate = 1000000 // (256 - tc)
n = int(float(sys.argv[2]) * rate) if len(sys.argv) > 2 else 60 * rate
random.seed(1)
s = bytearray(n)
for i in range(n):
    t = i / rate
    f = 220 * (1 + (int(t * 2) % 8) / 4)  # a new note every half second
    s[i] = max(0, min(255, int(128 + 70 * math.sin(2 * math.pi * f * t) + random.uniform(-8, 8))))
with open(sys.argv[1], "wb") as out:
    out.write(b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129))
    out.write(bytes([1]) + (len(s) + 2).to_bytes(3, "little") + bytes([tc, 0]) + s + b"\0")
