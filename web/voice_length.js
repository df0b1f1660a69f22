// How long the sound of a voice file lasts, read from its block headers alone, before
// it plays: what the page's progress bar measures a render against, and what tells
// whether the page can hold the render at all. The sound as it plays on the fast PC:
// each level code held for one slot of 1193180 div RATE counts of the 1,193,180 Hz
// timer, an UNPACKED line of 2n+1 or 2n+2 samples sounded as 2n slots and a line of
// another packing as two slots a byte, lines of at most 20000 bytes; a silence of
// stored value n lasts (n + 1) / RATE seconds in steps of 1/4096 s. A PC slower than a
// slot plays longer; a file that is not a voice file, or stops early, plays less.
'use strict';

const voiceLength = (() => {
  const LINE = 20000;
  const CLOCK = 1193180;
  const rateOf = (tc) => Math.floor(1000000 / (256 - tc));

  // Seconds of sound in `bytes` (a Uint8Array) as far as its blocks can be read.
  function seconds(bytes) {
    const u16 = (at) => bytes[at] | bytes[at + 1] << 8;
    const u24 = (at) => u16(at) | bytes[at + 2] << 16;
    if (bytes.length < 26) return 0;
    let at = u16(20), total = 0, rate = 0, unpacked = true;
    const sound = (length) => {
      if (rate === 0) return;
      const slot = Math.floor(CLOCK / rate) / CLOCK;
      for (let left = length; left > 0; left -= LINE) {
        const n = Math.min(left, LINE);
        total += slot * (unpacked ? 2 * Math.floor((n - 1) / 2) : 2 * n);
      }
    };
    while (at < bytes.length && bytes[at] !== 0) {
      const kind = bytes[at];
      if (kind > 7 || at + 4 > bytes.length) break;
      const length = u24(at + 1), body = at + 4;
      if (kind === 1 && length >= 2 && body + 2 <= bytes.length && bytes[body] < 226) {
        rate = rateOf(bytes[body]);
        unpacked = bytes[body + 1] === 0;
        sound(Math.min(length, bytes.length - body) - 2);
      } else if (kind === 2) {
        sound(Math.min(length, bytes.length - body));
      } else if (kind === 3 && length === 3 && body + 3 <= bytes.length && bytes[body + 2] < 226) {
        total += Math.floor(4096 * (u16(body) + 1) / rateOf(bytes[body + 2])) / 4096;
      }
      at = body + length;
    }
    return total;
  }

  return { seconds };
})();

if (typeof module !== 'undefined') module.exports = voiceLength;
