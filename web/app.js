// app.js -- the play page: an 80x24 terminal on the host's WebSocket, the
// tunes taken out of its stream and played, the touch buttons, and the
// top ten and the callers playing now, refreshed while the page is open.
import './cspstyle.js'; // first: before xterm.js makes its styles
import { TuneFilter } from './tune.js';
import { TonePlayer } from './player.js';

const COLS = 80, ROWS = 24; // the game's screen
const FONT = '"DejaVu Sans Mono", "Cascadia Mono", Consolas, "Liberation Mono", Menlo, monospace';
const FONT_MIN = 6, FONT_MAX = 40; // px
const MARGIN = 16; // px around the page
const SIDE = 18 * 16 + 12; // px of the panel beside the terminal, with the gap
const BESIDE_SHARE = 0.75; // the panel goes below when beside leaves less of the font
const REFRESH_MS = 5000; // the scores and the callers, while the page shows
const REPEAT_DELAY_MS = 250, REPEAT_MS = 90; // a held touch button
const MUTE_KEY = 'pilo.muted'; // localStorage: "1" when the music is off

const $ = (id) => document.getElementById(id);

// ---- The terminal ----------------------------------------------------------

const term = new globalThis.Terminal({
  cols: COLS,
  rows: ROWS,
  fontFamily: FONT,
  fontSize: 16,
  lineHeight: 1,
  letterSpacing: 0,
  customGlyphs: true, // block and box characters drawn whole where the renderer can
  cursorBlink: false,
  scrollback: 0,
  allowProposedApi: false,
});
term.open($('terminal'));
globalThis.piloTerm = term; // for the page's end-to-end test

// ---- Fitting the terminal to the window ------------------------------------

const pad = $('pad');
const coarse = globalThis.matchMedia?.('(pointer: coarse)').matches;
if (coarse) pad.hidden = false;

function screenBox() {
  const el = term.element.querySelector('.xterm-screen') || term.element;
  return { w: el.offsetWidth, h: el.offsetHeight };
}

// Sets the largest whole font size at which 80x24 fits the window, and
// puts the panel beside the terminal, or below it when beside would make
// the terminal much smaller (a narrow or tall window).  Whole sizes keep the cells on whole pixels, so
// block characters meet without seams.
function fit() {
  const size = term.options.fontSize;
  const box = screenBox();
  if (!box.w || !box.h) return;
  const perW = box.w / size, perH = box.h / size;
  const padH = pad.hidden ? 0 : pad.offsetHeight + 8;
  const availH = globalThis.innerHeight - MARGIN - 2 - padH;
  const fits = (w) => Math.floor(Math.min(w / perW, availH / perH));
  const beside = fits(globalThis.innerWidth - MARGIN - 2 - SIDE);
  const below = fits(globalThis.innerWidth - MARGIN - 2);
  const layoutBelow = beside < BESIDE_SHARE * below;
  document.body.classList.toggle('below', layoutBelow);
  let want = Math.max(FONT_MIN, Math.min(FONT_MAX, layoutBelow ? below : beside));
  if (want !== size) term.options.fontSize = want;
  // The estimate can be a pixel off: step down until it fits.
  const maxW = globalThis.innerWidth - MARGIN - 2 - (layoutBelow ? 0 : SIDE);
  while (want > FONT_MIN) {
    const b = screenBox();
    if (b.w <= maxW && b.h <= availH) break;
    term.options.fontSize = --want;
  }
}

let fitQueued = false;
function fitSoon() {
  if (fitQueued) return;
  fitQueued = true;
  requestAnimationFrame(() => {
    fitQueued = false;
    fit();
  });
}
globalThis.addEventListener('resize', fitSoon);
document.fonts?.ready.then(fitSoon);
fit();
term.focus();

// ---- Music -------------------------------------------------------------------

const player = new TonePlayer();
globalThis.piloMusic = player; // for the page's end-to-end test
const muteButton = $('mute');

function showMuted() {
  muteButton.textContent = player.muted ? 'Music: off' : 'Music: on';
  muteButton.setAttribute('aria-pressed', String(player.muted));
}

function storedMuted() {
  try {
    return globalThis.localStorage?.getItem(MUTE_KEY) === '1';
  } catch {
    return false; // storage refused: music on
  }
}

player.setMuted(storedMuted());
showMuted();
muteButton.addEventListener('click', () => {
  player.setMuted(!player.muted);
  try {
    globalThis.localStorage?.setItem(MUTE_KEY, player.muted ? '1' : '0');
  } catch {
    // storage refused: the choice lasts as long as the page
  }
  showMuted();
  term.focus();
});

