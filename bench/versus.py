#!/usr/bin/env python3
"""The file and timing work of bench/versus.sh: joining sox's pieces into one voice
file, counting a voice file's samples, the folder of short files, the interleaved
rounds, and the reports.

A tool is named by a word: "tapescan-wav=BUILD" and "NAME=BUILD" (the tapescan-wav of
a build folder; the first such is the one measured, the others are earlier builds
beside it), "sox" or "ffmpeg".
"""
import glob
import os
import random
import shlex
import statistics
import struct
import subprocess
import sys
import time

from voice_file import SIGNATURE, block, header


def fail(msg):
    sys.exit("versus: " + msg)


def voice_blocks(path):
    """The header and the blocks (type, payload) of a voice file, up to its terminator."""
    data = open(path, "rb").read()
    if len(data) < 26 or data[:20] != SIGNATURE:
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


def time_constant(rate):
    return 256 - round(1_000_000 / rate)


def sound_samples(path, rate, blocks):
    """Samples of the 8-bit mono sound blocks; fails on any other block or rate."""
    want_tc = time_constant(rate)
    total = 0
    for kind, payload in blocks:
        if kind != 1 or len(payload) < 2:
            fail(f"{path}: unexpected block of type {kind}")
        tc, pack = payload[0], payload[1]
        if tc != want_tc or pack != 0:
            fail(f"{path}: block with time constant {tc} pack {pack}, want {want_tc} pack 0")
        total += len(payload) - 2
    return total


def write_voice(out, blocks):
    with open(out, "wb") as f:
        f.write(header())
        for kind, payload in blocks:
            f.write(block(kind, payload))
        f.write(b"\0")


def join(out, rate, pieces):
    joined = []
    for piece in pieces:
        _, blocks = voice_blocks(piece)
        sound_samples(piece, rate, blocks)
        joined += blocks
    write_voice(out, joined)


def count(path, rate, want):
    _, blocks = voice_blocks(path)
    have = sound_samples(path, rate, blocks)
    if have != want:
        fail(f"{path}: {have} samples, want {want}")


def short_folder(folder, files, sources):
    """`files` voice files of 0.2 to 3 s, each cut from one of the voice files of
    `sources` (RATE=PATH), at a place and of a length drawn from a fixed seed: the
    same folder on every run."""
    pick = random.Random(1990)
    sound = {}
    for source in sources:
        rate, path = source.split("=", 1)
        rate = int(rate)
        _, blocks = voice_blocks(path)
        sound_samples(path, rate, blocks)
        sound[rate] = b"".join(payload[2:] for _, payload in blocks)
    rates = sorted(sound)
    os.makedirs(folder, exist_ok=True)
    for i in range(files):
        rate = pick.choice(rates)
        n = int(pick.uniform(0.2, 3.0) * rate)
        at = pick.randrange(len(sound[rate]) - n)
        write_voice(f"{folder}/s{i:04d}.voc", [(1, bytes([time_constant(rate), 0]) + sound[rate][at:at + n])])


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


def tool_name(tool):
    return tool.split("=", 1)[0]


def command(tool, voc, out):
    """The command line of `tool` turning `voc` into the WAV file `out`."""
    if tool == "sox":
        return ["sox", voc, "-r", "48000", "-b", "16", out]
    if tool == "ffmpeg":
        return ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", voc, "-ar", "48000", out]
    if tool == "true":
        return ["true", voc, out]
    return [tool.split("=", 1)[1] + "/tapescan-wav", voc, out]


def timed(cmd, stderr_path):
    """Runs cmd; its wall time and its CPU time (user + system, of it and of every
    process it waited for: xargs and its children) in seconds."""
    with open(stderr_path, "wb") as err:
        t0 = time.perf_counter()
        child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        t1 = time.perf_counter()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.stderr.write(open(stderr_path, errors="replace").read())
        fail(f"status {code}: {' '.join(cmd)}")
    return t1 - t0, usage.ru_utime + usage.ru_stime


