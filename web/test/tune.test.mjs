// tune.test.mjs -- the music parser against a table of tunes (the game's
// own among them), and the stream filter that takes tunes out of the
// host's bytes (tunes split across frames, runaway tunes, stray bytes).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { MAX_TUNE, TuneFilter, parseTune } from '../tune.js';

// Frequencies of the notes the table uses, in Hz (A4 = 440).
const HZ = {
  A0: 27.5, C0: 16.35, B0: 30.87, A1: 55, A2: 110,
  C3: 130.81, D3: 146.83, E3: 164.81, F3: 174.61, G3: 196, A3: 220, B3: 246.94,
  C4: 261.63, Cs4: 277.18, D4: 293.66, Ds4: 311.13, E4: 329.63, A4: 440, B4: 493.88,
  C5: 523.25, D5: 587.33, E5: 659.26, F5: 698.46, G5: 783.99, A5: 880, B5: 987.77,
  A6: 1760,
};

// A note of the table: [note name or 0 for silence, milliseconds].
const GAME = 'the game'; // a tune of the game's own tune table
const tunes = [
  // text, notes, what it shows
  ['MLO0B100', [['B0', 20]], GAME],
  ['MLO5G100', [['G5', 20]], GAME],
  ['MLO5G100F100E100D100C100B100A100',
    [['G5', 20], ['F5', 20], ['E5', 20], ['D5', 20], ['C5', 20], ['B5', 20], ['A5', 20]], GAME],
  ['MLO5A200B200C200D200E200F200G200',
    [['A5', 10], ['B5', 10], ['C5', 10], ['D5', 10], ['E5', 10], ['F5', 10], ['G5', 10]], GAME],
  ['MLO3A200B200C200D200E200F200G200',
    [['A3', 10], ['B3', 10], ['C3', 10], ['D3', 10], ['E3', 10], ['F3', 10], ['G3', 10]], GAME],
  ['C', [['C4', 437.5], [0, 62.5]], 'defaults: octave 4, quarter notes, tempo 120, normal 7/8'],
  ['T120O4L4CDE', [['C4', 437.5], [0, 62.5], ['D4', 437.5], [0, 62.5], ['E4', 437.5], [0, 62.5]],
    'tempo, octave and length set to their defaults'],
  ['MSL8A', [['A4', 187.5], [0, 62.5]], 'staccato sounds 3/4'],
  ['MLMNA', [['A4', 437.5], [0, 62.5]], 'normal after legato'],
  ['MFMBA', [['A4', 437.5], [0, 62.5]], 'foreground and background change no sound'],
  ['MLT60A', [['A4', 1000]], 'tempo 60: a quarter is a second'],
  ['MLT10A', [['A4', 1875]], 'tempo below 32 is 32'],
  ['MLT999A', [['A4', 240000 / (4 * 255)]], 'tempo above 255 is 255'],
  ['MLT' + '9'.repeat(400) + 'A', [['A4', 240000 / (4 * 255)]], 'a number of any length'],
  ['MLT0000060A', [['A4', 1000]], 'leading zeros'],
  ['MLC#D+E-', [['Cs4', 500], ['Ds4', 500], ['Ds4', 500]], 'sharps # and +, flat -'],
  ['MLC-', [['B3', 500]], 'a flat C is the B below'],
  ['MLA4.A4..A2.', [['A4', 750], ['A4', 1125], ['A4', 1500]], 'dots: half as long again, each'],
  ['MLL16AL2B', [['A4', 125], ['B4', 1000]], 'the default length'],
  ['MLL8A4B', [['A4', 500], ['B4', 250]], "a note's own length is for that note only"],
  ['MLL0A', [['A4', 500]], 'length 0 is the default length'],
  ['MLP4R8P.', [[0, 500], [0, 250], [0, 750]], 'pauses P and R, with lengths and dots'],
  ['MLO2A>A<<A', [['A2', 500], ['A3', 500], ['A1', 500]], 'octave up and down'],
  ['MLO6>AO9A', [['A6', 500], ['A6', 500]], 'no octave above 6'],
  ['MLO0<A', [['A0', 500]], 'no octave below 0'],
  ['MLN1N49N0', [['C0', 500], ['C4', 500], [0, 500]], 'note numbers: 0 a pause, 1 the lowest C'],
  ['MLN58.', [['A4', 750]], 'a dotted note number'],
  ['mlo4a', [['A4', 500]], 'letters in either case'],
  ['ML A B', [['A4', 500], ['B4', 500]], 'blanks skipped'],
  ['MT60A', [['A4', 875], [0, 125]], "the introducer's M before a setting is skipped"],
  ['', [], 'an empty tune plays nothing'],
  ['MLAZ', null, 'an unknown letter: the tune is not played'],
  ['MLA$', null, 'an unknown sign: the tune is not played'],
  ['MLN85', null, 'a note number past 84'],
  ['MLN', null, 'a note number missing'],
];

