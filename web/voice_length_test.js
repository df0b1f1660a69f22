// How long a voice file's sound lasts, read from its blocks' headers (voice_length.js),
// against the render that tapescan-wav makes of the same file (with TAPESCAN_PROGRAMS,
// the native build's folder): the same, but for the cone's ring-out at the end.
//   TAPESCAN_PROGRAMS=build node --test web/voice_length_test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs'), os = require('node:os'), path = require('node:path');
const { spawnSync } = require('node:child_process');
const voiceLength = require('./voice_length.js');

const block = (type, body) => Buffer.concat([Buffer.from([type, body.length & 255, (body.length >> 8) & 255, body.length >> 16]), body]);
const voc = (...blocks) => Buffer.concat([Buffer.from('Creative Voice File\x1a'), Buffer.from([26, 0, 0x0a, 0x01, 0x29, 0x11]),
                                          ...blocks, Buffer.from([0])]);
const tone = (n) => Buffer.from(Array.from({ length: n }, (_, i) => 128 + Math.round(90 * Math.sin(i / 5))));
const voice = (tc, data, pack = 0) => block(1, Buffer.concat([Buffer.from([tc, pack]), data]));
const silence = (n, tc) => block(3, Buffer.from([n & 255, n >> 8, tc]));

const CASES = [
  // what, the file
  ['8000 Hz, one line', voc(voice(131, tone(8000)))],
  ['22222 Hz, lines of 20000 and the rest', voc(voice(211, tone(45001)))],
  ['halved, thirds and quartered: two slots a byte', voc(voice(156, tone(3000), 1), voice(156, tone(2000), 2),
                                                     voice(156, tone(1000), 3))],
  ['a continuation after a silence, at the voice block\'s rate', voc(voice(165, tone(5000)), silence(9999, 156),
                                                                   block(2, tone(12000)))],
  ['the longest silence, and one of a sample', voc(silence(65535, 0), silence(0, 225))],
  ['marker, text and repeat blocks take no time', voc(block(4, Buffer.from([1, 0])), block(5, Buffer.from('side A\0')),
                                                      block(6, Buffer.from([2, 0])), voice(165, tone(1500)), block(7, Buffer.alloc(0)))],
  ['the bundled tour', fs.readFileSync(path.join(__dirname, '..', 'samples', 'tour.voc'))],
];

test('the sound\'s length from the headers is the render\'s', { skip: !process.env.TAPESCAN_PROGRAMS }, () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'voice-length-'));
  try {
    for (const [what, file] of CASES) {
      fs.writeFileSync(path.join(scratch, 'in.voc'), file);
      const run = spawnSync(path.join(process.env.TAPESCAN_PROGRAMS, 'tapescan-wav'), ['in.voc', 'out.wav'],
                            { cwd: scratch, env: { ...process.env, TAPESCAN_PC: 'fast' } });
      assert.equal(run.status, 0, `${what}: ${run.stderr}`);
      const wav = fs.readFileSync(path.join(scratch, 'out.wav'));
      const data = wav.indexOf('data');
      const rendered = (wav.length - data - 8) / 2 / 48000;
      const said = voiceLength.seconds(new Uint8Array(file));
      // the render goes on for the cone's ring-out, some 40 ms after the last sound
      assert.ok(rendered - said > -0.001 && rendered - said < 0.05 + 0.001 * rendered,
                `${what}: ${said.toFixed(4)} s from the headers, ${rendered.toFixed(4)} s rendered`);
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test('what cannot be read counts as far as it goes', () => {
  for (const [what, bytes, seconds] of [
    ['nothing', new Uint8Array(0), 0],
    ['a header alone', new Uint8Array(voc().subarray(0, 26)), 0],
    ['a block of type 9', new Uint8Array(voc(silence(9999, 156), block(9, Buffer.alloc(12)), silence(9999, 156))), 1],
    ['a cut block', new Uint8Array(voc(silence(9999, 156), voice(131, tone(8000))).subarray(0, 26 + 7 + 4000)), 1 + 3998 * 149 / 1193180],
  ]) {
    assert.ok(Math.abs(voiceLength.seconds(bytes) - seconds) < 1e-3, `${what}: ${voiceLength.seconds(bytes)}`);
  }
});