def peak_rss(cmd, stderr_path):
    """The peak RSS of one more run of cmd, in KiB, as /usr/bin/time tells it (the
    kernel's figure for a child counts what this process held before the exec)."""
    if not os.access("/usr/bin/time", os.X_OK):
        return 0
    out = stderr_path + ".rss"
    timed(["/usr/bin/time", "-f", "%M", "-o", out] + cmd, stderr_path)
    return int(open(out).read().split()[-1])


def rounds(results, label, voc, pin, count, warmups, tools):
    """`warmups` + `count` rounds of every tool on `voc`, in turn, the order reversed
    every other round (so that neither a slow spell nor the first place falls on one
    tool more than another); appends the counted ones to times.tsv, and what each of
    them said on standard error to stderr.tsv, a line a line; keeps each tool's output
    of the last round as WORK/TOOL.wav."""
    work = f"{results}/work"
    pin_cmd = [] if pin == "unpinned" else ["taskset", "-c", pin]
    with open(f"{results}/times.tsv", "a") as times, open(f"{results}/stderr.tsv", "a") as said:
        for r in range(1 - warmups, count + 1):
            order = tools if r % 2 else tools[::-1]
            for tool in order:
                out = f"{work}/{tool_name(tool)}.wav"
                if os.path.exists(out):
                    os.unlink(out)
                wall, cpu = timed(pin_cmd + command(tool, voc, out), f"{work}/stderr")
                if r >= 1:
                    times.write(f"{label}\t{tool_name(tool)}\t{r}\t{wall:.6f}\t{cpu:.6f}\n")
                    for line in open(f"{work}/stderr", errors="replace").read().splitlines():
                        said.write(f"{label}\t{tool_name(tool)}\t{r}\t{line}\n")
            print(f" {r}" if r >= 1 else " w", end="", flush=True)
    with open(f"{results}/rss.tsv", "a") as rss:
        for tool in tools:
            kib = peak_rss(pin_cmd + command(tool, voc, f"{work}/rss.wav"), f"{work}/stderr")
            rss.write(f"{label}\t{tool_name(tool)}\t{kib}\n")
    print()


IN, OUT = "\0in", "\0out"  # where a folder's command names the file and its WAV


def folder_rounds(results, label, folder, count, warmups, tools):
    """The same for the whole folder through `xargs -P $(nproc)`, one process a file,
    each writing FILE.voc.wav beside its voice file (the tool "true" writes nothing:
    the most files a second that xargs and the shell it starts can give)."""
    files = sorted(glob.glob(f"{folder}/*.voc"))
    listing = f"{results}/work/{label}.list"
    with open(listing, "wb") as f:
        f.write(b"".join(os.fsencode(p) + b"\0" for p in files))
    cores = str(os.cpu_count())
    with open(f"{results}/times.tsv", "a") as times:
        for r in range(1 - warmups, count + 1):
            order = tools if r % 2 else tools[::-1]
            for tool in order:
                for old in glob.glob(f"{folder}/*.wav"):
                    os.unlink(old)
                one = command(tool, IN, OUT)
                script = "exec " + " ".join({IN: '"$1"', OUT: '"$1.wav"'}.get(a, shlex.quote(a)) for a in one)
                cmd = ["xargs", "-0", "-P", cores, "-n", "1", "-a", listing, "sh", "-c", script, "sh"]
                wall, cpu = timed(cmd, f"{results}/work/stderr")
                made = len(glob.glob(f"{folder}/*.wav"))
                if made != len(files) and tool != "true":
                    fail(f"{tool_name(tool)} left {made} files of {len(files)}")
                if r >= 1:
                    times.write(f"{label}\t{tool_name(tool)}\t{r}\t{wall:.6f}\t{cpu:.6f}\n")
            print(f" {r}" if r >= 1 else " w", end="", flush=True)
    for old in glob.glob(f"{folder}/*.wav"):
        os.unlink(old)
    print()


