"""The page on long sounds (part of web/test_page.py): an hour of voice data and 700
silences of 16.8 s (3.3 hours in a file of 4,927 bytes), made here.

- While the hour renders, a timer on the page's thread is never kept waiting more than
  100 ms (in one render of up to five, for a loaded machine), the progress bar moves,
  and the rows appear as they are printed; the listing is tapescan-wav's standard
  output, the WAV's header and length are tapescan-wav's, and seconds taken from its
  start, middle and end are its samples within 1 LSB.
- The browser's memory (the private footprint of all its processes, as Chrome counts it
  in its memory dumps through the DevTools protocol) stays under 1 GB while the hour
  renders and plays, and gives the render back when the next file opens.
- Playing the hour: the Play click returns at once, and each frame that follows the
  position takes under 20 ms.
- Stop during the render ends it: the click returns within 200 ms, nothing of the run
  comes after it, and the browser's processes fall idle; Esc stops it too.
- The 3.3 hours render, and the WAV the link downloads has tapescan-wav's header, length
  and samples; 4.2 hours are refused before the render starts, and a sound that the xt
  plays past 4 hours is stopped there.
"""
import base64
import json
import math
import os
import struct
import subprocess
import threading
import time
import urllib.request

import trio
from trio_websocket import open_websocket_url
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

GB = 1 << 30
RATE = 48000


# --- the files -----------------------------------------------------------------------

def header(offset=26, version=0x010A):
    check = ((0x12 - (version >> 8)) & 0xFF) << 8 | ((0x33 - version) & 0xFF)
    return b"Creative Voice File\x1a" + struct.pack("<HHH", offset, version, check)


