// app.js -- the play page: an 80x24 terminal on the host's WebSocket, the
// tunes taken out of its stream and played, the touch buttons, and the
// top ten and the callers playing now, refreshed while the page is open.
import './cspstyle.js'; // first: before xterm.js makes its styles
import { TuneFilter } from './tune.js';
import { TonePlayer } from './player.js';
import { FONT, PALETTE } from './palette.js';

const COLS = 80, ROWS = 24; // the game's screen
const CELL_MIN = 4, CELL_MAX = 24; // px: the width of a cell
const ROW_OVERLAP = 1.5; // px that a row's text is stretched past its row
const MARGIN = 16; // px around the page
const SIDE = 18 * 16 + 12; // px of the panel beside the terminal, with the gap
const BESIDE_SHARE = 0.6; // the panel goes below when beside leaves less of the font
const REFRESH_MS = 5000; // the scores and the callers, while the page shows
const REPEAT_DELAY_MS = 250, REPEAT_MS = 90; // a held touch button
const MUTE_KEY = 'pilo.muted'; // localStorage: "1" when the music is off

const $ = (id) => document.getElementById(id);

// ---- The terminal ----------------------------------------------------------

const term = new globalThis.Terminal({
  cols: COLS,
  rows: ROWS,
  fontFamily: FONT,
  fontSize: 8, // small until fit(): a screen wider than a phone's would widen its page
  lineHeight: 1,
  letterSpacing: 0,
  customGlyphs: true, // block and box characters drawn whole where the renderer can
  theme: PALETTE,
  drawBoldTextInBrightColors: true, // bold cyan is the frame's bright cyan
  cursorBlink: false,
  cursorStyle: 'bar', // thin: the game parks the cursor on its frame
  scrollback: 0,
  allowProposedApi: false,
});
term.open($('terminal'));
globalThis.piloTerm = term; // for the page's end-to-end test

// ---- Fitting the terminal to the window ------------------------------------

const pad = $('pad');
const coarse = globalThis.matchMedia?.('(pointer: coarse)').matches;
if (coarse) pad.hidden = false;

// The size of one cell on the screen, in CSS pixels.
function cellSize() {
  const box = (term.element.querySelector('.xterm-screen') || term.element).getBoundingClientRect();
  return { w: box.width / COLS, h: box.height / ROWS };
}

// Sets a font size at which a cell is px wide, a whole number of the
// screen's own pixels, so that every character starts on a pixel and
// block characters side by side meet without a seam (xterm.js makes the
// row height whole by itself).
function setCellWidth(px, perW) {
  term.options.fontSize = px / perW;
  const w = cellSize().w;
  if (w > 0 && Math.abs(w - px) > 0.002) term.options.fontSize *= px / w;
}

// Stretches each row's text a little taller than the row.  A block
// character is as tall as the font, which is not a whole number of
// pixels, while xterm.js rounds the row up to whole pixels: two rows of
// blocks would show a thin seam between them.  Stretched by ROW_OVERLAP
// pixels, the text of each row covers it; the next row paints over the
// overlap.
function stretchRows() {
  const row = cellSize().h;
  const scale = row > 0 ? (row + ROW_OVERLAP) / row : 1;
  $('terminal').style.setProperty('--row-stretch', String(scale));
}

// Fits 80x24 to the window at the widest cell of whole screen pixels,
// and puts the panel beside the terminal, or below it when beside would
// make the terminal much smaller (a narrow or tall window).
function fit() {
  // The page's own width: a phone's innerWidth grows with content too wide.
  const width = document.documentElement.clientWidth || globalThis.innerWidth;
  const height = globalThis.visualViewport?.height || globalThis.innerHeight;
  const cell = cellSize();
  if (!cell.w || !cell.h) return;
  const size = term.options.fontSize;
  const perW = cell.w / size, perH = cell.h / size; // cell per px of font
  const padH = pad.hidden ? 0 : pad.offsetHeight + 8;
  const availH = height - MARGIN - 2 - padH;
  const dpr = globalThis.devicePixelRatio || 1;
  const widest = (w) => Math.floor(Math.min(w / COLS, ((availH / ROWS) * perW) / perH) * dpr) / dpr;
  const beside = widest(width - MARGIN - 2 - SIDE);
  const below = widest(width - MARGIN - 2);
  const layoutBelow = beside < BESIDE_SHARE * below;
  document.body.classList.toggle('below', layoutBelow);
  const availW = width - MARGIN - 2 - (layoutBelow ? 0 : SIDE);
  let px = Math.max(CELL_MIN, Math.min(CELL_MAX, layoutBelow ? below : beside));
  if (Math.abs(cell.w - px) > 0.002) setCellWidth(px, perW);
  // The row height is rounded up: step down until it fits.
  for (let c = cellSize(); px > CELL_MIN && (c.w * COLS > availW || c.h * ROWS > availH); c = cellSize()) {
    px -= 1 / dpr;
    setCellWidth(px, perW);
  }
  stretchRows();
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
globalThis.visualViewport?.addEventListener('resize', fitSoon);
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
    // The player's name links to their recent games.
    if (typeof s.userid === 'string' && s.userid) {
      const games = document.createElement('a');
      games.href = `/games/${encodeURIComponent(s.userid)}`;
      games.className = 'games';
      games.textContent = s.userid;
      tr.lastChild.replaceChildren(games);
    }
    cell(tr, String(s.score ?? ''));
    // A recorded game: the score links to its replay.
    if (typeof s.replay === 'string' && /^\/replay\/[a-z2-7]{20}$/.test(s.replay)) {
      const link = document.createElement('a');
      link.href = s.replay;
      link.className = 'replay';
      link.title = 'Replay this game';
      link.textContent = tr.lastChild.textContent;
      tr.lastChild.replaceChildren(link);
    }
    cell(tr, String(s.level ?? ''));
    cell(tr, String(s.rows ?? ''));
    cell(tr, String(s.date ?? ''));
    body.appendChild(tr);
  }
  $('noscores').hidden = body.rows.length > 0;
}

// "2 callers on; playing: ann (Watch, 1 watching), bob" -- a Watch link
// for each game whose player lets others watch.
function showOnline(o) {
  const on = Number.isFinite(o?.on) ? o.on : 0;
  const playing = Array.isArray(o?.playing) ? o.playing.map(String) : [];
  const games = Array.isArray(o?.games) ? o.games : [];
  const callers = on === 1 ? '1 caller on' : `${on} callers on`;
  const line = $('online');
  if (!playing.length) {
    line.textContent = `${callers}; nobody is playing just now.`;
    return;
  }
  line.replaceChildren(`${callers}; playing: `);
  playing.forEach((userid, i) => {
    if (i) line.append(', ');
    line.append(userid);
    const game = games.find((g) => g?.userid === userid);
    if (!game?.watch) return;
    const link = document.createElement('a');
    link.href = `/watch/${encodeURIComponent(userid)}`;
    link.target = '_blank';
    link.rel = 'noopener';
    link.textContent = 'Watch';
    const n = Number(game.watchers) || 0;
    line.append(' (', link, n ? `, ${n} watching)` : ')');
  });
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
