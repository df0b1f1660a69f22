// Any sound in: a file that is not a voice file but that the browser decodes (WAV, MP3,
// Ogg, FLAC...) is made into one (voice_maker.js) at the rate chosen, offered for
// download, and then listed, rendered and played as any voice file. The A/B switch plays
// the sound it was made of instead of the PC speaker's render, at the same moment of the
// sound, and back: the original through an audio element on its own file (the browser
// decodes it as it plays, so a long one is never held decoded), its moment mapped to the
// render's by where each line of the voice file began to sound. Runs over page.js's
// state and its play() and stop().
'use strict';

const soundIn = (() => {
  let made = null;  // { bytes, name, voc, rate, asked, seconds, url, vocUrl, audio, map, mapRows, row }
  let opening = 0;  // the latest file opened: a slower decode of an earlier one is dropped

  const begins = (bytes, ...tags) => tags.some((t) => String.fromCharCode(...bytes.subarray(0, t.length)) === t);
  const isVoice = (bytes, name) => /\.voc$/i.test(name) || begins(bytes, 'Creative Voice File');
  // The beginnings of the sound files that browsers play: WAV, Ogg, FLAC, MP3 (a tag or
  // a frame), AIFF, AU, MP4.
  const isSound = (bytes) => begins(bytes, 'RIFF', 'OggS', 'fLaC', 'ID3', 'FORM', '.snd')
    || (bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0) || begins(bytes.subarray(4), 'ftyp');
  const pressed = () => $('ab').getAttribute('aria-pressed') === 'true';
  const playingOriginal = () => made !== null && made.audio !== null && !made.audio.paused;

  // Lets go of the sound last made: its files' URLs, the original's player, the switch.
  function forget() {
    ++opening;
    if (!made) return;
    stopOriginal();
    URL.revokeObjectURL(made.url);
    URL.revokeObjectURL(made.vocUrl);
    made = null;
    const link = $('voc-download');
    link.removeAttribute('href');
    link.classList.add('disabled');
    link.setAttribute('aria-disabled', 'true');
    $('ab').disabled = true;
    $('ab').setAttribute('aria-pressed', 'false');
  }

  // Opens a file that is not a voice file as the voice file made of its sound. False,
  // with nothing made, for a voice file or a file that the browser cannot decode and
  // that is no sound file either: the lister then says what it is.
  async function open(bytes, name) {
    forget();
    if (isVoice(bytes, name)) return false;
    return make(bytes, name);
  }

  async function make(bytes, name) {
    const ticket = ++opening;
    const asked = Number($('rate').value);
    const tc = VoiceMaker.timeConstant(asked);
    const rate = VoiceMaker.heldRate(tc);
    setStatus(`Decoding ${name}…`);
    document.body.dataset.state = 'decoding';
    const channels = await VoiceMaker.decode(bytes, rate);
    if (ticket !== opening) return true;  // another file was opened meanwhile
    if (!channels && !isSound(bytes)) return false;
    if (!channels) {
      state.voice = null;
      state.name = name;
      forget();
      showListing([], '');
      $('failure').hidden = true;
      drawWave();
      setStatus(`This browser could not decode ${name}: the file is damaged, of a kind it does not play, or too long `
                + 'to decode at once.');
      document.body.dataset.state = 'undecoded';
      return true;
    }
    setStatus(`Making ${name} into a voice file…`);
    const voc = await VoiceMaker.voiceFileInSteps(channels, tc);
    if (ticket !== opening) return true;
    const old = made;
    made = { bytes, name, rate, asked, seconds: channels[0].length / rate, audio: null, map: null, mapRows: null, row: -1,
             url: URL.createObjectURL(new Blob([bytes])),
             vocUrl: URL.createObjectURL(new Blob([voc], { type: 'application/octet-stream' })),
             voc: name.replace(/(.)\.[^./]*$/, '$1') + '.voc' };
    if (old) {
      if (old.audio) old.audio.pause();
      URL.revokeObjectURL(old.url);
      URL.revokeObjectURL(old.vocUrl);
    }
    const link = $('voc-download');
    link.href = made.vocUrl;
    link.download = made.voc;
    link.classList.remove('disabled');
    link.removeAttribute('aria-disabled');
    $('ab').disabled = false;
    await openVoice(voc, made.voc);
    return true;
  }

  // The rate chosen anew: the sound is made again at that rate. Another PC renders
  // the same voice file again.
  $('rate').addEventListener('change', () => { if (made) { stopOriginal(); make(made.bytes, made.name); } });
  $('model').addEventListener('change', () => stopOriginal());

  // Said after the file's name: what it was made of.
  function madeFrom() {
    if (!made) return '';
    const asked = made.asked === made.rate ? '' : `, the nearest to the ${made.asked} asked`;
    return ` (made from ${made.name} at ${made.rate} samples a second${asked})`;
  }

  // The render's moments and the sound's, from the listing of the render that is shown.
  function map() {
    if (made.mapRows !== state.rows) {
      const lines = [];
      for (const row of state.rows) {
        const m = /^sound +(\d+)@/.exec(row.text);
        if (m && row.at !== null) lines.push({ at: row.at, count: Number(m[1]) });
      }
      made.map = VoiceMaker.timeline(lines, renderLength(), made.rate);
      made.mapRows = state.rows;
    }
    return made.map;
  }

  function original() {
    if (!made.audio) {
      made.audio = new Audio(made.url);
      made.audio.preload = 'auto';
      made.audio.addEventListener('ended', stopOriginal);
    }
    return made.audio;
  }

  // Plays the original from `seconds` into it, where the switch says to hear it.
  function playOriginal(seconds) {
    stop();
    const audio = original();
    audio.currentTime = Math.max(0, Math.min(seconds, made.seconds));
    audio.play().catch((e) => setStatus(`The original cannot play here: ${e.message || e}`));
    $('play').textContent = 'Stop';
    document.body.dataset.playing = 'original';
    requestAnimationFrame(follow);
  }

  function stopOriginal() {
    if (!made || !made.audio) return;
    const was = !made.audio.paused || document.body.dataset.playing === 'original';
    made.audio.pause();
    if (!was) return;
    $('play').textContent = 'Play';
    document.body.dataset.playing = 'no';
    markRow(-1);
    $('position').textContent = '';
    drawWave();
  }

  // The original's position on the waveform and in the listing, as the render's is shown.
  function follow() {
    if (document.body.dataset.playing !== 'original' || !made) return;
    const seconds = made.audio.currentTime;
    const sample = map().sample(seconds);
    drawWave(sample);
    const row = rowAt(sample);
    markRow(row);
    $('position').textContent = `${seconds.toFixed(2)} s of ${made.seconds.toFixed(2)} s of ${made.name}, the original`
      + (row >= 0 ? `, line ${row + 1}` : '');
    document.body.dataset.original = seconds.toFixed(3);
    requestAnimationFrame(follow);
  }

  function markRow(row) {
    if (row === made.row) return;
    const items = $('listing').children;
    if (made.row >= 0 && items[made.row]) { items[made.row].classList.remove('playing'); items[made.row].removeAttribute('aria-current'); }
    if (row >= 0 && items[row]) {
      items[row].classList.add('playing');
      items[row].setAttribute('aria-current', 'true');
      items[row].scrollIntoView({ block: 'nearest' });
    }
    made.row = row;
  }

  // The switch: what is playing goes on from the same moment in the other.
  $('ab').addEventListener('click', () => {
    if (!made) return;
    const toOriginal = !pressed();
    $('ab').setAttribute('aria-pressed', String(toOriginal));
    document.body.dataset.hearing = toOriginal ? 'original' : 'speaker';
    if (toOriginal && state.player) {
      playOriginal(map().seconds(playing(state.player)));
    } else if (!toOriginal && playingOriginal()) {
      const seconds = made.audio.currentTime;
      stopOriginal();
      play(map().sample(seconds));
    }
  });

  // The Play button and a click on the waveform, while the switch says the original:
  // true when they are taken here.
  function play_(sample) {
    if (!made || !pressed()) return false;
    if (sample === undefined && playingOriginal()) stopOriginal();
    else playOriginal(sample === undefined ? 0 : map().seconds(sample));
    return true;
  }

  return { open, forget, madeFrom, play: play_ };
})();