// The first key press, click or touch lets the page make sound.
const unlock = () => player.unlock();
for (const ev of ['keydown', 'pointerdown', 'touchstart'])
  globalThis.addEventListener(ev, unlock, { capture: true, passive: true });

// ---- The call ----------------------------------------------------------------

const encoder = new TextEncoder();
let socket = null;
let filter = null;
let sentSize = { cols: COLS, rows: ROWS }; // the size the host has been told

function status(text) {
  $('status').textContent = text;
}

function call() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const url = `${scheme}//${location.host}/ws?cols=${term.cols}&rows=${term.rows}`;
  sentSize = { cols: term.cols, rows: term.rows };
  filter = new TuneFilter();
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  socket = ws;
  status('Calling...');
  $('again').hidden = true;
  ws.addEventListener('open', () => status('Connected.'));
  ws.addEventListener('message', (ev) => {
    if (ws !== socket || !(ev.data instanceof ArrayBuffer)) return;
    const { text, tunes } = filter.push(new Uint8Array(ev.data));
    if (text.length) term.write(text);
    for (const t of tunes) player.play(t);
  });
  ws.addEventListener('close', () => {
    if (ws !== socket) return;
    socket = null;
    status('The call has ended.');
    $('again').hidden = false;
  });
}

function send(data) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(data);
}

term.onData((data) => send(encoder.encode(data)));
term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));
term.onResize(({ cols, rows }) => {
  if (cols === sentSize.cols && rows === sentSize.rows) return;
  sentSize = { cols, rows };
  send(JSON.stringify({ cols, rows }));
});

$('again').addEventListener('click', () => {
  term.reset();
  call();
  term.focus();
});

call();

// ---- Touch buttons -----------------------------------------------------------

// A finger on the screen shows the buttons even where the pointer query
// did not tell.
globalThis.addEventListener(
  'touchstart',
  () => {
    if (!pad.hidden) return;
    pad.hidden = false;
    fitSoon();
  },
  { once: true, passive: true },
);

for (const button of pad.querySelectorAll('button')) {
  const bytes = encoder.encode(button.dataset.key);
  let timer = 0;
  const stop = () => {
    clearTimeout(timer);
    clearInterval(timer);
    timer = 0;
  };
  button.addEventListener('pointerdown', (ev) => {
    ev.preventDefault(); // keep the focus on the terminal
    send(bytes);
    if (button.dataset.repeat === undefined) return;
    stop();
    timer = setTimeout(() => {
      timer = setInterval(() => send(bytes), REPEAT_MS);
    }, REPEAT_DELAY_MS);
  });
  for (const ev of ['pointerup', 'pointercancel', 'pointerleave']) button.addEventListener(ev, stop);
  button.addEventListener('contextmenu', (ev) => ev.preventDefault());
}

// ---- The top ten and who is on -----------------------------------------------

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
}

function showScores(list) {
  const body = $('scores').tBodies[0];
  const rows = Array.isArray(list) ? list.slice(0, 10) : [];
  body.replaceChildren();
  for (const s of rows) {
    if (!s || typeof s !== 'object') continue;
    const tr = document.createElement('tr');
    cell(tr, String(s.rank ?? ''));
    cell(tr, String(s.userid ?? ''));
    cell(tr, String(s.score ?? ''));
    cell(tr, String(s.level ?? ''));
    cell(tr, String(s.rows ?? ''));
    cell(tr, String(s.date ?? ''));
    body.appendChild(tr);
  }
  $('noscores').hidden = body.rows.length > 0;
}

function showOnline(o) {
  const on = Number.isFinite(o?.on) ? o.on : 0;
  const playing = Array.isArray(o?.playing) ? o.playing.map(String) : [];
  const callers = on === 1 ? '1 caller on' : `${on} callers on`;
  $('online').textContent = playing.length
    ? `${callers}; playing: ${playing.join(', ')}`
    : `${callers}; nobody is playing just now.`;
}

async function getJson(path) {
  const res = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
  if (!res.ok) throw new Error(`${path}: ${res.status}`);
  return res.json();
}

let refreshing = false;
async function refresh() {
  if (refreshing || document.visibilityState === 'hidden') return;
  refreshing = true;
  try {
    const [scores, online] = await Promise.allSettled([getJson('/api/scores'), getJson('/api/online')]);
    if (scores.status === 'fulfilled') showScores(scores.value);
    if (online.status === 'fulfilled') showOnline(online.value);
    else $('online').textContent = 'Not known just now.';
  } finally {
    refreshing = false;
  }
}

refresh();
setInterval(refresh, REFRESH_MS);
document.addEventListener('visibilitychange', refresh);
