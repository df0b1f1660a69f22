// Runs the lister's wasm build off the page's thread: `tapescan FILE MODEL BIN` on the
// voice file the page sends, once, in a worker of its own (the page ends the worker to
// stop a run, and has the next one ready for the next run). It posts, in the order
// they happen:
//   {kind: 'out', bytes, marks}   what the program wrote on standard output since the
//                                 last post, and for each CR in it (by its place in the
//                                 whole output) where the machine was in its sound
//   {kind: 'piece', samples, bins} the sound rendered so far (in samples), and the
//                                 lowest and highest sample of each `bin` samples that
//                                 were completed since the last post, in pairs (the
//                                 last of them may hold fewer)
//   {kind: 'piece-bytes', bytes}  the next samples of the render, 16-bit little-endian
//                                 as a WAV file holds them (2 MiB but the last)
//   {kind: 'end', status, crash, stderr, header, samples, ms}
//                                 the exit status (or the JavaScript error that stopped
//                                 the program), what it wrote on standard error (the
//                                 file named as the person who opened it knows it),
//                                 the WAV file's header for the whole render (null when
//                                 the run leaves no render), and how long the run took.
'use strict';

importScripts('tapescan.js');

// The program is made as soon as the page sends the compiled module ({module}), so that
// it is ready when the file comes ({voice, model, name, bin}); the run's callbacks
// write to `job`.
let program = null, job = null;

self.onmessage = (e) => {
  if (e.data.module) {
    program = prepare(e.data.module);
    return;
  }
  program.then((p) => run(p, e.data)).catch((error) => self.postMessage({ kind: 'end', status: null, crash: String(error),
                                                                           stderr: '', header: null, samples: 0, ms: 0 }));
};

function prepare(module) {
  return createTapescan({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
    preRun: [(m) => m.FS.init(null, (byte) => job.output(byte, m), (byte) => job.err.push(byte))],
    // The render as page_sink.cpp hands it over.
    renderProgress(rendered, bins) { job.progress(rendered, bins); },
    renderPiece(bytes) { job.piece(bytes); },
    renderDone(bytes) { if (!job.dropped) job.header = bytes; },
    renderDropped() { job.dropped = true; },
    print() {}, printErr() {},
  });
}

// Whether the page still wants the run: it revokes the run's URL `going` to stop it.
// A worker busy in the program is not ended by the page's terminate() until Chromium's
// grace for a worker to stop by itself has run out (the render went on for more than a
// second after it), so the run asks, every 100 ms of its time, and ends there when it is
// no longer wanted. (A request takes some 2 ms: 2% of the render.)
function wanted(going) {
  const ask = new XMLHttpRequest();
  try {
    ask.open('GET', going, false);
    ask.send();
    return ask.status === 200;
  } catch (e) {
    return false;
  }
}

function run(program, { voice, model, name, bin, going }) {
  let pending = [], marks = [], written = 0;  // standard output not yet posted
  const postOutput = () => {
    if (pending.length === 0 && marks.length === 0) return;
    self.postMessage({ kind: 'out', bytes: Uint8Array.from(pending), marks });
    pending = [];
    marks = [];
  };
  let asked = performance.now();
  job = {
    err: [], header: null, dropped: false, samples: 0,
    // Each line goes to the page as soon as the next one begins (and before the sound
    // that follows it).
    output(byte, m) {
      if (byte === 13) {
        postOutput();
        marks.push([written, m._page_now_samples()]);
      }
      pending.push(byte);
      ++written;
    },
    progress(rendered, bins) {
      if (performance.now() - asked > 100) {
        if (!wanted(going)) throw new Error('the page stopped the run');  // out through the program
        asked = performance.now();
      }
      if (job.dropped) return;
      postOutput();
      job.samples = rendered;
      self.postMessage({ kind: 'piece', samples: rendered, bins: bins.slice() });
    },
    // (The page makes the Blob: made here, it would cost the render a sixth of its time.)
    piece(bytes) {
      if (job.dropped) return;
      const piece = bytes.slice();
      self.postMessage({ kind: 'piece-bytes', bytes: piece }, [piece.buffer]);
    },
  };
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
  self.postMessage({ kind: 'end', status, crash, stderr: new TextDecoder().decode(Uint8Array.from(job.err)).split(path).join(name),
                     header: job.dropped ? null : job.header, samples: job.samples, ms });
}
