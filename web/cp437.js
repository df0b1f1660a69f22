// The listing's bytes as a DOS screen shows them: code page 437, the PC's own character
// set, with a glyph for every byte (the faces, suits and arrows of 0x01-0x1F, the house of
// 0x7F, the accented letters, box drawing, Greek and signs of 0x80-0xFF). Byte 0 and 0xFF
// show as blanks, as on the screen. Every byte gets one character, so a position in the
// shown text is the same position in the bytes.
'use strict';

const Cp437 = (() => {
  const low = ' ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼';
  const high =
    'ÇüéâäàåçêëèïîìÄÅ' + 'ÉæÆôöòûùÿÖÜ¢£¥₧ƒ' + 'áíóúñÑªº¿⌐¬½¼¡«»' + '░▒▓│┤╡╢╖╕╣║╗╝╜╛┐' +
    '└┴┬├─┼╞╟╚╔╩╦╠═╬╧' + '╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' + 'αßΓπΣσµτΦΘΩδ∞φε∩' + '≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
  const GLYPHS = [];
  for (let b = 0; b < 256; ++b) {
    GLYPHS.push(b < 0x20 ? low[b] : b === 0x7f ? '⌂' : b < 0x80 ? String.fromCharCode(b) : high[b - 0x80]);
  }

  // A string of byte codes (each character's code is one byte, 0 to 255) as the screen's
  // glyphs.
  function glyphs(codes) {
    let s = '';
    for (let i = 0; i < codes.length; ++i) s += GLYPHS[codes.charCodeAt(i) & 0xff];
    return s;
  }

  return { GLYPHS, glyphs };
})();

if (typeof module !== 'undefined') module.exports = Cp437;
