// replay.js -- the replay page: a recorded game (/replay/ID.cast, asciicast
// v2) played in a read-only terminal of the player's screen size, with play
// and pause, speeds 1x to 8x and a bar to seek.  Seeking writes every frame
// up to the point at once into a reset terminal, so the screen is the one
// the player had then.
import './cspstyle.js'; // first: before xterm.js makes its styles
import { FONT, PALETTE } from './palette.js';

const CELL_MIN = 4, CELL_MAX = 24; // px: the width of a cell
const MARGIN = 16, SIDE = 18 * 16 + 12; // px around the page, and of the panel beside it
const TICK_MS = 20;
const MAX_SIDE = 1000; // the largest screen side a recording may name

const $ = (id) => document.getElementById(id);
const id = location.pathname.replace(/^\/replay\//, '');

const term = new globalThis.Terminal({
  cols: 80,
  rows: 24,
  fontFamily: FONT,
  fontSize: 8,
  lineHeight: 1,
  customGlyphs: true,
  theme: { ...PALETTE, cursor: PALETTE.background },
  drawBoldTextInBrightColors: true,
  cursorBlink: false,
  cursorInactiveStyle: 'none',
  disableStdin: true,
  scrollback: 0,
});
term.open($('terminal'));
globalThis.piloTerm = term; // for the page's end-to-end test

// The font size at which the whole screen fits the window beside the panel.
function fit() {
  const box = (term.element.querySelector('.xterm-screen') || term.element).getBoundingClientRect();
  if (!box.width || !box.height) return;
  const size = term.options.fontSize;
  const perW = box.width / term.cols / size, perH = box.height / term.rows / size;
  const width = document.documentElement.clientWidth - MARGIN - SIDE;
  const height = globalThis.innerHeight - MARGIN;
  const px = Math.min(width / term.cols, (height / term.rows) * (perW / perH));
  term.options.fontSize = Math.max(CELL_MIN, Math.min(CELL_MAX, Math.floor(px))) / perW;
}
globalThis.addEventListener('resize', fit);
document.fonts?.ready.then(fit);

// The recording: its header and its output events [seconds, text].
function parseCast(text) {
  const lines = text.split('\n').filter((l) => l.length > 0);
  const header = JSON.parse(lines.shift() ?? '{}');
  const events = [];
  for (const line of lines) {
    const e = JSON.parse(line);
    if (Array.isArray(e) && e[1] === 'o' && typeof e[2] === 'string' && Number.isFinite(e[0])) events.push([e[0], e[2]]);
  }
  return { header, events };
}

const clock = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;

const player = {
  events: [],
  duration: 0,
  at: 0,        // seconds into the game
  next: 0,      // the first event not yet written
  playing: false,
  last: 0,      // performance.now() of the last tick
  timer: null,
  ended: false,

  show() {
    $('clock').textContent = `${clock(this.at)} / ${clock(this.duration)}`;
    $('seek').value = String(Math.round(this.at * 1000));
    $('playpause').textContent = this.playing ? 'Pause' : 'Play';
  },
  // Writes the events up to the time, in one piece.
  writeTo(t) {
    let text = '';
    while (this.next < this.events.length && this.events[this.next][0] <= t) text += this.events[this.next++][1];
    this.at = t;
    return new Promise((done) => (text ? term.write(text, done) : done()));
  },
  tick() {
    const now = performance.now();
    const speed = Number($('speed').value) || 1;
    const t = Math.min(this.duration, this.at + ((now - this.last) / 1000) * speed);
    this.last = now;
    const written = this.writeTo(t);
    if (this.next >= this.events.length) {
      this.pause();
      // The end is reached when the terminal has drawn the last frame, not
      // when it was handed over: until then the screen is one frame behind.
      written.then(() => {
        if (this.playing || this.next < this.events.length) return;  // played or sought meanwhile
        this.ended = true;
        $('status').textContent = 'The end of the game.';
      });
    }
    this.show();
  },
  play() {
    if (this.playing) return;
    if (this.next >= this.events.length) this.seek(0);
    this.playing = true;
    this.ended = false;
    this.last = performance.now();
    this.timer = setInterval(() => this.tick(), TICK_MS);
    $('status').textContent = 'Playing.';
    this.show();
  },
  pause() {
    this.playing = false;
    clearInterval(this.timer);
    this.timer = null;
    this.show();
  },
  // The screen at t seconds: everything up to it written at once into a
  // reset terminal (or on from where the screen is, going forward).
  seek(t) {
    const to = Math.max(0, Math.min(this.duration, t));
    if (to < this.at || this.next === 0) {
      term.reset();
      this.next = 0;
    }
    const written = this.writeTo(to);
    this.ended = this.next >= this.events.length;
    this.show();
    return written;
  },
};
globalThis.piloReplay = player; // for the page's end-to-end test

$('playpause').addEventListener('click', () => (player.playing ? player.pause() : player.play()));
$('seek').addEventListener('input', () => player.seek(Number($('seek').value) / 1000));

async function load() {
  if (!/^[a-z2-7]{20}$/.test(id)) {
    $('status').textContent = 'No such game.';
    return;
  }
  try {
    const res = await fetch(`/replay/${id}.cast`, { cache: 'no-store', credentials: 'same-origin' });
    if (!res.ok) {
      $('status').textContent = 'This game cannot be shown.';
      return;
    }
    const { header, events } = parseCast(await res.text());
    const cols = Number(header.width), rows = Number(header.height);
    if (Number.isInteger(cols) && Number.isInteger(rows) && cols > 0 && rows > 0 && cols <= MAX_SIDE && rows <= MAX_SIDE)
      term.resize(cols, rows);
    fit();
    player.events = events;
    player.duration = events.length ? events[events.length - 1][0] : 0;
    $('seek').max = String(Math.round(player.duration * 1000));
    $('seek').disabled = false;
    $('playpause').disabled = false;
    if (typeof header.title === 'string') {
      document.title = `Pilo -- ${header.title}`;
      $('status').textContent = header.title;
    }
    const cast = document.createElement('a');
    cast.href = `/replay/${id}.cast`;
    cast.textContent = 'asciicast';
    const tty = document.createElement('a');
    tty.href = `/replay/${id}.ttyrec`;
    tty.textContent = 'ttyrec';
    $('links').replaceChildren('Download: ', cast, ', ', tty);
    player.show();
    player.loaded = true;
    player.play();
  } catch {
    $('status').textContent = 'This game cannot be shown.';
  }
}

load();