def read_times(results):
    """(label, tool) -> {round: (wall, cpu)}, and the labels in their order."""
    times, labels = {}, []
    for line in open(f"{results}/times.tsv"):
        label, tool, rnd, wall, cpu = line.split()
        if label not in labels:
            labels.append(label)
        times.setdefault((label, tool), {})[int(rnd)] = (float(wall), float(cpu))
    return times, labels


def quartiles(values):
    """The median and the spread around it: the first and third quartiles."""
    values = sorted(values)
    if len(values) < 2:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q2, q1, q3


def spread(values, digits):
    m, q1, q3 = quartiles(values)
    return f"{m:.{digits}f} ({q1:.{digits}f}-{q3:.{digits}f})"


def ratios(mine, theirs, i):
    """tapescan-wav's figure over the other's, round by round."""
    return [mine[r][i] / theirs[r][i] for r in mine if r in theirs]


def read_table(path):
    """(label, tool) -> the number of a file of lines "label tool number", if it is there."""
    if not os.path.exists(path):
        return {}
    return {(label, tool): float(n) for label, tool, n in (line.split() for line in open(path))}


def report(results, tools, folder_files=None):
    times, labels = read_times(results)
    rss = {} if folder_files else read_table(f"{results}/rss.tsv")
    names = [tool_name(t) for t in tools]
    mine = names[0]
    sound = read_table(f"{results}/sound.tsv")
    head = ["file", "tool", "rounds", "wall s", "cpu s"]
    head += ["files/s"] if folder_files else ["x real time"]
    head += [f"wall {mine}/tool", f"cpu {mine}/tool"] + ([] if folder_files else ["peak MiB"])
    rows = []
    for label in labels:
        for tool in names:
            if (label, tool) not in times:
                continue
            t = times[(label, tool)]
            wall = quartiles(v[0] for v in t.values())[0]
            row = [label, tool, str(len(t)), spread([v[0] for v in t.values()], 4), spread([v[1] for v in t.values()], 4)]
            if folder_files:
                row.append(f"{folder_files[label] / wall:.0f}")
            else:
                secs = sound.get((label.split("_")[0], mine))
                row.append(f"{secs / wall:.0f}" if secs is not None and tool == mine else "")
            if tool == mine:
                row += ["", ""]
            else:
                row += [spread(ratios(times[(label, mine)], t, i), 3) for i in (0, 1)]
            if not folder_files:
                row.append(f"{rss[(label, tool)] / 1024:.1f}" if (label, tool) in rss else "-")
            rows.append(row)
    print_table(head, rows)


def sound_report(results, tools):
    sound = read_table(f"{results}/sound.tsv")
    labels = list(dict.fromkeys(label for label, _ in sound))
    names = [tool_name(t) for t in tools]
    rows = []
    for label in labels:
        base = sound[(label, names[0])]
        row = [label]
        for t in names:
            s = sound.get((label, t))
            row.append("-" if s is None else f"{s:.4f}" if t == names[0] else f"{s:.4f} ({s - base:+.4f})")
        rows.append(row)
    print_table(["file"] + names, rows)


def print_table(head, rows):
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    line = lambda r: "  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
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
    elif cmd == "samples":
        print(round(float(args[0]) * int(args[1])))
    elif cmd == "short-folder":
        short_folder(args[0], int(args[1]), args[2:])
    elif cmd == "wav-seconds":
        print(f"{wav_seconds(args[0]):.6f}")
    elif cmd == "rounds":
        rounds(args[0], args[1], args[2], args[3], int(args[4]), int(args[5]), args[6:])
    elif cmd == "folder-rounds":
        folder_rounds(args[0], args[1], args[2], int(args[3]), int(args[4]), args[5:])
    elif cmd == "report":
        report(args[0], args[1:])
    elif cmd == "folder-report":
        counts = dict((k, int(v)) for k, v in (a.split("=") for a in args[1].split(",")))
        report(args[0], args[2:], counts)
    elif cmd == "sound-report":
        sound_report(args[0], args[1:])
    else:
        fail(f"unknown command {cmd}")
