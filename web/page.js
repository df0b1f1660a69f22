// The page around the lister's wasm build (tapescan.js, tapescan.wasm): it runs the
// program on a voice file and a PC in a worker (render_worker.js), shows the listing's
// rows as they are printed and the render's progress, then the render, plays it
// (play_worklet.js) and offers it as a WAV file. Each run gets a new worker, as a new
// process would: the compiled module is kept, the program's memory is not, and Stop or
// the next file ends the worker at once. The render is kept in Blobs of 2 MiB (the
// browser may hold them on disk), never whole in one buffer, and the waveform from the
// lowest and highest sample of each stretch of it, made as it renders.
'use strict';

const RATE = 48000;  // the render's samples per second (platform::kSinkRate)
const BINS = 8192;   // at least this many stretches of the waveform for a render
// The longest sound the page takes on (seconds): its render is a WAV file of 16-bit
// samples at 48 kHz, 1.38 GB for 4 hours. Longer ones are not started.
const LONGEST = 4 * 3600;
// A server that does not say application/wasm gets the module compiled from its bytes.
const compiled = WebAssembly.compileStreaming(fetch('tapescan.wasm'))
  .catch(() => fetch('tapescan.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));

// Bytes as the characters of the same codes (a listing is bytes, any of the 256).
function text(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return s;
}

// The listing and the report: every report line follows a CR LF; an unhandled-error
// report (status 5) is the last thing written, from its "** Unhandled" on. The line end
// written for the terminator ends the listing (`ended`); it starts no row of its own.
function split(all, status, marks) {
  let listing = all, report = '';
  if (status === 5) {
    const at = all.lastIndexOf('** Unhandled');
    if (at >= 0) { listing = all.slice(0, at); report = all.slice(at); }
  }
  const rows = [];
  let from = listing.indexOf('\r\n');
  const head = from < 0 ? listing : listing.slice(0, from);
  while (from >= 0) {
    const next = listing.indexOf('\r\n', from + 2);
    const line = next < 0 ? listing.slice(from + 2) : listing.slice(from + 2, next);
    rows.push({ text: line, at: marks.get(from) ?? null });
    from = next;
  }
  const ended = rows.length > 0 && rows[rows.length - 1].text === '' && !report;
  if (ended) rows.pop();
  return { head, rows, report, ended };
}

const $ = (id) => document.getElementById(id);
// `job`: the run going on; `render`: the last finished one's sound ({wav: the WAV
// file's Blob, header: its length, samples, bin, bins: the waveform's stretches}).
const state = { runs: 0, renders: 0, voice: null, name: '', job: null, render: null, result: null, rows: [], ended: false,
                marked: [], audio: null, player: null, url: null, wave: null, spare: null };

function setStatus(message) { $('status').textContent = message; }

async function openVoice(bytes, name) {
  state.voice = bytes;
  state.name = name;
  await render();
}

// Ends the run going on, if any: its worker stops where it is.
function cancel() {
  const job = state.job;
  if (!job) return false;
  state.job = null;
  URL.revokeObjectURL(job.going);  // the worker asks for it between blocks: it ends there
  job.worker.terminate();
  job.resolve(null);
  return true;
}

// Lets go of the last render: its Blobs, its link and its waveform.
function forget() {
  stop();
  state.render = null;
  state.result = null;
  state.rows = [];
  state.ended = false;
  state.marked = [];
  state.wave = null;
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
  const ticket = ++state.renders;
  cancel();
  forget();
  const model = $('model').value, name = state.name;
  const expected = voiceLength.seconds(state.voice);
  document.body.dataset.expected = expected.toFixed(1);
  if (expected > LONGEST) {
    showListing([], '');
    $('failure').hidden = true;
    drawWave();
    tooLong(`${name} plays for about ${(expected / 3600).toFixed(1)} hours`);
    return;
  }
  showListing([], '');
  $('failure').hidden = true;
  setStatus(`Listing ${name} on the ${model} PC…`);
  document.body.dataset.state = 'running';
  const bin = Math.max(1, 2 ** Math.floor(Math.log2(Math.max(1, expected * RATE / BINS))));
  const module = await compiled;
  if (ticket !== state.renders) return;  // another run was asked for meanwhile
  const job = startJob(module, state.voice, model, name, bin, expected);
  const result = await job.done;
  if (!result) return;  // stopped, or a new run took its place
  finishJob(job, result, model);
}

// A sound longer than the page takes on: said so, and not rendered (or no further).
function tooLong(what) {
  setStatus(`${what}: this page renders at most ${LONGEST / 3600} hours of sound (tapescan-wav renders any length).`);
  document.body.dataset.state = 'too-long';
  document.body.dataset.runs = String(++state.runs);
}

// Starts the worker on the voice file and follows what it posts (render_worker.js):
// the rows as they come, the progress, the render's Blobs and the waveform's bins.
function startJob(module, voice, model, name, bin, expected) {
  const worker = state.spare || worker_(module);
  state.spare = null;
  const job = { worker, model, name, bin, expected, out: [], text: '', marks: new Map(), scanned: 0,
                blobs: [], samples: 0, bins: new Int16Array(2 * (BINS + 16)), binCount: 0, started: performance.now(),
                shown: false };
  job.done = new Promise((resolve) => { job.resolve = resolve; });
  state.job = job;
  worker.onmessage = (e) => {
    if (state.job !== job) { worker.terminate(); return; }
    const m = e.data;
    if (m.kind === 'out') takeOutput(job, m.bytes, m.marks);
    else if (m.kind === 'piece') {
      takePiece(job, m.samples, m.bins);
      // A slower PC plays longer than the blocks' headers say.
      if (job.samples > LONGEST * RATE) {
        cancel();
        endProgress();
        tooLong(`${name} plays for more than ${LONGEST / 3600} hours on the ${model} PC (stopped there)`);
        return;
      }
    }
    else if (m.kind === 'piece-bytes') job.blobs.push(new Blob([m.bytes]));
    else if (m.kind === 'end') { state.job = null; URL.revokeObjectURL(job.going); worker.terminate(); job.resolve(m); }
    showProgress(job);
  };
  worker.onerror = (e) => {
    if (state.job !== job) { worker.terminate(); return; }
    e.preventDefault();
    state.job = null;
    URL.revokeObjectURL(job.going);
    worker.terminate();
    job.resolve({ status: null, crash: e.message || 'the worker failed', stderr: '', header: null, samples: 0, ms: 0 });
  };
  job.going = URL.createObjectURL(new Blob(['going']));
  worker.postMessage({ voice, model, name, bin, going: job.going });
  setStatus(`Rendering ${name} on the ${model} PC…`);
  for (const id of ['stop', 'progress', 'rendered']) $(id).hidden = false;
  $('progress').value = 0;
  $('rendered').textContent = '';
  return job;
}

// A worker with the program made in it, waiting for a file (render_worker.js); one is
// made ready while the page waits, for the next run.
function worker_(module) {
  const worker = new Worker('render_worker.js');
  worker.postMessage({ module });
  return worker;
}
function prepareSpare() {
  compiled.then((module) => { if (!state.spare && !state.job) state.spare = worker_(module); });
}

// Standard output as it comes: every CR LF that arrives ends a row and starts the
// next; the row being written is shown as it stands (state.rows holds the rows so far).
function takeOutput(job, bytes, marks) {
  job.out.push(bytes);
  for (const [at, sample] of marks) job.marks.set(at, sample);
  job.text += text(bytes);
  const list = $('listing'), rows = state.rows;
  const settle = (end) => {
    rows[rows.length - 1].text = job.text.slice(job.from + 2, end);
    list.lastChild.textContent = shown(rows[rows.length - 1]);
  };
  for (let cr = job.text.indexOf('\r\n', job.scanned); cr >= 0; cr = job.text.indexOf('\r\n', cr + 2)) {
    if (rows.length > 0) settle(cr);
    rows.push({ text: '', at: job.marks.get(cr) ?? null });
    list.append(rowItem(rows[rows.length - 1], rows.length - 1));
    job.from = cr;
    job.scanned = cr + 2;
  }
  if (rows.length > 0) {
    settle(job.text.length);
    job.scanned = Math.max(job.scanned, job.text.length - 1);  // a CR at the end may get its LF next
  }
}

function takePiece(job, samples, bins) {
  job.samples = samples;
  if (2 * job.binCount + bins.length > job.bins.length) {
    const more = new Int16Array(2 * (job.bins.length + bins.length));
    more.set(job.bins.subarray(0, 2 * job.binCount));
    job.bins = more;
  }
  job.bins.set(bins, 2 * job.binCount);
  job.binCount += bins.length >> 1;
}

// The progress bar follows the sound rendered against the sound the file holds, once a
// frame at most.
function showProgress(job) {
  if (job.shown) return;
  job.shown = true;
  requestAnimationFrame(() => {
    job.shown = false;
    if (state.job !== job) return;
    const done = job.samples / RATE, total = Math.max(job.expected, done);
    const bar = $('progress'), said = `${done.toFixed(1)} s of ${total.toFixed(1)} s of sound`;
    bar.max = Math.max(total, 0.001);
    bar.value = done;
    bar.setAttribute('aria-valuetext', said);
    $('rendered').textContent = said;  // not read out as it changes: the status says what runs
    document.body.dataset.progress = done.toFixed(3);
  });
}

function endProgress() {
  for (const id of ['stop', 'progress', 'rendered']) $(id).hidden = true;
  prepareSpare();
}

// The run ended by itself: the listing and the report as the program printed them,
// the render to play and download.
function finishJob(job, result, model) {
  endProgress();
  const stdout = new Uint8Array(job.out.reduce((n, b) => n + b.length, 0));
  job.out.reduce((at, b) => { stdout.set(b, at); return at + b.length; }, 0);
  const { rows, report, ended } = split(job.text, result.status, job.marks);
  state.rows = rows;
  state.ended = ended;
  state.marked = rows.map((row, i) => ({ at: row.at, i })).filter((r) => r.at !== null);
  state.result = { stdout, status: result.status, crash: result.crash, stderr: result.stderr, ms: result.ms };
  showListing(rows, report);
  showFailure(state.result, report);
  const link = $('download');
  if (result.header) {
    const wav = new Blob([result.header, ...job.blobs], { type: 'audio/wav' });
    state.render = { wav, header: result.header.length, samples: result.samples, bin: job.bin,
                     bins: job.bins.subarray(0, 2 * job.binCount) };
    state.url = URL.createObjectURL(wav);
    link.href = state.url;
    link.download = state.name.replace(/\.voc$/i, '') + '.wav';
    link.classList.remove('disabled');
    link.removeAttribute('aria-disabled');
  }
  const samples = state.render ? state.render.samples : 0;
  $('play').disabled = samples === 0;
  drawWave();
  const seconds = (samples / RATE).toFixed(2);
  const lines = `${rows.length} line${rows.length === 1 ? '' : 's'}`;
  setStatus(`${state.name}${soundIn.madeFrom()} on the ${model} PC: ${lines}, ${seconds} s of sound, rendered in ${result.ms.toFixed(0)} ms: `
            + `${outcome(result)}.`);
  document.body.dataset.state = 'done';
  document.body.dataset.renderMs = result.ms.toFixed(1);
  document.body.dataset.wallMs = (performance.now() - job.started).toFixed(1);
  document.body.dataset.status = result.crash ? 'crash' : String(result.status);
  document.body.dataset.runs = String(++state.runs);
}

// Stop while a file renders: the worker ends at once, and what was listed stays.
function stopRender() {
  const job = state.job;
  if (!cancel()) return;
  endProgress();
  const rows = state.rows.length;
  setStatus(`Stopped: ${job.name} on the ${job.model} PC, after ${(job.samples / RATE).toFixed(1)} s of sound ` +
            `and ${rows} line${rows === 1 ? '' : 's'}.`);
  document.body.dataset.state = 'stopped';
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

// The listing's rows, in place of those shown: a row that is already there as it
// should be stays (the rows streamed in while the file rendered), so that the end of a
// long listing does not lay out every row again.
function showListing(rows, report) {
  $('name').textContent = `${state.name}, ${$('model').value} PC`;
  const list = $('listing');
  while (list.children.length > rows.length) list.lastChild.remove();
  rows.forEach((row, i) => {
    const li = list.children[i];
    if (!li) list.append(rowItem(row, i));
    else if (li.textContent !== shown(row) || li.className) list.replaceChild(rowItem(row, i), li);
  });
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

// The waveform, drawn once for a render and a size into a canvas of its own: each
// column's lowest and highest sample, the blocks that sound marked as bands, every
// report line as a tick with its number. Each frame copies it and draws the playing
// position over it.
function drawWave(position = null) {
  const canvas = $('wave');
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.round(canvas.clientHeight * ratio);
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, width, height);
  const r = state.render;
  if (!r || r.samples === 0) {
    if (state.result) {
      g.font = `${13 * ratio}px system-ui, sans-serif`;
      g.fillStyle = '#555';
      g.textAlign = 'center';
      g.fillText(state.rows.length ? 'No sound: nothing in this file plays.' : 'No sound.', width / 2, height / 2);
      g.textAlign = 'start';
    }
    return;
  }
  if (!state.wave || state.wave.width !== width || state.wave.height !== height) {
    state.wave = document.createElement('canvas');
    state.wave.width = width;
    state.wave.height = height;
    drawRender(state.wave.getContext('2d'), width, height, ratio, r);
  }
  g.drawImage(state.wave, 0, 0);
  if (position !== null) {
    g.fillStyle = '#000';
    g.fillRect(Math.round(position * width / r.samples), 0, Math.max(1, ratio), height);
  }
}

function drawRender(g, width, height, ratio, r) {
  const perColumn = r.samples / width;
  const x = (sample) => sample / perColumn;
  const marked = state.rows.filter((row) => row.at !== null);
  marked.forEach((row, i) => {
    const next = marked[i + 1] ? marked[i + 1].at : r.samples;
    if (row.text.startsWith('sound') || row.text.startsWith('silence')) {
      g.fillStyle = row.text.startsWith('sound') ? (i % 2 ? '#e8eef7' : '#dbe6f4') : '#f3efe6';
      g.fillRect(x(row.at), 0, Math.max(1, x(next) - x(row.at)), height);
    }
  });
  // Each column from the stretches that lie in it (a column narrower than a stretch shows
  // the one under it).
  const mid = height / 2, scale = height / 2 / 32768, bins = r.bins, count = bins.length >> 1;
  g.fillStyle = '#1d5fa8';
  for (let c = 0; c < width; ++c) {
    const first = Math.min(count - 1, Math.floor(c * perColumn / r.bin));
    const end = Math.max(first + 1, Math.min(count, Math.floor((c + 1) * perColumn / r.bin)));
    let lo = 32767, hi = -32768;
    for (let i = first; i < end; ++i) { if (bins[2 * i] < lo) lo = bins[2 * i]; if (bins[2 * i + 1] > hi) hi = bins[2 * i + 1]; }
    if (hi < lo) continue;
    g.fillRect(c, mid - hi * scale, 1, Math.max(1, (hi - lo) * scale));
  }
  g.font = `${11 * ratio}px system-ui, sans-serif`;
  g.fillStyle = '#b4521f';
  for (const row of state.rows) if (row.at !== null) g.fillRect(Math.round(x(row.at)), 0, Math.max(1, ratio), 8 * ratio);
  for (const label of WaveLabels.place(state.rows, x, width, (t) => g.measureText(t).width, 3 * ratio)) {
    g.fillText(label.label, label.x, 18 * ratio);
  }
}

// The row whose block sounds at `sample`: the last one that started by then.
function rowAt(sample) {
  const m = state.marked;
  let lo = 0, hi = m.length;  // the first mark past `sample`
  while (lo < hi) { const mid = (lo + hi) >> 1; if (m[mid].at <= sample) lo = mid + 1; else hi = mid; }
  return lo > 0 ? m[lo - 1].i : -1;
}

// Playing: the render goes to the audio thread (play_worklet.js) a second at a time,
// read from its Blobs, about AHEAD seconds before it sounds.
const STEP = RATE;
const AHEAD = 4 * RATE;

// Plays the render from sample `from` (its start by default).
async function play(from = 0) {
  const r = state.render;
  if (!r || r.samples === 0) return;
  stop();
  const audio = state.audio || (state.audio = new AudioContext({ sampleRate: RATE }));
  const player = { render: r, from: Math.max(0, Math.min(Math.floor(from), r.samples - 1)), fed: 0, played: 0,
                   at: null, row: -1, feeding: false, node: null };
  player.fed = player.from;
  state.player = player;
  $('play').textContent = 'Stop';
  document.body.dataset.playing = 'yes';
  document.body.dataset.position = String(player.from);
  try {
    if (!audio.audioWorklet) throw new Error('this page needs a secure context (https, or 127.0.0.1) to play');
    if (!state.worklet) state.worklet = audio.audioWorklet.addModule('play_worklet.js');
    await state.worklet;
  } catch (e) {
    if (state.player === player) stop();
    setStatus(`The sound cannot play here: ${e.message || e}`);
    return;
  }
  if (state.player !== player) return;
  const node = new AudioWorkletNode(audio, 'tapescan-pieces', { numberOfInputs: 0, outputChannelCount: [1] });
  player.node = node;
  node.port.onmessage = (e) => {
    if (state.player !== player) return;
    player.played = e.data.played;
    player.at = e.data.at;
    if (e.data.ended) stop();
    else feed(player);
  };
  node.connect(audio.destination);
  audio.resume();
  await feed(player);
  requestAnimationFrame(follow);
}

// Keeps the audio thread AHEAD of what plays, a STEP at a time.
async function feed(player) {
  if (player.feeding) return;
  player.feeding = true;
  const r = player.render;
  while (state.player === player && player.fed < r.samples && player.fed - (player.from + player.played) < AHEAD) {
    const end = Math.min(r.samples, player.fed + STEP);
    let bytes;
    try {
      bytes = await r.wav.slice(r.header + 2 * player.fed, r.header + 2 * end).arrayBuffer();
    } catch (e) {
      if (state.player === player) {
        stop();
        setStatus(`The render cannot be read back to play it: ${e.message || e}`);
      }
      break;
    }
    if (state.player !== player) break;
    const samples = new Int16Array(bytes);
    player.node.port.postMessage({ samples, last: end === r.samples }, [samples.buffer]);
    player.fed = end;
  }
  player.feeding = false;
}

function stop() {
  const p = state.player;
  state.player = null;
  if (p && p.node) {
    p.node.port.onmessage = null;
    p.node.disconnect();
  }
  $('play').textContent = 'Play';
  document.body.dataset.playing = 'no';
  for (const li of document.querySelectorAll('#listing li.playing')) { li.classList.remove('playing'); li.removeAttribute('aria-current'); }
  $('position').textContent = '';
  drawWave();
}

// Where the sound is, in samples of the render: the samples the audio thread had played
// when it last said so, and the context's time since; and the render's length.
const renderLength = () => (state.render ? state.render.samples : 0);
function playing(p) {
  if (p.at === null) return p.from;
  const since = Math.max(0, (state.audio.currentTime - p.at) * RATE);
  return Math.min(p.fed, p.from + p.played + since);
}

// Follows the playing position: the waveform's line and the row being played.
function follow() {
  const p = state.player;
  if (!p) return;
  const began = performance.now();
  const total = p.render.samples;
  const sample = Math.max(0, Math.min(total, playing(p)));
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
  $('position').textContent = `${(sample / RATE).toFixed(2)} s of ${(total / RATE).toFixed(2)} s` + (row >= 0 ? `, line ${row + 1}` : '');
  document.body.dataset.position = String(Math.round(sample));
  frames.push(performance.now() - began);
  if (frames.length > 600) frames.splice(0, 300);
  requestAnimationFrame(follow);
}
// How long the last frames took to draw (ms), for the browser test.
const frames = [];

// Opening another file ends the run going on at once, before the file is read.
async function openSample(name) {
  stopRender();
  const response = await fetch('samples/' + name);
  soundIn.forget();
  await openVoice(new Uint8Array(await response.arrayBuffer()), name);
}

// A voice file is listed as it is; any other sound is made into one first (sound_in.js).
async function openFile(file) {
  if (!file) return;
  stopRender();
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (await soundIn.open(bytes, file.name)) return;
  await openVoice(bytes, file.name);
}

$('file').addEventListener('change', (e) => openFile(e.target.files[0]));
for (const b of document.querySelectorAll('button.sample')) b.addEventListener('click', () => openSample(b.dataset.sample));
$('model').addEventListener('change', () => render());
$('play').addEventListener('click', () => soundIn.play() || (state.player ? stop() : play()));
$('stop').addEventListener('click', () => stopRender());
// A click on the waveform plays from there.
$('wave').addEventListener('click', (e) => {
  if (renderLength() === 0) return;
  const box = $('wave').getBoundingClientRect();
  const sample = Math.floor(((e.clientX - box.left) / box.width) * renderLength());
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
  if (e.key === 'Escape' && state.job) { e.preventDefault(); stopRender(); }
});
window.addEventListener('resize', () => drawWave());
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js').catch(() => {});
prepareSpare();
document.body.dataset.state = 'ready';
