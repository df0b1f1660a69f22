// The page's own modules under node, without a browser: the voice files made of decoded
// sound, the code page 437 glyphs and the labels of the waveform's blocks.
//   node --test web/modules_test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const VoiceMaker = require('./voice_maker.js');
const Cp437 = require('./cp437.js');

// The blocks of a voice file as the format lays them out: [{ type, length, body }].
function blocks(file) {
  assert.equal(String.fromCharCode(...file.subarray(0, 20)), 'Creative Voice File\x1a');
  assert.deepEqual([...file.subarray(20, 26)], [26, 0, 0x0a, 0x01, 0x29, 0x11]);
  const found = [];
  let at = 26;
  for (;;) {
    const type = file[at];
    if (type === 0) break;
    const length = file[at + 1] | (file[at + 2] << 8) | (file[at + 3] << 16);
    found.push({ type, length, body: file.subarray(at + 4, at + 4 + length) });
    at += 4 + length;
  }
  assert.equal(at + 1, file.length, 'the terminator is the last byte');
  return found;
}

test('the time constant whose rate is nearest, and the rate it holds', () => {
  for (const [rate, tc, held] of [[8000, 131, 8000], [11025, 165, 10989], [22050, 211, 22222],
                                  [44100, 225, 32258], [1000, 0, 3906]]) {
    assert.equal(VoiceMaker.timeConstant(rate), tc, `rate ${rate}`);
    assert.equal(VoiceMaker.heldRate(tc), held, `tc ${tc}`);
  }
});

test('samples become unsigned bytes of the channels\' mean, rounded and held to 0..255', () => {
  const left = Float32Array.from([-1, -0.5, 0, 0.5, 1, 1.5, 0.25, 1 / 256]);
  const right = Float32Array.from([-1, -0.5, 0, 0.5, 1, 1.5, -0.25, 2 / 256]);
  for (const channels of [[left], [left, right]]) {
    const [voice] = blocks(VoiceMaker.voiceFile(channels, 165));
    assert.equal(voice.type, 1);
    assert.equal(voice.length, 2 + left.length);
    assert.deepEqual([...voice.body.subarray(0, 2)], [165, 0], 'time constant, packing 0');
    const mixed = channels.length === 1 ? [0, 64, 128, 192, 255, 255, 160, 129] : [0, 64, 128, 192, 255, 255, 128, 129];
    assert.deepEqual([...voice.body.subarray(2)], mixed, `${channels.length} channel(s)`);
  }
});

test('a sound longer than a block\'s 24-bit length goes on in continuation blocks', async () => {
  const first = 0xffffff - 2;
  for (const [n, lengths] of [[0, [[1, 2]]], [first, [[1, 0xffffff]]], [first + 1, [[1, 0xffffff], [2, 1]]],
                              [first + 0xffffff + 3, [[1, 0xffffff], [2, 0xffffff], [2, 3]]]]) {
    const sound = new Float32Array(n);
    for (let i = 0; i < n; i += 4099) sound[i] = (i % 255) / 128 - 1;  // every block's samples at their places
    sound[n - 1] = 0.5;  // the last sample lands in the last block
    const file = VoiceMaker.voiceFile([sound], 131);
    const found = blocks(file);
    assert.deepEqual(found.map((b) => [b.type, b.length]), lengths, `${n} samples`);
    if (n) assert.equal(found.at(-1).body.at(-1), 192);
    const samples = Buffer.concat(found.map((b, i) => b.body.subarray(i ? 0 : 2)));
    for (let i = 0; i < n; i += 4099) assert.equal(samples[i], 128 + Math.round(sound[i] * 128), `sample ${i} of ${n}`);
    // Made in steps, the same bytes.
    assert.equal(Buffer.compare(await VoiceMaker.voiceFileInSteps([sound], 131), file), 0, `${n} samples in steps`);
  }
});

