// Makes a Creative Voice File of any sound the browser decodes (WAV, MP3, Ogg, FLAC...):
// mono, unsigned 8-bit, at one of a few rates. The browser decodes and resamples the
// sound to the rate the voice file holds (decodeAudioData into an OfflineAudioContext of
// that rate); the channels are mixed to one by their mean, and each sample x (-1 to 1)
// becomes the byte 128 + round(128 x), held to 0..255. The file is the 26-byte header,
// one voice data block (type 1: time constant, packing 0, samples) and, where a block's
// 24-bit length cannot hold the rest, continuation blocks (type 2), then the terminator.
// It also maps a position in the PC speaker's render of such a file to the same moment
// of the sound it was made of, and back, from where the listing's lines began to sound.
'use strict';

const VoiceMaker = (() => {
  const RATES = [8000, 11025, 22050];
  const DEFAULT_RATE = 11025;
  const HEADER = 26;
  const MAX_LENGTH = 0xffffff;        // a block's 24-bit length
  const FIRST_MAX = MAX_LENGTH - 2;   // the voice data block's length counts its two fields

  // The rate a time constant holds, as every reader of the format computes it.
  const heldRate = (tc) => Math.floor(1000000 / (256 - tc));

  // The time constant (0 to 225) whose held rate is nearest to `rate`; of two as near,
  // the lower.
  function timeConstant(rate) {
    const guess = Math.min(225, Math.max(0, Math.round(256 - 1000000 / rate)));
    let best = guess;
    for (let tc = Math.max(0, guess - 2); tc <= Math.min(225, guess + 2); ++tc) {
      if (Math.abs(heldRate(tc) - rate) < Math.abs(heldRate(best) - rate)) best = tc;
    }
    return best;
  }

  // One sample byte of the channels' mean at index i.
  function byteAt(channels, i) {
    let sum = 0;
    for (const c of channels) sum += c[i];
    const v = 128 + Math.round((sum / channels.length) * 128);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  }

  // The voice file of `channels` (Float32Arrays of the same length, at the rate that time
  // constant `tc` holds), its headers written and its samples to be filled in by `fill`.
  function layout(channels, tc) {
    const n = channels.length ? channels[0].length : 0;
    const first = Math.min(n, FIRST_MAX);
    const more = Math.max(0, Math.ceil((n - first) / MAX_LENGTH));
    const file = new Uint8Array(HEADER + 6 + n + 4 * more + 1);
    file.set(Array.from('Creative Voice File\x1a', (c) => c.charCodeAt(0)));
    file.set([HEADER, 0, 0x0a, 0x01, 0x29, 0x11], 20);  // data offset 26, version 1.10, its check word
    const head = (at, type, length) => file.set([type, length & 0xff, (length >> 8) & 0xff, length >>> 16], at);
    head(HEADER, 1, first + 2);
    file[HEADER + 4] = tc;
    file[HEADER + 5] = 0;  // packing: one unsigned byte per sample
    for (let k = 0; k < more; ++k) {
      const from = first + k * MAX_LENGTH;
      head(HEADER + 6 + from + 4 * k, 2, Math.min(MAX_LENGTH, n - from));
    }
    file[file.length - 1] = 0;  // the terminator
    // Samples `from` to `to` into their places (each continuation block's header before
    // its samples).
    const fill = (from, to) => {
      for (let i = from; i < to;) {
        const k = i < first ? 0 : Math.floor((i - first) / MAX_LENGTH) + 1;
        const end = Math.min(to, first + k * MAX_LENGTH);  // the end of the block sample i is in
        let at = HEADER + 6 + i + 4 * k;
        for (; i < end; ++i) file[at++] = byteAt(channels, i);
      }
    };
    return { file, n, fill };
  }

  function voiceFile(channels, tc) {
    const made = layout(channels, tc);
    made.fill(0, made.n);
    return made.file;
  }

  // The same, made a million samples at a time with a pause between, so that the page
  // answers meanwhile (an hour of 11 kHz sound takes about half a second).
  async function voiceFileInSteps(channels, tc) {
    const made = layout(channels, tc);
    for (let i = 0; i < made.n; i += 1 << 20) {
      made.fill(i, Math.min(made.n, i + (1 << 20)));
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return made.file;
  }

  // Decodes a sound file's bytes at `rate` samples a second: its channels, or null when
  // the browser cannot decode it.
  async function decode(bytes, rate) {
    const context = new OfflineAudioContext(1, 1, rate);
    try {
      const sound = await context.decodeAudioData(bytes.slice().buffer);
      return Array.from({ length: sound.numberOfChannels }, (_, c) => sound.getChannelData(c));
    } catch (e) {
      return null;
    }
  }

  // Where a made file's sound lines began to sound in the render: `lines` is
  // [{ at, count }] (the render's sample where the line began, the line's sample bytes),
  // `end` the render's length. A render position and a time in the sound (seconds at
  // `rate`) map to each other linearly within a line.
  function timeline(lines, end, rate) {
    const spans = [];
    let from = 0;
    lines.forEach((line, i) => {
      spans.push({ at: line.at, until: i + 1 < lines.length ? lines[i + 1].at : end, from, count: line.count });
      from += line.count;
    });
    const find = (key, value) => {
      let lo = 0, hi = spans.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (spans[mid][key] <= value) lo = mid; else hi = mid - 1;
      }
      return spans[lo];
    };
    return {
      seconds(sample) {
        if (!spans.length) return 0;
        const s = find('at', sample);
        const part = s.until > s.at ? Math.min(1, Math.max(0, (sample - s.at) / (s.until - s.at))) : 0;
        return (s.from + part * s.count) / rate;
      },
      sample(seconds) {
        if (!spans.length) return 0;
        const voice = seconds * rate;
        const s = find('from', voice);
        const part = s.count ? Math.min(1, Math.max(0, (voice - s.from) / s.count)) : 0;
        return Math.round(s.at + part * (s.until - s.at));
      },
    };
  }

  return { RATES, DEFAULT_RATE, heldRate, timeConstant, voiceFile, voiceFileInSteps, decode, timeline };
})();

if (typeof module !== 'undefined') module.exports = VoiceMaker;
