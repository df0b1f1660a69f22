// Plays a render in pieces on the audio thread: the page posts 16-bit pieces of it
// ({samples: Int16Array}) a few seconds ahead of what plays, and {last: true} after the
// last one. The processor sounds them one after the other, sample by sample, at the
// context's rate (the page asks for the render's 48 kHz), and says how far it has got
// ({played, at}: `played` samples sounded by the context's time `at`), about every
// 20 ms, and {ended: true} when the last piece has played. While the next piece has
// not come it sounds nothing and counts nothing.
'use strict';

class PieceProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.pieces = [];
    this.offset = 0;  // in pieces[0]
    this.played = 0;
    this.last = false;
    this.quanta = 0;
    this.port.onmessage = (e) => {
      if (e.data.samples) this.pieces.push(e.data.samples);
      if (e.data.last) this.last = true;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let i = 0;
    while (i < out.length && this.pieces.length > 0) {
      const piece = this.pieces[0];
      const n = Math.min(out.length - i, piece.length - this.offset);
      for (let k = 0; k < n; ++k) out[i + k] = piece[this.offset + k] / 32768;
      i += n;
      this.offset += n;
      if (this.offset === piece.length) { this.pieces.shift(); this.offset = 0; }
    }
    this.played += i;
    if (this.last && this.pieces.length === 0) {
      this.port.postMessage({ played: this.played, at: currentTime + i / sampleRate, ended: true });
      return false;
    }
    if (++this.quanta % 8 === 0 || i < out.length) {
      this.port.postMessage({ played: this.played, at: currentTime + i / sampleRate });
    }
    return true;
  }
}

registerProcessor('tapescan-pieces', PieceProcessor);
