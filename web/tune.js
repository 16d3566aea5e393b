// tune.js -- the music in the host's output: a stream filter that takes
// the tunes out of the bytes before the terminal sees them, and a parser
// of the ANSI music string that turns a tune into notes to play.
//
// An ES module without dependencies, so that the page and Node's test
// runner load the same code.

const ESC = 0x1b;
const CSI = 0x5b; // '[' after ESC
const SO = 0x0e; // ends a tune
const SI = 0x0f; // sent after a tune's SO; dropped with it
const BAR = 0x7c; // '|': CTerm's introducer, ESC [ |
const CAN = 0x18; // stands where a tune was taken out
const SUB = 0x1a; // like CAN, ends any sequence
const M = 0x4d; // 'M': the oldest introducer, ESC [ M
const N = 0x4e; // 'N': a later variant, ESC [ N

// The longest tune text the filter holds; a longer one is dropped.
export const MAX_TUNE = 1024;

// Where the filter stands between two bytes.
const TEXT = 0; // passing text
const SAW_ESC = 1; // held an ESC: the next byte decides
const SAW_CSI = 2; // held ESC [: the next byte decides
const IN_TUNE = 3; // collecting a tune's text up to its SO
const AFTER_TUNE = 4; // a tune just ended: an SI here belongs to it

// Whether a byte may stand in a tune's text: printable ASCII.
function tuneByte(b) {
  return b >= 0x20 && b <= 0x7e;
}

// The music texts of the ESC [ M and ESC [ N forms, read as if they began
// with the music-mode M: a text beginning with B, F, L or S, or with N not
// followed by a digit, is a music mode (ESC [ M F ... is MF).  A text of
// the CTerm form is taken as it is.
function asMusicText(intro, text) {
  if (intro === BAR) return text;
  const c = text.charAt(0).toUpperCase();
  const next = text.charAt(1);
  if (c !== '' && 'BFLS'.includes(c)) return 'M' + text;
  if (c === 'N' && !(next >= '0' && next <= '9')) return 'M' + text;
  return text;
}

// TuneFilter takes the tunes out of a stream of the host's bytes.
//
// push(bytes) takes the next piece of the stream (a Uint8Array, one
// WebSocket frame) and returns {text, tunes}: the bytes for the terminal
// and the music texts of the tunes that ended in this piece.  A tune or
// an introducer split across pieces is held until its end comes; what is
// held is at most MAX_TUNE bytes.
//
// Taken out: ESC [ | text SO, ESC [ M text SO and ESC [ N text SO, with an
// SI directly after the SO.  None of it ever reaches the terminal (ESC [ M
// there would delete a line).  A tune broken off by a byte that is not
// printable ASCII is dropped and that byte goes on as text; a tune longer
// than MAX_TUNE is dropped and what follows goes on as text.  A lone SO or
// SI is dropped too: it would switch the terminal's character set.
// ESC [ with parameters (ESC [ 2 M and the like) passes unchanged.
// Between the bytes of an introducer the filter reads controls as a
// terminal does: an ESC starts again (the held ESC or ESC [ is forgotten),
// CAN and SUB end it, any other control goes out ahead of it.
//
// Where a tune was taken out the text gets one CAN.  A terminal ignores
// it, except that it ends an escape sequence left open: without it, bytes
// on the two sides of a tune (ESC [ 2 before, M after) would join into
// one sequence that the tune's own ESC would have broken.
export class TuneFilter {
  constructor() {
    this.state = TEXT;
    this.intro = 0; // the introducer's last byte while IN_TUNE
    this.tune = []; // the tune's text so far, as character codes
  }

  push(bytes) {
    const out = new Uint8Array(bytes.length + 3); // + the ESC [ held before, a CAN
    let n = 0;
    const tunes = [];
    for (let i = 0; i < bytes.length; ++i) {
      const b = bytes[i];
      if (this.state === IN_TUNE) {
        if (b === SO) {
          tunes.push(asMusicText(this.intro, String.fromCharCode(...this.tune)));
          this.tune = [];
          out[n++] = CAN;
          this.state = AFTER_TUNE;
          continue;
        }
        if (tuneByte(b) && this.tune.length < MAX_TUNE) {
          this.tune.push(b);
          continue;
        }
        // Broken off or runaway: dropped, and the byte is text.
        this.tune = [];
        out[n++] = CAN;
        this.state = TEXT;
      } else if (this.state === AFTER_TUNE) {
        this.state = TEXT;
        if (b === SI) continue;
      } else if (this.state === SAW_ESC || this.state === SAW_CSI) {
        if (b === CSI && this.state === SAW_ESC) {
          this.state = SAW_CSI;
          continue;
        }
        if (this.state === SAW_CSI && (b === BAR || b === M || b === N)) {
          this.state = IN_TUNE;
          this.intro = b;
          this.tune = [];
          continue;
        }
        if (b === ESC) {
          // A terminal starts a new sequence and forgets the held one.
          this.state = SAW_ESC;
          continue;
        }
        if (b < 0x20 && b !== CAN && b !== SUB) {
          // A terminal acts on a control inside a sequence and goes on
          // with the sequence, so the control goes out ahead of it.
          if (b !== SO && b !== SI) out[n++] = b;
          continue;
        }
        out[n++] = ESC;
        if (this.state === SAW_CSI) out[n++] = CSI;
        this.state = TEXT;
      }
      // TEXT
      if (b === ESC) this.state = SAW_ESC;
      else if (b !== SO && b !== SI) out[n++] = b;
    }
    return { text: out.subarray(0, n), tunes };
  }
}

