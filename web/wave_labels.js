// Where the waveform's numbers stand: each sound or silence line's number just right of
// the tick where its band begins, so that a number always names the band it stands on
// (a marker, text or repeat line takes no time and shares its tick with the band after
// it: it gets the tick, not the number). A number that would touch the one before it, or
// run past the right edge, is left out.
'use strict';

const WaveLabels = (() => {
  const sounds = (text) => text.startsWith('sound') || text.startsWith('silence');

  // rows: the listing's [{ text, at }] (at: the render's sample where the line began, or
  // null); x(sample): its column; width: the canvas's; measure(label): a label's width;
  // pad: the space between a tick and its number, and between two numbers.
  // Gives [{ x, label }]: where each number drawn begins.
  function place(rows, x, width, measure, pad) {
    const placed = [];
    let free = -Infinity;  // where the last number drawn ends, with its space
    rows.forEach((row, i) => {
      if (row.at === null || !sounds(row.text)) return;
      const label = String(i + 1);
      const from = Math.round(x(row.at)) + pad;
      const end = from + measure(label);
      if (from < free || end > width) return;
      placed.push({ x: from, label });
      free = end + pad;
    });
    return placed;
  }

  return { place };
})();

if (typeof module !== 'undefined') module.exports = WaveLabels;
