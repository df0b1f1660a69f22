#!/usr/bin/env python3
"""Makes the bundled voice files from spoken words (espeak-ng) and a short tune, as
8-bit voice data:

    python3 samples/make_demo.py [OUT]          samples/demo.voc: one block of every
                                                kind the lister reads
    python3 samples/make_demo.py --tour [OUT]   samples/tour.voc: the same without the
                                                text block, a listing of a few lines

(needs python3 and espeak-ng)
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from voice_file import block, voice_file  # noqa: E402

RATE_TC = 165                      # time constant: 1000000 // (256 - 165) = 10989 per second
RATE = 1000000 // (256 - RATE_TC)


def speech(text):
    """16-bit speech from espeak-ng, brought down to RATE as unsigned 8-bit samples."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", path, text], check=True)
        with wave.open(path) as w:
            assert w.getsampwidth() == 2 and w.getnchannels() == 1
            src_rate = w.getframerate()
            frames = w.readframes(w.getnframes())
    src = struct.unpack("<%dh" % (len(frames) // 2), frames)
    peak = max(1, max(abs(s) for s in src))
    out = bytearray()
    step = src_rate / RATE
    pos = 0.0
    while pos + step < len(src):
        # Mean over the span each output sample covers: a simple low-pass.
        a, b = int(pos), max(int(pos) + 1, int(pos + step))
        v = sum(src[a:b]) / (b - a) / peak
        out.append(max(0, min(255, round(128 + 120 * v))))
        pos += step
    return bytes(out)


def tune(notes, seconds_each):
    out = bytearray()
    n = int(RATE * seconds_each)
    for f in notes:
        for i in range(n):
            env = min(1.0, i / 200, (n - i) / 400)
            out.append(round(128 + 100 * env * math.sin(2 * math.pi * f * i / RATE)))
    return bytes(out)


def main():
    args = sys.argv[1:]
    tour = args[:1] == ["--tour"]
    if tour:
        args = args[1:]
    name = "tour.voc" if tour else "demo.voc"
    out = args[0] if args else os.path.join(os.path.dirname(__file__), name)
    voice = speech("This is tape scan, playing through the P C speaker.")
    assert len(voice) > 20000, "the first voice block must need more than one chunk"
    melody = tune([523.25, 659.25, 783.99, 1046.5], 0.18)
    ending = tune([783.99, 1046.5], 0.25)

    # The text block prints its whole field of 20000 characters: the tour has none.
    text = [] if tour else [block(5, b"tapescan demo\0")]
    blocks = text + [
        block(4, struct.pack("<H", 1)),                       # marker
        block(1, bytes([RATE_TC, 0]) + voice),                # voice data, more than 20000 samples
        block(3, struct.pack("<HB", RATE // 2 - 1, RATE_TC)), # half a second of silence
        block(6, struct.pack("<H", 2)),                       # start repeat
        block(1, bytes([RATE_TC, 0]) + melody),               # the tune
        block(7, b""),                                        # end repeat
        block(2, ending),                                     # continuation of the tune
        block(4, struct.pack("<H", 2)),                       # marker
    ]
    with open(out, "wb") as f:
        f.write(voice_file(*blocks))
    print("%s: %d bytes, %.1f s of sound" % (out, os.path.getsize(out), (len(voice) + len(melody) + len(ending)) / RATE + 0.5))


if __name__ == "__main__":
    main()
