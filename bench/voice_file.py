#!/usr/bin/env python3
"""Voice files for the benchmarks and the scripts.

As a program, writes the benchmarks' voice file: 60 s (or SECONDS) of 22222 Hz samples
(or the rate nearest RATE that a time constant gives), a new note every half second,
with some noise, as one unpacked voice data block.

Usage: python3 bench/voice_file.py OUT.voc [SECONDS] [RATE]

As a module (the folder put on sys.path), writes the bytes of any voice file:
header(), block(kind, body), voice_file(*blocks) (the header, the blocks and the
terminator).
"""
import math
import random
import struct
import sys

SIGNATURE = b"Creative Voice File\x1a"


def header(offset=26, version=0x010A, check=0x1129):
    """The 26-byte header: the signature, the data offset, the version and its check word."""
    return SIGNATURE + struct.pack("<HHH", offset, version, check)


def block(kind, body):
    """A block: its kind, its length in 3 bytes, its body."""
    return bytes([kind]) + len(body).to_bytes(3, "little") + body


def voice_file(*blocks):
    """A whole voice file of version 1.10: the header, the blocks and the terminator."""
    return header() + b"".join(blocks) + b"\0"


def main():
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
        out.write(voice_file(block(1, bytes([tc, 0]) + s)))


if __name__ == "__main__":
    main()