// With TAPESCAN_PROGRAMS (the native build's folder), the lister reads a made file that
// goes on in a continuation block: every sample listed, in lines of 20000 at most.
test('the lister reads a made file past a block\'s 24-bit length', { skip: !process.env.TAPESCAN_PROGRAMS }, () => {
  const fs = require('node:fs'), os = require('node:os'), path = require('node:path');
  const { spawnSync } = require('node:child_process');
  const n = 0xffffff - 2 + 3;
  const sound = new Float32Array(n);
  for (let i = 0; i < n; ++i) sound[i] = 0.5 * Math.sin(i / 7);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-maker-'));
  try {
    fs.writeFileSync(path.join(scratch, 'long.voc'), VoiceMaker.voiceFile([sound], 211));
    const run = spawnSync(path.join(process.env.TAPESCAN_PROGRAMS, 'tapescan-wav'), ['long.voc', 'long.wav'],
                          { cwd: scratch, encoding: 'latin1', maxBuffer: 1 << 26 });
    assert.equal(run.status, 0, run.stderr);
    const full = Math.floor((n - 3) / 20000);
    const expected = '\r\nsound  20000@ 22222 UNPACKED'.repeat(full) + `\r\nsound  ${n - 3 - 20000 * full}@ 22222 UNPACKED`
      + '\r\nsound  3@ 22222 UNPACKED\r\n';
    assert.equal(run.stdout, expected);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test('a render position and a time in the sound map to each other line by line', () => {
  // Three lines of 20000, 20000 and 5000 samples at 10000 a second, the second one
  // sounding for longer in the render than the others (a slow PC).
  const lines = [{ at: 0, count: 20000 }, { at: 100000, count: 20000 }, { at: 300000, count: 5000 }];
  const map = VoiceMaker.timeline(lines, 325000, 10000);
  for (const [sample, seconds] of [[0, 0], [50000, 1], [100000, 2], [200000, 3], [300000, 4], [312500, 4.25],
                                   [325000, 4.5]]) {
    assert.equal(map.seconds(sample), seconds, `sample ${sample}`);
    assert.equal(map.sample(seconds), sample, `${seconds} s`);
  }
  assert.equal(map.seconds(400000), 4.5, 'past the end: the end');
  assert.equal(map.sample(9), 325000);
  const none = VoiceMaker.timeline([], 0, 10000);
  assert.equal(none.seconds(10), 0);
  assert.equal(none.sample(1), 0);
});

test('code page 437: a glyph for every byte, the DOS screen\'s', () => {
  assert.equal(Cp437.GLYPHS.length, 256);
  assert.ok(Cp437.GLYPHS.every((g) => g.length === 1), 'one character a byte');
  const cases = [[0x00, ' '], [0x01, '☺'], [0x0a, '◙'], [0x0d, '♪'], [0x1b, '←'], [0x1f, '▼'], [0x20, ' '],
                 [0x41, 'A'], [0x7e, '~'], [0x7f, '⌂'], [0x80, 'Ç'], [0x9f, 'ƒ'], [0xb0, '░'], [0xc5, '┼'],
                 [0xdb, '█'], [0xe1, 'ß'], [0xe9, 'Θ'], [0xed, 'φ'], [0xfd, '²'], [0xfe, '■'], [0xff, '\u00a0']];
  for (const [byte, glyph] of cases) assert.equal(Cp437.GLYPHS[byte], glyph, `byte 0x${byte.toString(16)}`);
  // Apart from 0 (a blank, like the space), no two bytes share a glyph.
  assert.equal(new Set(Cp437.GLYPHS.slice(1)).size, 255);
  assert.equal(Cp437.glyphs('\x01caf\xe9\x7f'), '☺cafΘ⌂');
});

test('the waveform\'s numbers name the bands they stand on, never touch, never pass the edge', () => {
  const WaveLabels = require('./wave_labels.js');
  const measure = (label) => 7 * label.length;
  const x = (sample) => sample / 100;  // 100 samples a column
  const cases = [
    // the tour's opening: a marker and the first sound begin at the same sample
    ['a marker shares its tick', [['marker= 1', 0], ['sound  20000@ 10989 UNPACKED', 0], ['sound  19383@ 10989 UNPACKED', 50000]],
     1000, [[2, '2'], [502, '3']]],
    ['bands too close for two numbers', [['sound  1@ 8000 UNPACKED', 0], ['sound  2@ 8000 UNPACKED', 800], ['silence       0.0100', 2000]],
     1000, [[2, '1'], [22, '3']]],
    ['the last number would pass the edge', [['sound  20000@ 8000 UNPACKED', 0], ['silence       1.0000', 99500]],
     1000, [[2, '1']]],
    ['lines that do not sound, and one not marked', [['start repeat  2', 0], ['end repeat', 100], ['text', 200], ['sound  5@ 8000 UNPACKED', null]],
     1000, []],
  ];
  for (const [what, rows, width, expected] of cases) {
    const placed = WaveLabels.place(rows.map(([text, at]) => ({ text, at })), x, width, measure, 2);
    assert.deepEqual(placed.map((p) => [p.x, p.label]), expected, what);
  }
});
