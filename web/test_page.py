#!/usr/bin/python3
"""The web page in a real browser (Debian's headless Chromium through chromium-driver
and python3-selenium), served from 127.0.0.1, against the native programs of the same
build: for the bundled voice files and a table of generated and broken ones, on every
PC, the page's listing is byte for byte build/tapescan's standard output (the rows, the
unhandled-error report, the exit status) and the WAV its link downloads is
build/tapescan-wav's file (the header byte for byte; the samples at most 1 LSB apart,
where the math libraries round libsoxr's filter design differently, and counted);
a broken file shows its report and, beside it, the program's plain line on why; play starts an AudioContext that
plays, follows the position and the row; a file dropped on the page is listed; keys
work; the page fits a phone's width; and it works again offline once loaded. It takes
a picture of the page playing the tour (--shot).

    /usr/bin/python3 web/test_page.py --programs build --site build-web/site --shot out.png
    ... --bench FILE.voc   also times the page's render of FILE (median of 5)
"""
import argparse
import base64
import concurrent.futures
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from test_long_renders import check_long_renders

MODELS = ["fast", "xt", "at"]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
from voice_file import block, header  # noqa: E402
SAMPLES = os.path.realpath(os.path.join(HERE, "..", "samples"))


# --- voice files -------------------------------------------------------------------

def voc(*blocks, offset=26, version=0x010A, check=None):
    if check is None:  # each byte of the version taken from 0x1233's
        check = ((0x12 - (version >> 8)) & 0xFF) << 8 | ((0x33 - version) & 0xFF)
    return header(offset, version, check) + b"".join(blocks)


def tone(n, period=23, level=90):
    return bytes(max(0, min(255, int(128 + level * math.sin(2 * math.pi * i / period)))) for i in range(n))


def voice(tc, data, pack=0):
    return block(1, bytes([tc, pack]) + data)


END = b"\0"
CASES = [
    # name, tapescan's exit status, the file's bytes
    ("8 kHz tone", 0, voc(voice(131, tone(3000)), END)),
    ("22 kHz tone", 0, voc(voice(211, tone(4000, 17)), END)),
    ("a block past 20000 samples", 0, voc(voice(211, tone(45000, 31)), END)),
    ("packings and a continuation", 0, voc(voice(156, tone(1500), pack=1), block(2, tone(800)),
                                            voice(156, tone(900), pack=2), voice(156, tone(700), pack=3), END)),
    ("silence, marker, text, repeat", 0, voc(block(3, struct.pack("<HB", 999, 156)), block(4, struct.pack("<H", 42)),
                                             block(5, b"side A\0"), block(6, struct.pack("<H", 3)),
                                             voice(165, tone(1200)), block(7, b""), END)),
    ("an empty voice block", 0, voc(voice(165, b""), END)),
    ("no terminator", 5, voc(block(4, struct.pack("<H", 7)), voice(165, tone(600)))),
    ("a block cut short", 5, voc(voice(165, tone(600)), END)[:-300]),
    ("not a voice file", 5, b"just some text, not a voice file\n"),
    ("an empty file", 5, b""),
    ("a bad check word", 5, voc(voice(165, tone(600)), END, check=0x1111)),
    ("a block of kind 9", 5, voc(block(4, struct.pack("<H", 1)), block(9, bytes(12) + tone(200)), END)),
    ("packing code 7", 5, voc(voice(165, tone(300), pack=7), END)),
    ("a data offset below 26", 5, voc(voice(165, tone(300)), END, offset=20)),
    ("a text of every byte but 0", 0, voc(block(5, bytes(range(1, 256)) + b"\0"), voice(165, tone(300)), END)),
    ("a marker alone", 0, voc(block(4, struct.pack("<H", 3)), END)),
]

# Code page 437, the DOS screen's characters: the glyphs of 0x01-0x1F and 0x7F, and
# Python's own table for 0x80-0xFF.
LOW_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def cp437(text):
    return "".join(LOW_GLYPHS[b] if b < 0x20 else "⌂" if b == 0x7F else chr(b) if b < 0x80 else bytes([b]).decode("cp437")
                   for b in text.encode("latin-1"))


# --- the native programs -----------------------------------------------------------

