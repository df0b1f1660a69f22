// Runs the lister's wasm build off the page's thread: `tapescan FILE MODEL BIN` on the
// voice file the page sends, once, in a worker of its own (the page ends the worker to
// stop a run, and starts a new one for the next). It posts, in the order they happen:
//   {kind: 'out', bytes, marks}   what the program wrote on standard output since the
//                                 last post, and for each CR in it (by its place in the
//                                 whole output) where the machine was in its sound
//   {kind: 'piece', samples, bins} the sound rendered so far (in samples), and the
//                                 lowest and highest sample of each `bin` samples that
//                                 were completed since the last post, in pairs (the
//                                 last of them may hold fewer)
//   {kind: 'blob', blob, samples} the next samples of the render, 16-bit little-endian
//                                 as a WAV file holds them, in a Blob (2 MiB but the last)
//   {kind: 'end', status, crash, stderr, header, samples, ms}
//                                 the exit status (or the JavaScript error that stopped
//                                 the program), what it wrote on standard error (the
//                                 file named as the person who opened it knows it),
//                                 the WAV file's header for the whole render (null when
//                                 the run leaves no render), and how long the run took.
'use strict';

importScripts('tapescan.js');

self.onmessage = (e) => {
  run(e.data).catch((error) => self.postMessage({ kind: 'end', status: null, crash: String(error), stderr: '',
                                                  header: null, samples: 0, ms: 0 }));
};

async function run({ module, voice, model, name, bin }) {
  let pending = [], marks = [], written = 0;  // standard output not yet posted
  const err = [];
  let header = null, dropped = false, samples = 0;

  const postOutput = () => {
    if (pending.length === 0 && marks.length === 0) return;
    self.postMessage({ kind: 'out', bytes: Uint8Array.from(pending), marks });
    pending = [];
    marks = [];
  };

  const program = await createTapescan({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
    // Each line goes to the page as soon as the next one begins (and before the sound
    // that follows it).
    preRun: [(m) => m.FS.init(null, (byte) => {
      if (byte === 13) {
        postOutput();
        marks.push([written, m._page_now_samples()]);
      }
      pending.push(byte);
      ++written;
    }, (byte) => err.push(byte))],
    // The render as page_sink.cpp hands it over.
    renderProgress(rendered, bins) {
      if (dropped) return;
      postOutput();
      samples = rendered;
      self.postMessage({ kind: 'piece', samples, bins: bins.slice() });
    },
    renderPiece(bytes) {
      if (!dropped) self.postMessage({ kind: 'blob', blob: new Blob([bytes]), samples: bytes.length >> 1 });
    },
    renderDone(bytes) { if (!dropped) header = bytes; },
    renderDropped() { dropped = true; },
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
    status = program.callMain([path, model, String(bin)]);
  } catch (e) {
    crash = String(e);
  }
  const ms = performance.now() - start;
  postOutput();
  self.postMessage({ kind: 'end', status, crash, stderr: new TextDecoder().decode(Uint8Array.from(err)).split(path).join(name),
                     header: dropped ? null : header, samples, ms });
}