// ---- The music string --------------------------------------------------

// Music modes: how much of its length a note sounds; the rest is silence.
const MODES = { N: 7 / 8, L: 1, S: 3 / 4 };

// Semitones of the notes above C.
const STEPS = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };

// Limits of the settings; a number outside is brought to the nearest.
const TEMPO_MIN = 32, TEMPO_MAX = 255, TEMPO_DEFAULT = 120;
const OCTAVE_MIN = 0, OCTAVE_MAX = 6, OCTAVE_DEFAULT = 4;
const LENGTH_MIN = 1, LENGTH_MAX = 999, LENGTH_DEFAULT = 4;
const NOTE_MAX = 84; // N0 is a pause, N1..N84 notes from C in octave 0
const NUMBER_MAX = 99999; // a longer number counts as this (then brought into range)

// The frequency in Hz of a semitone counted from C in octave 0: equal
// temperament with A in octave 4 at 440 Hz, so octave 4 starts at middle C.
export function frequency(semitone) {
  return 440 * Math.pow(2, (semitone - (4 * 12 + 9)) / 12);
}

function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

// parseTune turns a music text into the notes it plays: an array of
// {freq, ms} in order, freq 0 for a silence.  It returns null for a text
// that holds anything it does not know: such a tune is not played at all.
//
// The text (letters in either case, blanks skipped):
//   MF MB        foreground / background: no change in what sounds
//   MN ML MS     normal (a note sounds 7/8 of its length), legato (all of
//                it), staccato (3/4); the rest of the length is silence
//   M            any other M is the introducer's and is skipped
//   T n          tempo, quarter notes a minute, 32..255 (120)
//   O n          octave 0..6 (4); < and > one octave down and up
//   L n          length of the notes that name none: 1 whole, 4 quarter (4)
//   A..G         a note, then # or + sharp, - flat, a length, dots
//   N n          note number n: 0 a pause, 1..84 from C in octave 0
//   P n, R n     a pause of length n (the default length without one)
//   .            after a note or a pause: half as long again, repeatable
// A note of length n lasts 4/n quarter notes: 240000 / (n * tempo) ms.
export function parseTune(text) {
  const s = String(text).toUpperCase().replace(/ /g, '');
  let tempo = TEMPO_DEFAULT, octave = OCTAVE_DEFAULT, length = LENGTH_DEFAULT;
  let sound = MODES.N;
  const notes = [];
  let i = 0;

  // A number at i, or def when there is none.
  const number = (def) => {
    let j = i;
    while (j < s.length && s[j] >= '0' && s[j] <= '9') ++j;
    if (j === i) return def;
    const v = Math.min(Number(s.slice(i, j)), NUMBER_MAX);
    i = j;
    return v;
  };
  // The factor of the dots at i.
  const dots = () => {
    let f = 1;
    for (; s[i] === '.'; ++i) f *= 1.5;
    return f;
  };
  // The length at i (a note's own, or the default) times its dots, in ms.
  const duration = () => {
    const n = clamp(number(length) || length, LENGTH_MIN, LENGTH_MAX);
    return (240000 / (n * tempo)) * dots();
  };
  const play = (semitone, ms) => {
    const on = ms * sound;
    notes.push({ freq: frequency(semitone), ms: on });
    if (ms > on) notes.push({ freq: 0, ms: ms - on });
  };

  while (i < s.length) {
    const c = s[i++];
    if (c in STEPS) {
      let semitone = octave * 12 + STEPS[c];
      if (s[i] === '#' || s[i] === '+') {
        ++semitone;
        ++i;
      } else if (s[i] === '-') {
        --semitone;
        ++i;
      }
      play(semitone, duration());
    } else if (c === 'M') {
      if (s[i] in MODES) sound = MODES[s[i++]];
      else if (s[i] === 'F' || s[i] === 'B') ++i;
    } else if (c === 'T') {
      tempo = clamp(number(TEMPO_DEFAULT), TEMPO_MIN, TEMPO_MAX);
    } else if (c === 'O') {
      octave = clamp(number(OCTAVE_DEFAULT), OCTAVE_MIN, OCTAVE_MAX);
    } else if (c === '<') {
      octave = Math.max(OCTAVE_MIN, octave - 1);
    } else if (c === '>') {
      octave = Math.min(OCTAVE_MAX, octave + 1);
    } else if (c === 'L') {
      length = clamp(number(LENGTH_DEFAULT) || LENGTH_DEFAULT, LENGTH_MIN, LENGTH_MAX);
    } else if (c === 'P' || c === 'R') {
      notes.push({ freq: 0, ms: duration() });
    } else if (c === 'N') {
      const k = number(-1);
      if (k < 0 || k > NOTE_MAX) return null;
      const ms = (240000 / (length * tempo)) * dots();
      if (k === 0) notes.push({ freq: 0, ms });
      else play(k - 1, ms);
    } else {
      return null;
    }
  }
  return notes;
}
