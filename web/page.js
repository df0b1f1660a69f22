// The page around the lister's wasm build (tapescan.js, tapescan.wasm): it runs the
// program on a voice file and a PC, shows the listing and the render, plays it and
// offers the render as a WAV file. Each run gets a new instance of the program, as a
// new process would: the compiled module is kept, the program's memory is not.
'use strict';

const RATE = 48000;  // the render's samples per second (platform::kSinkRate)
// A server that does not say application/wasm gets the module compiled from its bytes.
const compiled = WebAssembly.compileStreaming(fetch('tapescan.wasm'))
  .catch(() => fetch('tapescan.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));

// Runs `tapescan FILE MODEL` on the bytes of a voice file. Returns what the program
// wrote on standard output (bytes) and on standard error (text, the file named as
// the person who opened it knows it), its exit status (or the
// JavaScript error that stopped it), the render (the WAV file's bytes and its header's
// length) and, for every CR that the listing wrote, where the machine was in its sound.
async function runTapescan(voice, model, name) {
  const module = await compiled;
  const out = [], err = [], marks = new Map();
  let render = null, program = null;
  program = await createTapescan({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
    preRun: [(m) => m.FS.init(null, (byte) => {
      if (byte === 13) marks.set(out.length, m._page_now_samples());
      out.push(byte);
    }, (byte) => err.push(byte))],
    renderDone(bytes, header) { render = { bytes, header }; },
    print() {}, printErr() {},
  });
  // The file under its own name, in a folder of its own (a name such as "--help" stays
  // a file's name).
  const path = '/voice/' + (name || 'file.voc');
  program.FS.mkdir('/voice');
  program.FS.writeFile(path, voice);
  let status = null, crash = null;
  const start = performance.now();
  try {
    status = program.callMain([path, model]);
  } catch (e) {
    crash = e;
  }
  const ms = performance.now() - start;
  return { stdout: Uint8Array.from(out), stderr: new TextDecoder().decode(Uint8Array.from(err)).split(path).join(name),
           status, crash, render, marks, ms };
}

// Bytes as the characters of the same codes (a listing is bytes, any of the 256).
function text(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return s;
}

// The listing and the report: every report line follows a CR LF; an unhandled-error
// report (status 5) is the last thing written, from its "** Unhandled" on. The line end
// written for the terminator ends the listing (`ended`); it starts no row of its own.
function split(result) {
  const all = text(result.stdout);
  let listing = all, report = '';
  if (result.status === 5) {
    const at = all.lastIndexOf('** Unhandled');
    if (at >= 0) { listing = all.slice(0, at); report = all.slice(at); }
  }
  const rows = [];
  let from = listing.indexOf('\r\n');
  const head = from < 0 ? listing : listing.slice(0, from);
  while (from >= 0) {
    const next = listing.indexOf('\r\n', from + 2);
    const line = next < 0 ? listing.slice(from + 2) : listing.slice(from + 2, next);
    rows.push({ text: line, at: result.marks.get(from) ?? null });
    from = next;
  }
  const ended = rows.length > 0 && rows[rows.length - 1].text === '' && !report;
  if (ended) rows.pop();
  return { head, rows, report, ended };
}

const $ = (id) => document.getElementById(id);
const state = { runs: 0, voice: null, name: '', result: null, samples: null, rows: [], ended: false, audio: null, player: null,
                url: null };

function setStatus(message) { $('status').textContent = message; }

async function openVoice(bytes, name) {
  state.voice = bytes;
  state.name = name;
  await render();
}

// Lets go of the last render: its sound, its link and its rows.
function forget() {
  stop();
  state.result = null;
  state.samples = null;
  state.rows = [];
  if (state.url) URL.revokeObjectURL(state.url);
  state.url = null;
  const link = $('download');
  link.removeAttribute('href');
  link.classList.add('disabled');
  link.setAttribute('aria-disabled', 'true');
  $('play').disabled = true;
}

async function render() {
  if (!state.voice) return;
  stop();
  const model = $('model').value;
  setStatus(`Listing ${state.name} on the ${model} PC…`);
  document.body.dataset.state = 'running';
  const result = await runTapescan(state.voice, model, state.name);
  state.result = result;
  const { rows, report, ended } = split(result);
  state.rows = rows;
  state.ended = ended;
  const wav = result.render;
  state.samples = wav ? new Int16Array(wav.bytes.buffer, wav.header, (wav.bytes.length - wav.header) >> 1) : new Int16Array(0);
  showListing(rows, report);
  showFailure(result, report);
  if (state.url) URL.revokeObjectURL(state.url);
  state.url = null;
  const link = $('download');
  if (wav) {
    state.url = URL.createObjectURL(new Blob([wav.bytes], { type: 'audio/wav' }));
    link.href = state.url;
    link.download = state.name.replace(/\.voc$/i, '') + '.wav';
    link.classList.remove('disabled');
    link.removeAttribute('aria-disabled');
  } else {
    link.removeAttribute('href');
    link.classList.add('disabled');
    link.setAttribute('aria-disabled', 'true');
  }
  $('play').disabled = state.samples.length === 0;
  drawWave();
  const seconds = (state.samples.length / RATE).toFixed(2);
  const lines = `${rows.length} line${rows.length === 1 ? '' : 's'}`;
  setStatus(`${state.name}${soundIn.madeFrom()} on the ${model} PC: ${lines}, ${seconds} s of sound, rendered in ${result.ms.toFixed(0)} ms: `
            + `${outcome(result)}.`);
  document.body.dataset.state = 'done';
  document.body.dataset.renderMs = result.ms.toFixed(1);
  document.body.dataset.status = result.crash ? 'crash' : String(result.status);
  document.body.dataset.runs = String(++state.runs);
}

// How the run ended, in plain words.
function outcome(result) {
  if (result.crash) return 'the program stopped in the page';
  if (result.status === 0) return 'the listing is complete';
  if (result.status === 5) return 'the program stopped on an error (below)';
  return 'the program refused the file (below)';
}

// A row shows the line's bytes as the DOS screen did (code page 437), or, with "Raw bytes"
// pressed, each byte as the character of the same code.
const raw = () => $('raw').getAttribute('aria-pressed') === 'true';
const shown = (row) => (raw() ? row.text : Cp437.glyphs(row.text));

function rowItem(row, i) {
  const li = document.createElement('li');
  li.textContent = shown(row);
  li.dataset.row = i;
  return li;
}

function showListing(rows, report) {
  $('name').textContent = `${state.name}, ${$('model').value} PC`;
  const list = $('listing');
  list.replaceChildren(...rows.map(rowItem));
  if (report && list.lastChild) list.lastChild.classList.add('broken');
}

$('raw').addEventListener('click', () => {
  $('raw').setAttribute('aria-pressed', String(!raw()));
  const items = $('listing').children;
  state.rows.forEach((row, i) => { if (items[i]) items[i].textContent = shown(row); });
});

// Copying from the listing gives the program's bytes, not the glyphs shown: the bytes
// between the selection's two ends, each as the character of its code, with the CR LF
// that stands before every line (and the one that ends the listing).
function listingBytes(range) {
  const items = $('listing').children;
  let first = -1, last = -1;
  for (let i = 0; i < items.length; ++i) {
    if (range.intersectsNode(items[i])) { if (first < 0) first = i; last = i; }
  }
  if (first < 0) return null;
  const offset = (li, node, at) => {  // the characters of `li` before the point (node, at)
    const before = document.createRange();
    before.selectNodeContents(li);
    const where = before.comparePoint(node, at);
    if (where !== 0) return where < 0 ? 0 : li.textContent.length;
    before.setEnd(node, at);
    return before.toString().length;
  };
  const from = offset(items[first], range.startContainer, range.startOffset);
  const to = offset(items[last], range.endContainer, range.endOffset);
  let bytes = '';
  for (let i = first; i <= last; ++i) {
    const line = state.rows[i].text;
    const start = i === first ? from : 0, end = i === last ? to : line.length;
    if (start === 0) bytes += '\r\n';
    bytes += line.slice(start, end);
  }
  if (last === state.rows.length - 1 && to === state.rows[last].text.length && state.ended) bytes += '\r\n';
  return bytes;
}

document.addEventListener('copy', (e) => {
  const selection = document.getSelection();
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
  const bytes = listingBytes(selection.getRangeAt(0));
  if (bytes === null) return;
  e.clipboardData.setData('text/plain', bytes);
  e.preventDefault();
});

// A run that did not end with status 0: the report as the program printed it, and
// the program's own plain line on standard error that says why.
function showFailure(result, report) {
  const box = $('failure');
  const why = result.stderr.trim().split('\n').pop() || '';
  if (report || result.crash || result.status !== 0) {
    $('report').textContent = report || text(result.stdout);
    $('explanation').textContent = result.crash ? `The program stopped in the page: ${result.crash}` : why;
    box.hidden = false;
  } else {
    box.hidden = true;
  }
}

// The waveform: each column's lowest and highest sample, the blocks that sound marked
// as bands, every report line as a tick with its number, and the playing position.
function drawWave(position = null) {
  const canvas = $('wave');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const s = state.samples;
  if (!s || s.length === 0) {
    if (state.result) {
      g.font = `${13 * ratio}px system-ui, sans-serif`;
      g.fillStyle = '#555';
      g.textAlign = 'center';
      g.fillText(state.rows.length ? 'No sound: nothing in this file plays.' : 'No sound.', width / 2, height / 2);
      g.textAlign = 'start';
    }
    return;
  }
  const perColumn = s.length / width;
  const x = (sample) => sample / perColumn;
  const marked = state.rows.filter((r) => r.at !== null);
  marked.forEach((row, i) => {
    const next = marked[i + 1] ? marked[i + 1].at : s.length;
    if (row.text.startsWith('sound') || row.text.startsWith('silence')) {
      g.fillStyle = row.text.startsWith('sound') ? (i % 2 ? '#e8eef7' : '#dbe6f4') : '#f3efe6';
      g.fillRect(x(row.at), 0, Math.max(1, x(next) - x(row.at)), height);
    }
  });
  const mid = height / 2, scale = height / 2 / 32768;
  g.fillStyle = '#1d5fa8';
  for (let c = 0; c < width; ++c) {
    let lo = 32767, hi = -32768;
    const start = Math.min(s.length - 1, Math.floor(c * perColumn));  // a column narrower than a sample shows the one under it
    const end = Math.min(s.length, Math.max(start + 1, Math.floor((c + 1) * perColumn)));
    for (let i = start; i < end; ++i) { const v = s[i]; if (v < lo) lo = v; if (v > hi) hi = v; }
    if (hi < lo) continue;
    g.fillRect(c, mid - hi * scale, 1, Math.max(1, (hi - lo) * scale));
  }
  g.font = `${11 * ratio}px system-ui, sans-serif`;
  g.fillStyle = '#b4521f';
  for (const row of state.rows) if (row.at !== null) g.fillRect(Math.round(x(row.at)), 0, Math.max(1, ratio), 8 * ratio);
  for (const label of WaveLabels.place(state.rows, x, width, (t) => g.measureText(t).width, 3 * ratio)) {
    g.fillText(label.label, label.x, 18 * ratio);
  }
  if (position !== null) {
    g.fillStyle = '#000';
    g.fillRect(Math.round(x(position)), 0, Math.max(1, ratio), height);
  }
}

// The row whose block sounds at `sample`: the last one that started by then.
function rowAt(sample) {
  let found = -1;
  state.rows.forEach((row, i) => { if (row.at !== null && row.at <= sample) found = i; });
  return found;
}

// Plays the render from sample `from` (its start by default).
function play(from = 0) {
  if (!state.samples || state.samples.length === 0) return;
  stop();
  const audio = state.audio || (state.audio = new AudioContext());
  const buffer = audio.createBuffer(1, state.samples.length, RATE);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < state.samples.length; ++i) data[i] = state.samples[i] / 32768;
  const source = audio.createBufferSource();
  source.buffer = buffer;
  source.connect(audio.destination);
  const at = Math.max(0, Math.min(from, state.samples.length - 1));
  const begin = audio.currentTime + 0.05 - at / RATE;  // when sample 0 would have sounded
  source.start(audio.currentTime + 0.05, at / RATE);
  source.onended = () => { if (state.player && state.player.source === source) stop(); };
  state.player = { source, begin, row: -1 };
  audio.resume();
  $('play').textContent = 'Stop';
  document.body.dataset.playing = 'yes';
  requestAnimationFrame(follow);
}

function stop() {
  const p = state.player;
  state.player = null;
  if (p) {
    try { p.source.stop(); } catch (e) { /* not started yet */ }
    p.source.disconnect();
  }
  $('play').textContent = 'Play';
  document.body.dataset.playing = 'no';
  for (const li of document.querySelectorAll('#listing li.playing')) { li.classList.remove('playing'); li.removeAttribute('aria-current'); }
  $('position').textContent = '';
  drawWave();
}

// Where the sound is, in samples of the render; and the render's length.
const playing = (p) => (state.audio.currentTime - p.begin) * RATE;
const renderLength = () => (state.samples ? state.samples.length : 0);

// Follows the playing position: the waveform's line and the row being played.
function follow() {
  const p = state.player;
  if (!p) return;
  const sample = Math.max(0, Math.min(state.samples.length, playing(p)));
  drawWave(sample);
  const row = rowAt(sample);
  if (row !== p.row) {
    const list = $('listing');
    if (p.row >= 0 && list.children[p.row]) { list.children[p.row].classList.remove('playing'); list.children[p.row].removeAttribute('aria-current'); }
    if (row >= 0 && list.children[row]) {
      list.children[row].classList.add('playing');
      list.children[row].setAttribute('aria-current', 'true');
      list.children[row].scrollIntoView({ block: 'nearest' });
    }
    p.row = row;
  }
  $('position').textContent = `${(sample / RATE).toFixed(2)} s of ${(state.samples.length / RATE).toFixed(2)} s` + (row >= 0 ? `, line ${row + 1}` : '');
  document.body.dataset.position = String(Math.round(sample));
  requestAnimationFrame(follow);
}

async function openSample(name) {
  const response = await fetch('samples/' + name);
  soundIn.forget();
  await openVoice(new Uint8Array(await response.arrayBuffer()), name);
}

// A voice file is listed as it is; any other sound is made into one first (sound_in.js).
async function openFile(file) {
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (await soundIn.open(bytes, file.name)) return;
  await openVoice(bytes, file.name);
}

$('file').addEventListener('change', (e) => openFile(e.target.files[0]));
for (const b of document.querySelectorAll('button.sample')) b.addEventListener('click', () => openSample(b.dataset.sample));
$('model').addEventListener('change', () => render());
$('play').addEventListener('click', () => soundIn.play() || (state.player ? stop() : play()));
// A click on the waveform plays from there.
$('wave').addEventListener('click', (e) => {
  if (!state.samples || state.samples.length === 0) return;
  const box = $('wave').getBoundingClientRect();
  const sample = Math.floor(((e.clientX - box.left) / box.width) * state.samples.length);
  if (!soundIn.play(sample)) play(sample);
});
const drop = $('drop');
for (const kind of ['dragenter', 'dragover']) document.addEventListener(kind, (e) => { e.preventDefault(); drop.classList.add('over'); });
document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) drop.classList.remove('over'); });
document.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  openFile(e.dataTransfer.files[0]);
});
// Space on a download link saves, as on a button.
for (const link of document.querySelectorAll('a[role=button]')) {
  link.addEventListener('keydown', (e) => {
    if (e.key === ' ' && link.getAttribute('href')) { e.preventDefault(); link.click(); }
  });
}
// The page's keys, wherever the focus is but in a field that takes typing (the file
// button's input, which keeps the focus once a file is chosen, takes none).
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || e.target.matches('input:not([type=file]), select, textarea')) return;
  if (e.key === 'k') { e.preventDefault(); if (!$('play').disabled) $('play').click(); }
  if (e.key === 'o') { e.preventDefault(); $('file').click(); }
  if (e.key === 'a') { e.preventDefault(); if (!$('ab').disabled) $('ab').click(); }
});
window.addEventListener('resize', () => drawWave());
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js').catch(() => {});
document.body.dataset.state = 'ready';