def native(programs, path, model, scratch):
    """build/tapescan's standard output and status, and build/tapescan-wav's file."""
    env = dict(os.environ, TAPESCAN_PC=model, XDG_RUNTIME_DIR="/nonexistent", SDL_AUDIODRIVER="pulseaudio",
               PULSE_SERVER="")
    lister = subprocess.run([os.path.join(programs, "tapescan"), path], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    out = os.path.join(scratch, f"{os.path.basename(path)}.{model}.wav")
    render = subprocess.run([os.path.join(programs, "tapescan-wav"), path, out], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    wav = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            wav = f.read()
    lines = lister.stderr.decode("utf-8", "replace").replace(path, os.path.basename(path)).strip().split("\n")
    return {"stdout": lister.stdout, "status": lister.returncode, "why": lines[-1], "wav_stdout": render.stdout,
            "wav_status": render.returncode, "wav": wav}


def data_start(wav):
    """Where the samples of a RIFF/WAVE file begin (after the data chunk's header)."""
    at = 12
    while at + 8 <= len(wav):
        kind, size = wav[at:at + 4], struct.unpack("<I", wav[at + 4:at + 8])[0]
        if kind == b"data":
            return at + 8
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


# --- the page ----------------------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """python3 -m http.server on 127.0.0.1, ended by its process id; its log of requests in
    the file `log`."""

    def __init__(self, site, log=os.devnull):
        self.port = free_port()
        self.site = site
        self.log = log
        with open(log, "wb") as errors:
            self.process = subprocess.Popen([sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
                                             "--directory", site], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=errors)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("the page's server did not start")

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


    def served(self):
        """The bytes of the files sent whole so far (the log's requests answered 200)."""
        total = 0
        with open(self.log, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.split('"')
                if len(parts) >= 3 and parts[2].split()[:1] == ["200"]:
                    path = parts[1].split()[1].split("?")[0].lstrip("/") or "index.html"
                    total += os.path.getsize(os.path.join(self.site, path))
        return total


def browser(downloads):
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless=new", "--disable-gpu", "--autoplay-policy=no-user-gesture-required",
                "--window-size=1280,1000", "--disable-dev-shm-usage", "--no-first-run"]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False,
                                              "profile.default_content_setting_values.automatic_downloads": 1})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def wait(driver, condition, what, seconds=60):
    try:
        return WebDriverWait(driver, seconds, poll_frequency=0.02).until(lambda d: d.execute_script(condition))
    except TimeoutException:
        raise AssertionError(f"timed out waiting for {what}")


def runs(driver):
    return int(driver.execute_script("return document.body.dataset.runs || '0'"))


FETCH_DOWNLOAD = """
const done = arguments[arguments.length - 1];
const link = document.getElementById(arguments.length > 1 ? arguments[0] : 'download');
if (!link.getAttribute('href')) { done(null); return; }
fetch(link.href).then((r) => r.arrayBuffer()).then((b) => {
  const u = new Uint8Array(b); let s = '';
  for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode.apply(null, u.subarray(i, i + 8192));
  done(btoa(s));
});
"""

PAGE_STATE = """
// The listing selected whole and copied: what the copy puts on the clipboard.
const list = document.getElementById('listing');
const range = document.createRange();
range.selectNodeContents(list);
document.getSelection().removeAllRanges();
document.getSelection().addRange(range);
const data = new DataTransfer();
document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
document.getSelection().removeAllRanges();
return {
  rows: [...list.querySelectorAll('li')].map((li) => li.textContent),
  copied: data.getData('text/plain'),
  line: document.getElementById('status').textContent,
  report: document.getElementById('failure').hidden ? null : document.getElementById('report').textContent,
  explanation: document.getElementById('explanation').textContent,
  status: document.body.dataset.status,
};
"""


def open_file(driver, path):
    before = runs(driver)
    driver.execute_script("document.getElementById('file').value = ''")  # the same file again is a new choice
    driver.find_element(By.ID, "file").send_keys(path)
    wait(driver, f"return Number(document.body.dataset.runs || 0) > {before}", f"the page to list {path}")
    state = driver.execute_script(PAGE_STATE)
    b64 = driver.execute_async_script(FETCH_DOWNLOAD)
    state["wav"] = None if b64 is None else base64.b64decode(b64)
    return state


# --- the checks --------------------------------------------------------------------

class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = []
        self.largest = (0, 0, 0, "")  # LSB, samples that differ, samples compared, where

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print(f"FAIL: {what}", flush=True)
        return ok


def expected_rows(stdout, status):
    """What comes before the first CR LF, the lines after it (the line end written for the
    terminator starts none), and the unhandled-error report."""
    text = stdout.decode("latin-1")
    report = ""
    if status == 5 and "** Unhandled" in text:
        at = text.rindex("** Unhandled")
        text, report = text[:at], text[at:]
    parts = text.split("\r\n")
    if len(parts) > 1 and parts[-1] == "" and not report:
        parts.pop()
    return parts[0], parts[1:], report


def compare(checks, name, model, page, ref):
    label = f"{name} on {model}"
    head, rows, report = expected_rows(ref["stdout"], ref["status"])
    checks.check(head == "", f"{label}: tapescan's output starts with CR LF")
    shown = [cp437(row) for row in rows]
    checks.check(page["rows"] == shown, f"{label}: the listing's rows are tapescan's lines, shown in code page 437\n"
                                        f"  page {page['rows'][:12]}\n  tapescan {shown[:12]}")
    copied = (page["copied"] or "") + (page["report"] or "")
    checks.check(copied.encode("latin-1") == ref["stdout"], f"{label}: the listing copied, and the report, are tapescan's "
                                                            f"standard output byte for byte\n  page {copied[:200]!r}\n"
                                                            f"  tapescan {ref['stdout'][:200]!r}")
    count = f"{len(rows)} line{'' if len(rows) == 1 else 's'},"
    checks.check(count in page["line"], f"{label}: the status counts the lines ({count!r} in {page['line']!r})")
    checks.check(page["status"] == str(ref["status"]), f"{label}: status {page['status']}, tapescan's {ref['status']}")
    checks.check(ref["wav_stdout"] == ref["stdout"] and ref["wav_status"] == ref["status"],
                 f"{label}: tapescan-wav lists as tapescan does")
    if ref["status"] == 5:
        checks.check(page["report"] == report, f"{label}: the report is shown exactly\n  page {page['report']!r}\n  "
                                               f"tapescan {report!r}")
        checks.check(page["explanation"] == ref["why"] and ref["why"].startswith("tapescan: "),
                     f"{label}: beside it, tapescan's plain line on why\n  page {page['explanation']!r}\n  "
                     f"tapescan {ref['why']!r}")
    else:
        checks.check(page["report"] is None, f"{label}: no report shown for a complete listing")
    if ref["wav"] is None or page["wav"] is None:
        checks.check(ref["wav"] is None and page["wav"] is None,
                     f"{label}: a WAV to download exactly when tapescan-wav leaves one "
                     f"(page {page['wav'] is not None}, tapescan-wav {ref['wav'] is not None}; the page's sink, "
                     f"web/page_sink.cpp, hands a render over as tapescan-wav's sink leaves a file)")
        return
    a, b = page["wav"], ref["wav"]
    start = data_start(b)
    checks.check(len(a) == len(b) and a[:start] == b[:start],
                 f"{label}: the WAV's header and length are tapescan-wav's ({len(a)} and {len(b)} bytes; "
                 f"web/page_sink.cpp's wav_header() writes the header the sound-file sink writes)\n"
                 f"  page     {a[:start].hex() if len(a) >= start else a.hex()}\n  tapescan {b[:start].hex()}")
    if len(a) != len(b):
        return
    if a == b:
        checks.check(True, "")
        return
    pa = struct.unpack(f"<{(len(a) - start) // 2}h", a[start:start + (len(a) - start) // 2 * 2])
    pb = struct.unpack(f"<{(len(b) - start) // 2}h", b[start:start + (len(b) - start) // 2 * 2])
    diffs = [abs(x - y) for x, y in zip(pa, pb) if x != y]
    largest = max(diffs)
    checks.check(largest <= 1, f"{label}: the samples are tapescan-wav's within 1 LSB (largest {largest})")
    if largest > checks.largest[0] or (largest == checks.largest[0] and len(diffs) > checks.largest[1]):
        checks.largest = (largest, len(diffs), len(pa), label)


def behaviour(checks, driver, site_url, tour, demo, shot):
    """Play, follow, keys, drop, the phone's width, offline."""
    driver.get(site_url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
    driver.find_element(By.CSS_SELECTOR, "button.sample[data-sample='tour.voc']").click()
    wait(driver, "return document.body.dataset.runs === '1'", "the tour to be listed")
    # The link downloads the render: the file the browser saves is the bytes it offers.
    downloads = driver.downloads
    driver.find_element(By.ID, "download").click()
    saved = os.path.join(downloads, "tour.wav")
    for _ in range(200):
        if os.path.exists(saved) and not os.path.exists(saved + ".crdownload"):
            break
        time.sleep(0.05)
    offered = base64.b64decode(driver.execute_async_script(FETCH_DOWNLOAD))
    checks.check(os.path.exists(saved) and open(saved, "rb").read() == offered,
                 "the Download WAV link saves the render's bytes as tour.wav")
    # Play: an AudioContext that runs, the position moving on, the row followed.
    driver.find_element(By.ID, "play").click()
    wait(driver, "return document.body.dataset.playing === 'yes' && state.audio && state.audio.state === 'running'",
         "the AudioContext to run", 20)
    wait(driver, "return Number(document.body.dataset.position || 0) > 48000 * 1.2", "the sound to play 1.2 s", 20)
    playing = driver.execute_script("""
      const li = document.querySelector('#listing li.playing');
      return { row: li ? Number(li.dataset.row) : -1, text: li ? li.textContent : '',
               time: state.audio.currentTime, position: Number(document.body.dataset.position) };""")
    checks.check(playing["row"] in (1, 2) and playing["text"].startswith("sound"),
                 f"the row being played is the tour's speech, a sound line ({playing})")
    if shot:
        os.makedirs(os.path.dirname(os.path.abspath(shot)), exist_ok=True)
        driver.set_window_size(1100, 900)
        time.sleep(0.3)
        driver.save_screenshot(shot)
    later = driver.execute_script("return state.audio.currentTime")
    checks.check(later > playing["time"], "the AudioContext's clock moves on while the tour plays")
    # k stops and plays again.
    press = lambda key: ActionChains(driver).send_keys(key).perform()
    press("k")
    wait(driver, "return document.body.dataset.playing === 'no'", "k to stop the sound", 5)
    checks.check(driver.execute_script("return document.querySelector('#listing li.playing') === null"),
                 "stopping clears the row being played")
    press("k")
    wait(driver, "return document.body.dataset.playing === 'yes'", "k to play again", 5)
    press("k")
    # A click on the waveform plays from there: past the middle, the tour's tune. (The
    # position that the last play left is cleared first: it is not the click's.)
    wait(driver, "return document.body.dataset.playing === 'no'", "k to stop the sound again", 5)
    driver.execute_script("delete document.body.dataset.position")
    box = driver.execute_script("const r = document.getElementById('wave').getBoundingClientRect();"
                                "return [r.left, r.top, r.width, r.height];")
    click = ActionBuilder(driver)
    click.pointer_action.move_to_location(int(box[0] + box[2] * 0.8), int(box[1] + box[3] / 2)).click()
    click.perform()
    wait(driver, "return document.body.dataset.playing === 'yes' && Number(document.body.dataset.position) > 0",
         "a click on the waveform to play", 5)
    row = driver.execute_script("return Number(document.body.dataset.position) / renderLength()")
    checks.check(0.7 < row < 0.95, f"a click at 80% of the waveform plays from there ({row:.2f})")
    press("k")
    # Tab reaches every control.
    driver.execute_script("document.activeElement.blur()")
    focused = []
    for _ in range(8):
        press(Keys.TAB)
        focused.append(driver.execute_script("return document.activeElement.id || document.activeElement.dataset.sample || ''"))
    checks.check({"file", "tour.voc", "demo.voc", "model", "play", "download"} <= set(focused),
                 f"Tab reaches the picker, the bundled files, the PC, play and download ({focused})")
    # The PC chosen with the keyboard lists the file again on that PC.
    before = runs(driver)
    Select(driver.find_element(By.ID, "model")).select_by_value("xt")
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the tour on the xt")
    checks.check("xt PC" in driver.find_element(By.ID, "status").text, "choosing the xt lists the file on the xt")
    # A file dropped on the page is listed.
    before = runs(driver)
    driver.execute_script("""
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'dropped.voc'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));
    """, base64.b64encode(demo).decode())
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the dropped file to be listed")
    rows = driver.execute_script("return [...document.querySelectorAll('#listing li')].map((li) => li.textContent)")
    checks.check(len(rows) == 10 and rows[0].startswith("tapescan demo") and "dropped.voc" in driver.find_element(By.ID, "status").text,
                 f"a dropped file is listed ({len(rows)} rows)")
    # A phone's width: nothing wider than the screen but the listing's own scroll, and
    # an error report wrapped, not cut off.
    driver.set_window_size(390, 844)
    time.sleep(0.3)
    wide = driver.execute_script("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
    checks.check(wide <= 0, f"the page fits a phone's width ({wide} px too wide)")
    drop_file(driver, voc(block(4, struct.pack("<H", 7)), voice(165, tone(600))), "no terminator.voc")
    hidden = driver.execute_script("const r = document.getElementById('report'); return r.scrollWidth - r.clientWidth")
    checks.check(hidden <= 0, f"on a phone the error report is wrapped, none of it out of sight ({hidden} px)")
    driver.set_window_size(1280, 1000)


def drop_file(driver, data, name):
    """Drops a file of these bytes on the page and waits for its listing."""
    before = runs(driver)
    driver.execute_script("""
      const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], arguments[1]));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));
    """, base64.b64encode(data).decode(), name)
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", f"{name} to be listed")


WAVE_PIXELS = """
const c = document.getElementById('wave'), g = c.getContext('2d');
const d = g.getImageData(0, 0, c.width, c.height).data;
let columns = 0, painted = 0;
for (let x = 0; x < c.width; ++x) {
  let wave = false;
  for (let y = 0; y < c.height; ++y) {
    const i = 4 * (y * c.width + x);
    if (d[i + 3]) ++painted;
    if (d[i + 3] && d[i + 2] - d[i] > 60) wave = true;
  }
  if (wave) ++columns;
}
return { width: c.width, columns, painted, samples: renderLength() };
"""

LISTED = "return state.rows.map((r) => r.text)"
SHOWN = "return [...document.querySelectorAll('#listing li')].map((li) => li.textContent)"

# Copies from (row, offset) to (row, offset) of the listing's shown text.
COPY_PART = """
const [r0, o0, r1, o1] = arguments;
const items = document.querySelectorAll('#listing li');
const range = document.createRange();
range.setStart(items[r0].firstChild, o0);
range.setEnd(items[r1].firstChild, o1);
document.getSelection().removeAllRanges();
document.getSelection().addRange(range);
const data = new DataTransfer();
document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
document.getSelection().removeAllRanges();
return data.getData('text/plain');
"""


def screen(checks, driver):
    """Code page 437 and the raw bytes, copying a part of the listing, and the waveform of a
    very short render and of none."""
    text = bytes(range(1, 256)).decode("latin-1")
    drop_file(driver, voc(block(5, text.encode("latin-1") + b"\0"), voice(165, tone(300)), END), "bytes.voc")
    listed = driver.execute_script(LISTED)
    checks.check(driver.execute_script(SHOWN)[0][:255] == cp437(text), "a text line is shown in code page 437")
    driver.find_element(By.ID, "raw").click()
    checks.check(driver.execute_script(SHOWN) == listed and listed[0][:255] == text,
                 "pressed, Raw bytes shows each byte as the character of its code")
    part = driver.execute_script(COPY_PART, 0, 250, 1, 5)
    checks.check(part == listed[0][250:] + "\r\n" + listed[1][:5],
                 f"a part of the listing copies as the program's bytes, with its CR LF ({part[-12:]!r})")
    driver.find_element(By.ID, "raw").click()
    again = driver.execute_script(COPY_PART, 0, 250, 1, 5)
    checks.check(again == part and driver.execute_script(SHOWN)[0][:255] == cp437(text),
                 "back in code page 437, the same part copies as the same bytes")
    drop_file(driver, voc(voice(165, b""), END), "short.voc")  # 0.02 s: the cone's ring-out
    wave = driver.execute_script(WAVE_PIXELS)
    checks.check(wave["samples"] < wave["width"] and wave["columns"] == wave["width"],
                 f"a render shorter than the waveform is wide is drawn in every column, not dashed ({wave})")
    drop_file(driver, b"not a voice file\n", "text.voc")
    wave = driver.execute_script(WAVE_PIXELS)
    checks.check(wave["samples"] == 0 and wave["painted"] > 0, f"a file with no sound says so on the waveform ({wave})")


# Sound files made at test time, each opened in the page at a rate: the voice file made of
# it is what build/tapescan and build/tapescan-wav are given.
SOUNDS = [
    # what, file, its seconds, the command that makes it, the rate asked, the rate held
    ("a stereo WAV from sox", "chord.wav", 1.5, "sox -n -r 44100 -c 2 -b 16 {out} synth 1.5 sine 440 sine 660 fade 0.1 1.5 0.3",
     11025, 10989),
    ("an Ogg from sox", "sweep.ogg", 1.2, "sox -n -r 48000 -c 1 {out} synth 1.2 sine 300-2000 vol 0.7", 8000, 8000),
    ("an MP3 from ffmpeg", "tone.mp3", 1.3, "ffmpeg -loglevel error -f lavfi -i sine=frequency=523:duration=1.3:sample_rate=44100 "
     "-ac 2 -c:a libmp3lame -q:a 4 {out}", 22050, 22222),
    ("a FLAC from sox", "noise.flac", 0.8, "sox -n -r 32000 -c 1 -b 24 {out} synth 0.8 pinknoise vol 0.5", 11025, 10989),
]


def sounds(checks, driver, url, programs, scratch):
    """Each sound opens as the voice file made of it: listed, rendered and offered as
    build/tapescan and build/tapescan-wav list and render that file, which is offered for
    download; then the A/B switch keeps the position from the render to the original and back."""
    driver.get(url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
    for what, name, seconds, command, asked, held in SOUNDS:
        path = os.path.join(scratch, name)
        subprocess.run([path if part == "{out}" else part for part in command.split()], check=True, timeout=60)
        before = runs(driver)
        Select(driver.find_element(By.ID, "rate")).select_by_value(str(asked))
        if driver.execute_script("return ['decoding', 'running'].includes(document.body.dataset.state)"):
            # the sound before, made again at the new rate: its render ends first
            wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the sound before at the new rate")
        page = open_file(driver, path)
        b64 = driver.execute_async_script(FETCH_DOWNLOAD, "voc-download")
        if not checks.check(b64 is not None, f"{what}: the voice file made of it is offered for download"):
            continue
        made = os.path.join(scratch, name.rsplit(".", 1)[0] + ".voc")
        with open(made, "wb") as f:
            f.write(base64.b64decode(b64))
        ref = native(programs, made, "fast", scratch)
        checks.check(ref["status"] == 0, f"{what}: build/tapescan lists the made voice file with status 0 ({ref['status']})")
        compare(checks, what, "fast", page, ref)
        _, rows, _ = expected_rows(ref["stdout"], ref["status"])
        counts = [int(r.split("@")[0].split()[1]) for r in rows]
        checks.check(all(r.endswith(f"@ {held} UNPACKED") for r in rows) and abs(sum(counts) - seconds * held) <= held * 0.06,
                     f"{what}: the sound at the {held} held for {asked}, as long as it is ({sum(counts)} samples for "
                     f"{seconds:.2f} s; {rows[:2]})")
        line = page["line"]
        checks.check(f"made from {name}" in line and driver.execute_script(
            "return document.getElementById('voc-download').download") == os.path.basename(made),
                     f"{what}: the status says what the voice file was made of ({line!r})")
    # Another rate with the last sound open: the sound is made again at that rate.
    before = runs(driver)
    Select(driver.find_element(By.ID, "rate")).select_by_value("22050")
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the sound made again at 22050")
    rows = driver.execute_script(LISTED)
    checks.check(rows and all(r.endswith("@ 22222 UNPACKED") for r in rows) and "at 22222 samples a second" in
                 driver.find_element(By.ID, "status").text, f"a new rate makes the open sound again at it ({rows[:2]})")
    ab_switch(checks, driver)
    # From the keyboard: Space and Enter on Download .voc and on the switch.
    driver.execute_script("document.getElementById('voc-download').focus()")
    for key in (Keys.SPACE, Keys.ENTER):
        checks.check(saved_by(driver, key) == {SOUNDS[-1][1].rsplit(".", 1)[0] + ".voc"},
                     f"{key!r} on Download .voc saves the voice file")
    press(driver, Keys.TAB)
    for key, pressed in ((Keys.SPACE, "true"), (Keys.ENTER, "false")):
        press(driver, key)
        checks.check(driver.execute_script("return [document.activeElement.id, document.getElementById('ab')"
                                           ".getAttribute('aria-pressed')]") == ["ab", pressed],
                     f"{key!r} on the switch after Tab sets it to {pressed}")
    # A file that is no voice file and that the browser cannot decode goes to the lister,
    # which says what it is; a sound file that the browser cannot decode is said to be one.
    drop_file(driver, b"some notes, not a sound\n", "notes.txt")
    page = driver.execute_script(PAGE_STATE)
    checks.check(page["status"] == "5" and "not a voice file" in page["explanation"],
                 f"a text file goes to the lister, which says it is not a voice file ({page['explanation']!r})")
    driver.execute_script("""
      const data = new DataTransfer();
      data.items.add(new File([new TextEncoder().encode('RIFF\\x24\\0\\0\\0WAVEfmt and then nothing a WAV holds')], 'damaged.wav'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true }));""")
    wait(driver, "return document.body.dataset.state === 'undecoded'", "the damaged WAV to be refused", 20)
    page = driver.execute_script(PAGE_STATE)
    checks.check("could not decode damaged.wav" in page["line"] and page["rows"] == [] and page["report"] is None,
                 f"a damaged WAV is said to be one, and nothing of the file before stays listed ({page['line']!r})")


def ab_switch(checks, driver):
    """While the render of a made file plays, the switch goes on with the original from the
    same moment of the sound, and back."""
    driver.find_element(By.ID, "play").click()
    wait(driver, "return document.body.dataset.playing === 'yes' && Number(document.body.dataset.position) > 48000 * 0.4",
         "the made file's render to play 0.4 s", 20)
    press(driver, "a")
    wait(driver, "return document.body.dataset.playing === 'original' && Number(document.body.dataset.original) > 0",
         "a to play the original", 20)
    at = driver.execute_script("""
      const render = Number(document.body.dataset.position) / 48000;
      return { render, original: Number(document.body.dataset.original) };""")
    checks.check(abs(at["original"] - at["render"]) < 0.25,
                 f"the switch goes on with the original from where the render was ({at})")
    time.sleep(0.3)
    t = driver.execute_script("delete document.body.dataset.position; return Number(document.body.dataset.original)")
    press(driver, "a")
    wait(driver, "return document.body.dataset.playing === 'yes'", "a to go back to the PC speaker", 20)
    wait(driver, "return Number(document.body.dataset.position) > 0", "the render to play again", 20)
    back = driver.execute_script("return Number(document.body.dataset.position) / 48000")
    checks.check(back >= t - 0.05 and back - t < 0.35, f"back on the PC speaker, from where the original was ({t:.2f} s, "
                                                      f"{back:.2f} s)")
    driver.find_element(By.ID, "play").click()


def press(driver, key):
    ActionChains(driver).send_keys(key).perform()


def saved_files(driver):
    """The saved files and when each was written (the browser writes a file of the same name
    over the one before)."""
    return {(f, os.stat(os.path.join(driver.downloads, f)).st_mtime_ns) for f in os.listdir(driver.downloads)
            if not f.endswith(".crdownload")}


def saved_by(driver, key):
    """The names of the files that pressing `key` saves (within 5 s)."""
    files = saved_files(driver)
    press(driver, key)
    for _ in range(100):
        if saved_files(driver) - files:
            break
        time.sleep(0.05)
    return {f for f, _ in saved_files(driver) - files}


def keyboard(checks, driver, path):
    """After a file is opened with the file button (the focus stays on its input): k and o,
    the picker's focus ring, and Tab, Space and Enter on every control."""
    # The picker's focus ring, on the file button, while its input has the keyboard's focus.
    driver.execute_script("document.querySelector('button.sample').focus()")
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    ring = driver.execute_script("return [document.activeElement.id,"
                                 " getComputedStyle(document.querySelector('label[for=file]')).outlineStyle]")
    checks.check(ring == ["file", "solid"], f"Tab to the file input rings the file button ({ring})")
    # A click on the file button puts the focus on its input, which keeps it once a file is chosen.
    before = runs(driver)
    driver.execute_script("document.getElementById('file').value = ''; document.getElementById('file').focus()")
    driver.find_element(By.ID, "file").send_keys(path)
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the file button's file to be listed")
    checks.check(driver.execute_script("return document.activeElement.id") == "file", "the focus is on the file input")
    press(driver, "k")
    wait(driver, "return document.body.dataset.playing === 'yes'", "k to play after the file button", 5)
    press(driver, "k")
    wait(driver, "return document.body.dataset.playing === 'no'", "k to stop after the file button", 5)
    driver.execute_script("window.chosen = 0; document.getElementById('file').addEventListener('click', (e) => {"
                          " ++window.chosen; e.preventDefault(); })")
    press(driver, "o")
    checks.check(driver.execute_script("return window.chosen") == 1, "o opens the file chooser after the file button")
    # Each control the Tab key reaches after the file input, with what Space and Enter do.
    count = lambda: f"Number(document.body.dataset.runs) > {runs(driver)}"
    controls = [
        ("tour.voc", lambda: (count(), "the tour to be listed")),
        ("demo.voc", lambda: (count(), "the demo to be listed")),
        ("play", lambda: ("document.body.dataset.playing === '" + ("no" if driver.execute_script(
            "return document.body.dataset.playing") == "yes" else "yes") + "'", "play to change")),
        ("download", None),
        ("raw", lambda: ("document.getElementById('raw').getAttribute('aria-pressed') === '" + (
            "false" if driver.execute_script("return document.getElementById('raw').getAttribute('aria-pressed')")
            == "true" else "true") + "'", "Raw bytes to change")),
    ]
    focused = "return document.activeElement.id || document.activeElement.dataset.sample || ''"
    press(driver, Keys.TAB)
    for name, expect in controls:
        while driver.execute_script(focused) in ("model", "rate"):  # the lists: below
            press(driver, Keys.TAB)
        at = driver.execute_script(focused)
        if not checks.check(at == name, f"Tab reaches {name} (at {at!r})"):
            break
        for key in (Keys.SPACE, Keys.ENTER):
            if name == "download":
                checks.check(len(saved_by(driver, key)) == 1, f"{key!r} on Download WAV saves the render")
                continue
            condition, what = expect()
            press(driver, key)
            wait(driver, f"return {condition}", f"{what} on {key!r}", 20)
        press(driver, Keys.TAB)
    if driver.execute_script("return document.body.dataset.playing") == "yes":
        driver.find_element(By.ID, "play").click()
    # The PC's list: Space opens it, an arrow and Enter choose the next PC, which lists again.
    driver.find_element(By.ID, "model").send_keys("")  # focus
    before = runs(driver)
    value = driver.execute_script("return document.getElementById('model').value")
    for key in (Keys.SPACE, Keys.ARROW_DOWN, Keys.ENTER):
        press(driver, key)
    wait(driver, f"return Number(document.body.dataset.runs) > {before}", "the next PC chosen with the keys", 20)
    checks.check(driver.execute_script("return document.getElementById('model').value") != value,
                 "Space, an arrow and Enter on the PC's list choose another PC")
    # The rate's list the same way (a voice file is open: nothing is made of it).
    driver.execute_script("document.getElementById('rate').focus()")
    value = driver.execute_script("return document.getElementById('rate').value")
    for key in (Keys.SPACE, Keys.ARROW_DOWN, Keys.ENTER):
        press(driver, key)
    checks.check(driver.execute_script("return [document.activeElement.id, document.getElementById('rate').value]")
                 == ["rate", "22050" if value == "11025" else value],
                 f"Space, an arrow and Enter on the rate's list choose the next rate (from {value})")
    Select(driver.find_element(By.ID, "rate")).select_by_value("11025")


def sizes(checks, site, scratch):
    """What a first visit loads to list, render and play a file (the offline cache kept
    from fetching: its script not on the server), and what it loads with the offline cache (the
    README's figures): the bytes of the files that the page's own server sent whole, each
    in a browser of its own with nothing kept from before."""
    loads = []
    bare = os.path.join(scratch, "site-without-offline-cache")
    shutil.copytree(site, bare, ignore=shutil.ignore_patterns("offline.js"))
    for cache in (False, True):
        server = Server(site if cache else bare, os.path.join(scratch, f"sizes-{cache}.log"))
        driver = None
        try:
            driver = browser(scratch)
            driver.get(f"http://127.0.0.1:{server.port}/")
            wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
            drop_file(driver, voc(voice(165, tone(2000)), END), "sizes.voc")
            driver.find_element(By.ID, "play").click()
            wait(driver, "return document.body.dataset.playing === 'yes' && Number(document.body.dataset.position) > 0",
                 "the file to play", 20)
            held = driver.execute_async_script("""
              const done = arguments[arguments.length - 1];
              (async () => {
                if (!arguments[0]) return 0;
                await navigator.serviceWorker.ready;
                const expected = arguments[1];
                for (let i = 0; i < 250; ++i) {
                  let held = 0;
                  for (const name of await caches.keys()) held += (await (await caches.open(name)).keys()).length;
                  if (held >= expected) return held;
                  await new Promise((r) => setTimeout(r, 20));
                }
                return -1;
              })().then(done, (e) => done(String(e)));""", cache, offline_files(site))
            checks.check(held == 0 if not cache else held >= offline_files(site),
                         f"the offline cache {'holds the page' if cache else 'is kept from'} its files ({held})")
            time.sleep(0.5)  # the log's last lines
            loads.append(server.served())
        finally:
            if driver is not None:
                driver.quit()
            server.stop()
    print(f"the page loads {loads[0]:,} bytes on a first visit to list, render and play a file, {loads[1]:,} with what "
          f"the offline cache fetches", flush=True)


def offline_files(site):
    """How many files the offline cache keeps (offline.js's list)."""
    with open(os.path.join(site, "offline.js")) as f:
        return f.read().split("const FILES = [", 1)[1].split("]", 1)[0].count("'") // 2


def offline(checks, driver, server, site_url):
    """Once loaded, the page opens, lists and plays the tour with the server gone."""
    ok = driver.execute_async_script("""
      const done = arguments[arguments.length - 1];
      navigator.serviceWorker.ready.then(() => caches.open('tapescan-1')).then((c) => c.keys())
        .then((k) => done(k.length)).catch((e) => done(String(e)));""")
    checks.check(isinstance(ok, int) and ok >= 8, f"the page's files are kept for offline use ({ok})")
    server.stop()
    driver.get(site_url)
    wait(driver, "return document.body.dataset.state === 'ready'", "the page to load offline", 20)
    driver.find_element(By.CSS_SELECTOR, "button.sample[data-sample='tour.voc']").click()
    wait(driver, "return document.body.dataset.runs === '1'", "the tour to be listed offline", 20)
    rows = driver.execute_script("return [...document.querySelectorAll('#listing li')].map((li) => li.textContent)")
    checks.check(rows[:2] == ["marker= 1", "sound  20000@ 10989 UNPACKED"], "offline, the page lists the tour")
    # and plays it: the audio thread's module comes from the cache too
    driver.find_element(By.ID, "play").click()
    try:
        wait(driver, "return Number(document.body.dataset.position || 0) > 48000 * 0.5", "the tour to play offline", 20)
        checks.check(True, "")
    except AssertionError as e:
        checks.check(False, f"offline, the page plays the tour ({e}; {driver.find_element(By.ID, 'status').text!r})")


def bench(driver, path):
    times = []
    for _ in range(5):
        open_file(driver, path)
        times.append(float(driver.execute_script("return document.body.dataset.renderMs")))
    times.sort()
    print(f"page render of {os.path.basename(path)}: median {times[2]:.0f} ms (runs {', '.join(f'{t:.0f}' for t in times)})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--programs", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--shot")
    parser.add_argument("--bench")
    args = parser.parse_args()
    programs = os.path.abspath(args.programs)
    site = os.path.abspath(args.site)
    checks = Checks()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tapescan-web-") as scratch:
        files = [("the tour", os.path.join(SAMPLES, "tour.voc")), ("the demo", os.path.join(SAMPLES, "demo.voc"))]
        expected = {}
        for i, (name, status, data) in enumerate(CASES):
            path = os.path.join(scratch, f"case{i:02}.voc")
            with open(path, "wb") as f:
                f.write(data)
            files.append((name, path))
            expected[path] = status
        with concurrent.futures.ThreadPoolExecutor(max_workers=12) as pool:
            refs = {(path, model): pool.submit(native, programs, path, model, scratch)
                    for _, path in files for model in MODELS}
            refs = {key: future.result() for key, future in refs.items()}
        for (path, model), ref in refs.items():
            if path in expected:  # the table's files are what their names say
                checks.check(ref["status"] == expected[path],
                             f"{os.path.basename(path)} on {model}: tapescan's status {ref['status']}, the table's {expected[path]}")
        downloads = os.path.join(scratch, "downloads")
        os.makedirs(downloads)
        server = Server(site, os.path.join(scratch, "server.log"))
        driver = None
        try:
            driver = browser(downloads)
            driver.downloads = downloads
            url = f"http://127.0.0.1:{server.port}/"
            for model in MODELS:
                driver.get(url)
                wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
                Select(driver.find_element(By.ID, "model")).select_by_value(model)
                for name, path in files:
                    compare(checks, name, model, open_file(driver, path), refs[(path, model)])
            with open(os.path.join(SAMPLES, "tour.voc"), "rb") as f:
                tour = f.read()
            with open(os.path.join(SAMPLES, "demo.voc"), "rb") as f:
                demo = f.read()
            behaviour(checks, driver, url, tour, demo, args.shot)
            screen(checks, driver)
            keyboard(checks, driver, os.path.join(SAMPLES, "tour.voc"))
            sounds(checks, driver, url, programs, scratch)
            check_long_renders(checks, driver, url, scratch, programs, data_start, wait, downloads)
            if args.bench:
                driver.get(url)
                wait(driver, "return document.body.dataset.state === 'ready'", "the page to load")
                bench(driver, os.path.abspath(args.bench))
            offline(checks, driver, server, url)
            sizes(checks, site, scratch)
        except Exception as e:  # a browser or page failure is a failed test, with its reason
            checks.check(False, f"the browser test stopped: {type(e).__name__}: {str(e).splitlines()[0] if str(e) else e!r}")
        finally:
            if driver is not None:
                driver.quit()
            server.stop()
    if checks.largest[0]:
        lsb, count, total, label = checks.largest
        print(f"largest sample difference from tapescan-wav: {lsb} LSB, in {count} of {total} samples ({label}); "
              f"libsoxr takes the same engine in both builds (cr32s), and the math library (musl's in wasm, glibc's "
              f"natively) rounds its filter design in the last place differently")
    print(f"page checks: {len(files)} voice files on {len(MODELS)} PCs, {time.monotonic() - started:.1f} s")
    print(f"{checks.passed} passed, {len(checks.failed)} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