def hour_of_voice(seconds=3600, tc=131):
    """`seconds` of 8000 Hz voice data, a new note every quarter second, as a voice data
    block and the continuation blocks that a 24-bit length leaves for the rest."""
    rate = 1000000 // (256 - tc)
    second = bytes(max(0, min(255, int(128 + 80 * math.sin(2 * math.pi * (220 + 110 * (i * 4 // rate)) * i / rate))))
                   for i in range(rate))
    data = second * seconds
    first = 0xFFFFFF - 2
    blocks = [bytes([1]) + (len(data[:first]) + 2).to_bytes(3, "little") + bytes([tc, 0]) + data[:first]]
    for at in range(first, len(data), 0xFFFFFF):
        part = data[at:at + 0xFFFFFF]
        blocks.append(bytes([2]) + len(part).to_bytes(3, "little") + part)
    return header() + b"".join(blocks) + b"\0"


def silences(count=700):
    """`count` of the longest silence there is: 65536 samples at 3906 Hz, 16.78 s."""
    return header() + (bytes([3]) + (3).to_bytes(3, "little") + struct.pack("<HB", 65535, 0)) * count + b"\0"


def render_natively(programs, path, out):
    result = subprocess.run([os.path.join(programs, "tapescan-wav"), path, out], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600,
                            env=dict(os.environ, TAPESCAN_PC="fast"))
    return result.stdout, result.returncode


# --- Chrome's own figures, through the DevTools protocol of the whole browser ----------

class DevTools:
    """The browser's DevTools endpoint (beside chromedriver's own connection)."""

    def __init__(self, driver):
        address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen(f"http://{address}/json/version", timeout=10) as r:
            self.url = json.load(r)["webSocketDebuggerUrl"]

    def _session(self, steps):
        async def run():
            async with open_websocket_url(self.url, max_message_size=1 << 28) as ws:
                ids = iter(range(1, 1 << 30))
                events = []

                async def call(method, params=None):
                    n = next(ids)
                    await ws.send_message(json.dumps({"id": n, "method": method, "params": params or {}}))
                    while True:
                        m = json.loads(await ws.get_message())
                        if m.get("id") == n:
                            if "error" in m:
                                raise RuntimeError(f"{method}: {m['error']}")
                            return m["result"]
                        events.append(m)

                async def until(method):
                    for m in events:
                        if m.get("method") == method:
                            return
                    while True:
                        m = json.loads(await ws.get_message())
                        events.append(m)
                        if m.get("method") == method:
                            return

                return await steps(call, until, events)
        return trio.run(run)

    def memory(self):
        """The private footprint of each of the browser's processes (bytes, by process id),
        from a memory dump of Chrome's memory-infra tracing (a dump that Chrome declines,
        as it may while a process starts or ends, is asked for again)."""
        for _ in range(10):
            footprint = self._memory()
            if footprint:
                return footprint
            time.sleep(0.05)
        raise RuntimeError("Chrome made no memory dump")

    def _memory(self):
        async def steps(call, until, events):
            await call("Tracing.start", {"traceConfig": {"includedCategories": ["disabled-by-default-memory-infra"],
                                                         "excludedCategories": ["*"],
                                                         "memoryDumpConfig": {"triggers": []}},
                                         "transferMode": "ReportEvents"})
            dumped = await call("Tracing.requestMemoryDump", {"deterministic": True, "levelOfDetail": "background"})
            await call("Tracing.end")
            await until("Tracing.tracingComplete")
            if not dumped.get("success"):
                return {}
            footprint = {}
            for m in events:
                if m.get("method") == "Tracing.dataCollected":
                    for e in m["params"]["value"]:
                        totals = e.get("args", {}).get("dumps", {}).get("process_totals") if e.get("ph") == "v" else None
                        if totals and "private_footprint_bytes" in totals:
                            footprint[e["pid"]] = int(totals["private_footprint_bytes"], 16)
            return footprint
        return self._session(steps)

    def cpu_seconds(self):
        """The processor time that each of the browser's processes has taken so far, by
        its kind and id."""
        async def steps(call, until, events):
            info = await call("SystemInfo.getProcessInfo")
            return {(p["type"], p["id"]): p["cpuTime"] for p in info["processInfo"]}
        return self._session(steps)


class Peak:
    """The largest private footprint of the browser's processes while it runs: Chrome's
    figure (RssAnon and VmSwap of /proc/PID/status, as its memory dumps count it on
    Linux), read every 20 ms for the processes of a dump made before, since a dump waits
    for a worker busy in a render."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.peak = 0
        self.running = True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()

    def now(self):
        n = 0
        for pid in self.pids:
            try:
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith(("RssAnon:", "VmSwap:")):
                            n += int(line.split()[1]) * 1024
            except OSError:
                pass
        return n

    def _sample(self):
        while self.running:
            self.peak = max(self.peak, self.now())
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def total(footprint):
    return sum(footprint.values())


def mb(n):
    return f"{n / (1 << 20):.0f} MB"


# --- the checks ------------------------------------------------------------------------

WATCH = """
window.watch = { worst: 0, last: performance.now() };
clearInterval(window.watchTimer);
window.watchTimer = setInterval(() => {
  const now = performance.now();
  watch.worst = Math.max(watch.worst, now - watch.last);
  watch.last = now;
}, 10);
"""

SLICE = """
const done = arguments[arguments.length - 1];
state.render.wav.slice(arguments[0], arguments[1]).arrayBuffer().then((b) => {
  const u = new Uint8Array(b); let s = '';
  for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode.apply(null, u.subarray(i, i + 8192));
  done(btoa(s));
});
"""


def choose(driver, path):
    before = int(driver.execute_script("return document.body.dataset.runs || '0'"))
    driver.execute_script("document.getElementById('file').value = ''")
    driver.find_element(By.ID, "file").send_keys(path)
    return before


def listing(driver):
    """The listing as the page holds it, in the program's bytes: a CR LF before every
    row, and the one that ends a complete listing."""
    rows, ended = driver.execute_script("return [state.rows.map((r) => r.text), state.ended]")
    return ("".join("\r\n" + row for row in rows) + ("\r\n" if ended else "")).encode("latin-1")


def samples_within(a, b):
    """The largest difference between two runs of 16-bit little-endian samples."""
    if len(a) != len(b):
        return None
    if a == b:
        return 0
    n = len(a) // 2
    pa, pb = struct.unpack(f"<{n}h", a[:2 * n]), struct.unpack(f"<{n}h", b[:2 * n])
    return max(abs(x - y) for x, y in zip(pa, pb))


def compare_files(saved, native, data_start):
    """Header and length equal, the samples within 1 LSB: the largest difference."""
    if os.path.getsize(saved) != os.path.getsize(native):
        return None
    largest = 0
    with open(saved, "rb") as fa, open(native, "rb") as fb:
        if fa.read(data_start) != fb.read(data_start):
            return None
        while True:
            a, b = fa.read(1 << 22), fb.read(1 << 22)
            if not a:
                return largest
            if a != b:
                largest = max(largest, samples_within(a, b))


def watched_render(driver, path):
    """Renders `path` in the page, its state read every 100 ms: the longest that a timer
    on the page's thread waited meanwhile, the seconds of sound the progress showed, and
    the most rows seen before the end."""
    driver.execute_script(WATCH)
    before = choose(driver, path)
    progress, rows_while = [], 0
    while int(driver.execute_script("return document.body.dataset.runs || '0'")) == before:
        seen = driver.execute_script("return [document.body.dataset.state, document.body.dataset.progress || '0', "
                                     "document.querySelectorAll('#listing li').length]")
        if seen[0] == "running":
            progress.append(float(seen[1]))
            rows_while = max(rows_while, seen[2])
        time.sleep(0.1)
    worst = driver.execute_script("clearInterval(window.watchTimer); return watch.worst")
    return worst, progress, rows_while


def hour(checks, driver, tools, url, scratch, programs, data_start, wait):
    path = os.path.join(scratch, "hour.voc")
    with open(path, "wb") as f:
        f.write(hour_of_voice())
    native_wav = os.path.join(scratch, "hour.native.wav")
    stdout, status = render_natively(programs, path, native_wav)
    checks.check(status == 0, f"tapescan-wav renders the hour (status {status})")

    driver.get(url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    processes = tools.memory()
    start = total(processes)
    sampler = Peak(processes)
    # (The timer stops before the memory dump: a dump holds the page's thread up too,
    # and it is the test's work, not the page's.)
    worst, progress, rows_while = watched_render(driver, path)
    held = total(tools.memory())
    ms = driver.execute_script("return [document.body.dataset.renderMs, document.body.dataset.wallMs]")
    moves = sorted(set(progress))
    checks.check(len(moves) >= 3 and moves == sorted(progress) and moves[-1] > 1000,
                 f"the progress bar moves on while the hour renders (seconds of sound seen: {moves[:3]} … {moves[-3:]})")
    checks.check(rows_while > 10, f"the rows appear while the hour renders ({rows_while} rows before the end)")
    checks.check(listing(driver) == stdout, "the hour's listing is tapescan-wav's standard output byte for byte")
    size = driver.execute_script("return state.render.wav.size")
    checks.check(size == os.path.getsize(native_wav), f"the hour's WAV is as long as tapescan-wav's ({size} and "
                                                      f"{os.path.getsize(native_wav)} bytes)")
    with open(native_wav, "rb") as f:
        native = f.read()
    start_of_data = data_start(native)
    page_head = base64.b64decode(driver.execute_async_script(SLICE, 0, start_of_data))
    checks.check(page_head == native[:start_of_data], "the hour's WAV header is tapescan-wav's")
    for at in (start_of_data, start_of_data + (len(native) - start_of_data) // 4 * 2, len(native) - 2 * RATE):
        part = base64.b64decode(driver.execute_async_script(SLICE, at, at + 2 * RATE))
        largest = samples_within(part, native[at:at + 2 * RATE])
        checks.check(largest is not None and largest <= 1,
                     f"the hour's second at byte {at} is tapescan-wav's within 1 LSB (largest {largest})")
    del native

    # Play the hour: the click returns at once, and the frames are short.
    click_ms = driver.execute_script("const t = performance.now(); document.getElementById('play').click(); "
                                     "return performance.now() - t")
    wait(driver, "return document.body.dataset.playing === 'yes' && Number(document.body.dataset.position) > 48000",
         "the hour to play a second", 20)
    driver.execute_script("frames.length = 0; window.gaps = []; let last = performance.now(); "
                          "const step = (t) => { gaps.push(t - last); last = t; if (gaps.length < 400) requestAnimationFrame(step); }; "
                          "requestAnimationFrame(step);")
    time.sleep(2.5)
    playing_memory = total(tools.memory())
    peak = max(sampler.stop(), held, playing_memory)
    drawn, gaps = driver.execute_script("return [frames.slice(), gaps.slice(1)]")
    driver.execute_script("stop()")
    drawn.sort()
    gaps.sort()
    checks.check(click_ms < 100, f"the Play click on the hour returns in {click_ms:.1f} ms")
    checks.check(len(drawn) > 20 and drawn[-1] < 20,
                 f"while the hour plays, each frame is drawn in under 20 ms ({len(drawn)} frames: median "
                 f"{drawn[len(drawn) // 2] if drawn else 0:.2f} ms, longest {drawn[-1] if drawn else 0:.2f} ms)")
    checks.check(peak < GB, f"the browser's memory peaks at {mb(peak)} while the hour renders and plays (< 1 GB; "
                            f"{mb(start)} before)")

    # A wait that the page's own work makes on its thread comes at every render of the
    # hour; one that a loaded machine makes (the browser's thread not run for a while)
    # comes at one render and not the next. So the bound is on the least of the worst
    # waits over up to five renders of the hour, each after the first made only when
    # the one before waited 100 ms or more.
    waits = [worst]
    while min(waits) >= 100 and len(waits) < 5:
        waits.append(watched_render(driver, path)[0])
    worst = min(waits)
    checks.check(worst < 100, f"while the hour renders, a timer on the page's thread waits at most {worst:.0f} ms (< 100; "
                              f"the least of the worst waits of {len(waits)} renders: "
                              f"{', '.join(f'{w:.0f}' for w in waits)} ms)")

    # Stop during the render: the worker ends, and the browser falls idle.
    before = choose(driver, path)
    wait(driver, "return document.body.dataset.state === 'running' && Number(document.body.dataset.progress) > 300",
         "the hour to render 300 s", 30)
    stop_ms = driver.execute_script("const t = performance.now(); document.getElementById('stop').click(); "
                                    "return performance.now() - t")
    stopped_at = driver.execute_script("return [document.body.dataset.state, document.body.dataset.progress]")
    time.sleep(0.2)
    cpu = tools.cpu_seconds()
    time.sleep(1.0)
    later = tools.cpu_seconds()
    each = {key: later[key] - cpu.get(key, 0) for key in later}
    busy = sum(each.values())
    after = driver.execute_script("return [document.body.dataset.state, document.body.dataset.progress, state.job === null]")
    checks.check(stop_ms < 200 and stopped_at[0] == "stopped",
                 f"Stop ends the hour's render in {stop_ms:.1f} ms (state {stopped_at[0]})")
    checks.check(after == [stopped_at[0], stopped_at[1], True],
                 f"nothing of the stopped render comes after Stop ({stopped_at} then {after})")
    checks.check(busy < 0.5, f"after Stop the browser falls idle ({busy:.2f} s of processor time in the second after: "
                             f"{', '.join(f'{kind} {t:.2f} s' for (kind, _), t in each.items() if t >= 0.05)})")

    # Esc stops it too, wherever the focus is (here on the file button's input).
    choose(driver, path)
    wait(driver, "return document.body.dataset.state === 'running' && Number(document.body.dataset.progress) > 100",
         "the hour to render 100 s", 30)
    ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    wait(driver, "return document.body.dataset.state === 'stopped'", "Esc to stop the render", 5)
    checks.check(driver.execute_script("return state.job === null && document.getElementById('stop').hidden"),
                 "Esc stops the render")

    # The next file gives the render back.
    driver.find_element(By.CSS_SELECTOR, "button.sample[data-sample='tour.voc']").click()
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the tour after the hour")
    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    time.sleep(0.5)
    next_file = total(tools.memory())
    checks.check(next_file < held - 250 * (1 << 20),
                 f"the next file gives the hour's render back ({mb(held)} with the hour, {mb(next_file)} after the tour)")
    print(f"the hour in the page: rendered in {float(ms[0]):.0f} ms ({float(ms[1]):.0f} ms from the file's choice "
          f"to its end); memory {mb(start)} before, {mb(peak)} at the peak, {mb(held)} with the render, "
          f"{mb(playing_memory)} playing, {mb(next_file)} after the next file; the page's thread waited at most "
          f"{worst:.0f} ms; frames drawn in {drawn[len(drawn) // 2]:.2f} ms (median), {drawn[-1]:.2f} ms (longest), "
          f"{gaps[len(gaps) // 2]:.1f} ms apart (median); Play returned in {click_ms:.1f} ms, Stop in {stop_ms:.1f} ms")


def long_silence(checks, driver, tools, url, scratch, programs, data_start, wait, downloads):
    path = os.path.join(scratch, "silences.voc")
    with open(path, "wb") as f:
        f.write(silences())
    checks.check(os.path.getsize(path) == 4927, f"the file of 700 silences is 4,927 bytes ({os.path.getsize(path)})")
    native_wav = os.path.join(scratch, "silences.native.wav")
    stdout, status = render_natively(programs, path, native_wav)
    checks.check(status == 0, f"tapescan-wav renders the 700 silences (status {status})")
    driver.get(url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
    sampler = Peak(tools.memory())
    before = choose(driver, path)
    while int(driver.execute_script("return document.body.dataset.runs || '0'")) == before:
        time.sleep(0.2)
    peak = max(sampler.stop(), total(tools.memory()))
    ms = float(driver.execute_script("return document.body.dataset.renderMs"))
    checks.check(driver.execute_script("return document.body.dataset.status") == "0" and listing(driver) == stdout,
                 "the 700 silences are listed as tapescan-wav lists them, status 0")
    saved = os.path.join(downloads, "silences.wav")
    driver.find_element(By.ID, "download").click()
    for _ in range(1200):
        if os.path.exists(saved) and not os.path.exists(saved + ".crdownload"):
            break
        time.sleep(0.1)
    with open(native_wav, "rb") as f:
        start = data_start(f.read(4096))
    largest = compare_files(saved, native_wav, start) if os.path.exists(saved) else None
    checks.check(largest is not None and largest <= 1,
                 f"the 3.3 hours' WAV downloads with tapescan-wav's header and length "
                 f"({os.path.getsize(saved) if os.path.exists(saved) else 'no'} bytes, tapescan-wav "
                 f"{os.path.getsize(native_wav)}) and its samples within 1 LSB (largest {largest})")
    print(f"the 700 silences in the page: {os.path.getsize(native_wav)} bytes of WAV rendered in {ms:.0f} ms; "
          f"the browser's memory peaked at {mb(peak)}")
    for f in (saved, native_wav):
        if os.path.exists(f):
            os.remove(f)


def too_long(checks, driver, url, scratch, wait):
    """A sound past what the page takes is refused before it starts, with the reason."""
    path = os.path.join(scratch, "too-long.voc")
    with open(path, "wb") as f:
        f.write(silences(900))  # 4.2 hours
    driver.get(url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
    before = choose(driver, path)
    wait(driver, f"return Number(document.body.dataset.runs || 0) > {before}", "the page to answer the 4.2 hours")
    seen = driver.execute_script("return [document.body.dataset.state, state.job, document.getElementById('status').textContent]")
    checks.check(seen[0] == "too-long" and seen[1] is None and "4.2 hours" in seen[2] and "at most 4 hours" in seen[2],
                 f"4.2 hours of sound are refused before the render starts, with the reason ({seen})")


def slower_pc(checks, driver, url, scratch, wait):
    """A sound that the blocks' headers put under 4 hours but that the xt plays for longer
    (its 22 kHz voice data at less than half the speed) is stopped at 4 hours, and said so."""
    path = os.path.join(scratch, "slower.voc")
    tone = bytes(128 + (40 if i % 20 < 10 else -40) for i in range(22222))
    with open(path, "wb") as f:
        f.write(silences(847)[:-1] + bytes([1]) + (len(tone) * 100 + 2).to_bytes(3, "little") + bytes([211, 0])
                + tone * 100 + b"\0")
    driver.get(url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
    Select(driver.find_element(By.ID, "model")).select_by_value("xt")
    before = choose(driver, path)
    wait(driver, f"return Number(document.body.dataset.runs || 0) > {before}", "the xt to pass 4 hours", 120)
    seen = driver.execute_script("return [document.body.dataset.state, state.job, document.getElementById('status').textContent, "
                                 "document.getElementById('download').hasAttribute('href'), Number(document.body.dataset.expected)]")
    checks.check(seen[0] == "too-long" and seen[1] is None and "more than 4 hours on the xt PC" in seen[2] and not seen[3]
                 and seen[4] < 4 * 3600,
                 f"a sound that the xt plays past 4 hours is stopped there, with the reason, and offers no WAV ({seen})")
    Select(driver.find_element(By.ID, "model")).select_by_value("fast")


def check_long_renders(checks, driver, url, scratch, programs, data_start, wait, downloads):
    tools = DevTools(driver)
    hour(checks, driver, tools, url, scratch, programs, data_start, wait)
    long_silence(checks, driver, tools, url, scratch, programs, data_start, wait, downloads)
    too_long(checks, driver, url, scratch, wait)
    slower_pc(checks, driver, url, scratch, wait)