test('tunes give their notes and durations', () => {
  for (const [text, want, why] of tunes) {
    const got = parseTune(text);
    if (want === null) {
      assert.equal(got, null, `${text}: ${why}`);
      continue;
    }
    assert.ok(got, `${text}: ${why}`);
    assert.equal(got.length, want.length, `${text}: ${why}: ${JSON.stringify(got)}`);
    want.forEach(([note, ms], k) => {
      const hz = note === 0 ? 0 : HZ[note];
      assert.ok(Math.abs(got[k].freq - hz) < 0.01, `${text} note ${k}: ${got[k].freq} Hz, want ${note} (${why})`);
      assert.ok(Math.abs(got[k].ms - ms) < 1e-6, `${text} note ${k}: ${got[k].ms} ms, want ${ms} (${why})`);
    });
  }
});

test("the table holds every tune of the game's tune table", () => {
  const source = readFileSync(new URL('../../module/screen/pilsnd.cc', import.meta.url), 'utf8');
  const game = [...source.matchAll(/\{"(M[^"]*)"\}/g)].map((m) => m[1]);
  assert.ok(game.length >= 5, 'the tune table is found');
  const tested = tunes.filter((t) => t[2] === GAME).map((t) => t[0]);
  assert.deepEqual(game.slice().sort(), tested.slice().sort());
});

// ---- The stream filter -------------------------------------------------

const bytes = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const str = (u8) => String.fromCharCode(...u8);

// Runs frames through one filter; the text and the tunes of them all.
function run(frames) {
  const f = new TuneFilter();
  let text = '';
  const got = [];
  for (const fr of frames) {
    const r = f.push(bytes(fr));
    text += str(r.text);
    got.push(...r.tunes);
  }
  return { text, tunes: got, filter: f };
}

const streams = [
  // stream, text for the terminal, tunes, what it shows
  ['hello\r\n', 'hello\r\n', [], 'text passes'],
  ['a\x1b[|MLO5G100\x0e\x0fb', 'a\x18b', ['MLO5G100'], "CTerm's form with its SI"],
  ['a\x1b[|MLO5G100\x0eb', 'a\x18b', ['MLO5G100'], 'a tune without SI'],
  ['\x1b[|MLA\x0e\x0f\x1b[|MLB\x0e\x0f', '\x18\x18', ['MLA', 'MLB'], 'two tunes in a row'],
  ['\x1b[|MLA\x0e\x0f\x0f', '\x18', ['MLA'], 'one SI belongs to the tune; a second is a lone SI'],
  ['\x1b[MLO5G100\x0e', '\x18', ['MLO5G100'], 'ESC [ M form: L reads as ML'],
  ['\x1b[MFA\x0e\x1b[MBA\x0e\x1b[MSA\x0e', '\x18\x18\x18', ['MFA', 'MBA', 'MSA'], 'ESC [ M form: F, B, S are modes'],
  ['\x1b[MNA\x0e\x1b[MN5\x0e', '\x18\x18', ['MNA', 'N5'], 'ESC [ M form: N is a mode unless a digit follows'],
  ['\x1b[MT120A\x0e', '\x18', ['T120A'], 'ESC [ M form: other texts as they are'],
  ['\x1b[NLA\x0e', '\x18', ['MLA'], 'ESC [ N form'],
  ['x\x1b[2My\x1b[Ky', 'x\x1b[2My\x1b[Ky', [], 'other sequences pass, ESC [ 2 M among them'],
  ['\x1b[\x1b[|A\x0e', '\x18', ['A'], 'an ESC [ that an ESC follows is forgotten, as a terminal does'],
  ['\x1b\x1b[|A\x0e', '\x18', ['A'], 'an ESC that an ESC follows is forgotten'],
  ['\x1b[1\x1b[|A\x0e', '\x1b[1\x18', ['A'], 'an open sequence before a tune passes'],
  ['\x1b\r[|A\x0e', '\r\x18', ['A'], 'a control inside an introducer goes out ahead of it'],
  ['x\x1b\x0e[2M', 'x\x1b[2M', [], 'an SO inside a sequence is dropped, the sequence goes on'],
  ['\x1b\x18[Mx', '\x1b\x18[Mx', [], 'a CAN ends the introducer: [M is text'],
  ['\x1b[|MLA\r\nxyz', '\x18\r\nxyz', [], 'a tune broken off by a control byte is dropped'],
  ['\x1b[|MLA\x1b[2Jx', '\x18\x1b[2Jx', [], 'a tune broken off by an escape sequence'],
  ['a\x0eb\x0fc', 'abc', [], 'a lone SO or SI is dropped'],
  ['\x1b[|' + 'A'.repeat(MAX_TUNE) + '\x0e', '\x18', ['A'.repeat(MAX_TUNE)], 'the longest tune'],
  ['\x1b[|' + 'A'.repeat(MAX_TUNE + 5) + '\x0e\x0f', '\x18AAAAA', [], 'a runaway tune is dropped'],
  ['\x1b[2\x1b[|A\x0eM', '\x1b[2\x18M', ['A'], 'a CAN keeps the bytes around a tune apart'],
  ['\xe2\x96\x88\xe2\x94\x80', '\xe2\x96\x88\xe2\x94\x80', [], 'UTF-8 passes byte for byte'],
];

test('the filter takes the tunes out of the stream', () => {
  for (const [stream, text, want, why] of streams) {
    const r = run([stream]);
    assert.equal(r.text, text, why);
    assert.deepEqual(r.tunes, want, why);
  }
});

test('the filter gives the same at every split into two frames, and byte by byte', () => {
  for (const [stream, text, want, why] of streams) {
    for (let cut = 0; cut <= stream.length; ++cut) {
      const r = run([stream.slice(0, cut), stream.slice(cut)]);
      assert.equal(r.text, text, `${why}, cut at ${cut}`);
      assert.deepEqual(r.tunes, want, `${why}, cut at ${cut}`);
    }
    const r = run([...stream]);
    assert.equal(r.text, text, `${why}, byte by byte`);
    assert.deepEqual(r.tunes, want, `${why}, byte by byte`);
  }
});

test('what the filter holds is bounded', () => {
  const f = new TuneFilter();
  f.push(bytes('\x1b[|'));
  for (let k = 0; k < 1000; ++k) {
    f.push(bytes('A'.repeat(1000)));
    assert.ok(f.tune.length <= MAX_TUNE);
  }
});

// A small fixed-seed generator, so that a failure can be run again.
function random(seed) {
  let x = seed >>> 0;
  return (n) => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x % n;
  };
}

test('no tune, SO or SI ever reaches the terminal, however the stream is cut', () => {
  const alphabet = ['\x1b', '\x18', '[', '|', 'M', 'N', 'L', '2', 'A', '\x0e', '\x0f', '\r', 'x', '\x1b[|', '\x1b[M'];
  const rnd = random(13);
  for (let round = 0; round < 500; ++round) {
    let stream = '';
    for (let k = rnd(60); k > 0; --k) stream += alphabet[rnd(alphabet.length)];
    const frames = [];
    for (let at = 0; at < stream.length; ) {
      const len = 1 + rnd(8);
      frames.push(stream.slice(at, at + len));
      at += len;
    }
    const whole = run([stream]);
    const cut = run(frames);
    assert.equal(cut.text, whole.text, JSON.stringify(frames));
    assert.deepEqual(cut.tunes, whole.tunes, JSON.stringify(frames));
    // What is still held at the end is not terminal text either, so the
    // text may end in ESC or ESC [ held back; inside, no introducer.
    assert.doesNotMatch(whole.text, /\x1b\[[|MN]|[\x0e\x0f]/, JSON.stringify(stream));
  }
});
