// app.js -- the play page: an 80x24 terminal on the host's WebSocket, the
// tunes taken out of its stream and played, the touch buttons, and the
// top ten and the callers playing now, refreshed while the page is open.
//
// On a narrow screen (a phone held upright) the whole screen is small
// print: while a game plays the page shows only the game's play area, the
// frame and the panel beside it, as large as the width allows; between
// games it shows the whole screen again, with the line the cursor stands
// on in large print under it.  The page tells a game from what the screen
// shows; the host sends every caller the same bytes.
import './cspstyle.js'; // first: before xterm.js makes its styles
import { TuneFilter } from './tune.js';
import { TonePlayer } from './player.js';
import { FONT, PALETTE } from './palette.js';
import { fitCells, fontShape, widestCell } from './fit.js';

const COLS = 80, ROWS = 24; // the game's screen
// The play screen (columns and rows from 1): the frame fills columns
// 41-64, its bars of half blocks in columns 42-63 of rows 1 and 24, and
// the panel's boxes stand in columns 66-79 (module/screen/pilscr.h: the
// frame from FRM_COL, its right side the two columns from FRM_RCOL, its
// bars in FRM_TOP and FRM_BOT; the panel's labels in the game's messages).
const PLAY_COL1 = 41, PLAY_COL2 = 79;
const BAR_COL1 = 42, BAR_COL2 = 63, BAR_TOP = 1, BAR_BOTTOM = 24;
const TOP_BAR = '\u2584'.repeat(BAR_COL2 - BAR_COL1 + 1), BOTTOM_BAR = '\u2580'.repeat(BAR_COL2 - BAR_COL1 + 1);
// Left of the frame the game's intro leaves rows 9-12 blank; the messages
// at the end of a game are written there.
const END_ROW1 = 9, END_ROW2 = 12;
const MARGIN = 16, BORDER = 2; // px: around the page, and the screen's border
const GAP = 8; // px between the screen and the buttons
const SIDE = 18 * 16 + 12; // px of the panel beside the terminal, with the gap
const BESIDE_SHARE = 0.6; // the panel goes below when beside leaves less of the font
const SMALL_CELL = 8; // px: a narrower cell of the whole screen is small print
const ZOOM_GAIN = 1.25; // the play area alone only when its cells are this much wider
const REFRESH_MS = 5000; // the scores and the callers, while the page shows
const REPEAT_DELAY_MS = 250, REPEAT_MS = 90; // a held touch button
const CONFIRM_MS = 3000; // a button that asks again waits this long for the second tap
const MUTE_KEY = 'pilo.muted'; // localStorage: "1" when the music is off

const $ = (id) => document.getElementById(id);
const body = document.body;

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
  cursorStyle: 'bar', // thin: in play it stands beside the last cell drawn
  scrollback: 0,
  allowProposedApi: false,
});
term.open($('terminal'));
globalThis.piloTerm = term; // for the page's end-to-end test

// ---- What the screen shows ---------------------------------------------------

let socket = null; // the call, while it lasts
let playing = false; // a game is on the screen

const lineText = (row, from = 0, to = COLS) => {
  const b = term.buffer.active;
  return b.getLine(b.viewportY + row - 1)?.translateToString(false, from, to) ?? '';
};

// A game plays while the call lasts, the frame stands whole, and nothing
// is written where the game says that it is over.
function gamePlays() {
  if (!socket) return false;
  if (lineText(BAR_TOP, BAR_COL1 - 1, BAR_COL2) !== TOP_BAR) return false;
  if (lineText(BAR_BOTTOM, BAR_COL1 - 1, BAR_COL2) !== BOTTOM_BAR) return false;
  for (let r = END_ROW1; r <= END_ROW2; ++r) if (lineText(r, 0, PLAY_COL1 - 1).trim()) return false;
  return true;
}

// The line the cursor stands on, as far as the cursor: a prompt and what
// the caller has typed at it.
function cursorLine() {
  const b = term.buffer.active;
  return b.getLine(b.baseY + b.cursorY)?.translateToString(true, 0, b.cursorX).trim() ?? '';
}

// ---- Fitting the terminal to the window ------------------------------------

const view = $('view');
const controls = $('controls');
const line = $('line');
const coarse = globalThis.matchMedia?.('(pointer: coarse)').matches;
let touch = false; // the buttons show

function showTouch() {
  touch = true;
  body.classList.add('touch');
}
if (coarse) showTouch();

// The size of the buttons and the status line under the screen (or beside
// it), as laid out now.
const controlsBox = () => controls.getBoundingClientRect();

// Fits the screen to the window at the widest cell of whole screen pixels:
// 80x24 with the panel beside it, or below it when beside would make the
// screen much smaller (a narrow or tall window) or small print; the
// buttons below the screen, or beside it on a touch screen held sideways.
// While a game plays on a narrow screen, the play area alone fills the
// width.
function fit() {
  const shape = fontShape(term);
  if (!shape) return;
  // The page's own width: a phone's innerWidth grows with content too wide.
  const width = document.documentElement.clientWidth || globalThis.innerWidth;
  const height = globalThis.visualViewport?.height || globalThis.innerHeight;
  const aside = touch && width > height;
  body.classList.toggle('aside', aside);
  const room = () => {
    const box = controlsBox();
    return aside ? { w: box.width + GAP, h: 0 } : { w: 0, h: box.height + GAP };
  };
  let ctl = room();
  const whole = (w) => widestCell(shape, w - MARGIN - BORDER - ctl.w, height - MARGIN - BORDER - ctl.h, COLS, ROWS);
  const beside = whole(width - SIDE), below = whole(width);
  const layoutBelow = beside < BESIDE_SHARE * below || (beside < SMALL_CELL && below >= SMALL_CELL);
  const full = layoutBelow ? below : beside;
  const small = full < SMALL_CELL;
  const cols = PLAY_COL2 - PLAY_COL1 + 1;
  const zoomed = widestCell(shape, width - ctl.w, height - ctl.h, cols, ROWS, COLS);
  const zoom = playing && small && zoomed >= ZOOM_GAIN * full;
  body.classList.toggle('below', layoutBelow);
  body.classList.toggle('small', small);
  body.classList.toggle('zoom', zoom);
  ctl = room(); // the line under the screen comes and goes with small print
  const cell = zoom
    ? fitCells(term, $('terminal'), width - ctl.w, height - ctl.h, cols)
    : fitCells(term, $('terminal'), width - MARGIN - BORDER - ctl.w - (layoutBelow ? 0 : SIDE),
      height - MARGIN - BORDER - ctl.h);
  if (!cell) return;
  // The play area: a window onto the screen, cols cells wide from PLAY_COL1.
  view.style.setProperty('--view-w', `${cell.w * cols}px`);
  view.style.setProperty('--view-h', `${cell.h * ROWS}px`);
  view.style.setProperty('--view-shift', `${-cell.w * (PLAY_COL1 - 1)}px`);
  $('play').style.setProperty('--screen-w', `${view.getBoundingClientRect().width}px`);
  showLine();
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
if (!touch) term.focus(); // on a touch screen the focus would open the keyboard

// ---- Following the screen --------------------------------------------------

function showLine() {
  if (body.classList.contains('small') && !playing) line.textContent = cursorLine();
}

// After the host's output: whether a game plays now, and the cursor's line.
function follow() {
  const now = gamePlays();
  if (now !== playing) {
    playing = now;
    body.classList.toggle('playing', now);
    // A touch screen's game is played with the buttons: the soft keyboard
    // would hide them.
    if (now && touch) term.blur();
    fit();
  }
  showLine();
}

let followQueued = false;
function followSoon() {
  if (followQueued) return;
  followQueued = true;
  requestAnimationFrame(() => {
    followQueued = false;
    follow();
  });
}
term.onWriteParsed(followSoon);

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

// After a click on one of the page's buttons: the keys go to the terminal
// again.  A touch screen's buttons leave the focus where it was.
function keysBack() {
  if (!touch) term.focus();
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
  keysBack();
});

// The first key press, click or touch lets the page make sound.
const unlock = () => player.unlock();
for (const ev of ['keydown', 'pointerdown', 'touchstart'])
  globalThis.addEventListener(ev, unlock, { capture: true, passive: true });

// ---- The call ----------------------------------------------------------------

const encoder = new TextEncoder();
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
    follow(); // no game plays without a call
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
  keysBack();
});

call();

// ---- Touch buttons -----------------------------------------------------------

// A finger on the screen shows the buttons even where the pointer query
// did not tell.
globalThis.addEventListener(
  'touchstart',
  () => {
    if (touch) return;
    showTouch();
    fitSoon();
  },
  { once: true, passive: true },
);

// Every button under the screen leaves the focus where it is: on the
// terminal, or nowhere (the soft keyboard stays as it was).
for (const button of controls.querySelectorAll('button'))
  button.addEventListener('pointerdown', (ev) => ev.preventDefault());

// A button of the pads sends its key when pressed; one marked data-repeat
// sends it again while held, one marked data-confirm only at a second
// press (its label asks) within CONFIRM_MS.
for (const button of controls.querySelectorAll('.pad button[data-key]')) {
  const bytes = encoder.encode(button.dataset.key);
  const label = button.textContent;
  let timer = 0, armed = 0;
  const stop = () => {
    clearTimeout(timer);
    clearInterval(timer);
    timer = 0;
  };
  button.addEventListener('pointerdown', () => {
    if (button.dataset.confirm !== undefined) {
      clearTimeout(armed);
      if (button.textContent === label) {
        button.textContent = button.dataset.confirm;
        armed = setTimeout(() => { button.textContent = label; }, CONFIRM_MS);
        return;
      }
      button.textContent = label;
    }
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

// The keyboard button gives the terminal the focus from the tap itself,
// which is what lets a phone open its soft keyboard (taken away first:
// a focus it already has opens nothing).
$('type').addEventListener('click', () => {
  term.blur();
  term.focus();
});

// A key pressed while nothing has the focus (a touch screen's game took
// it away) gives the terminal the focus, which takes the key's text.
globalThis.addEventListener(
  'keydown',
  () => {
    if (!document.activeElement || document.activeElement === document.body) term.focus();
  },
  { capture: true },
);

// ---- The top ten and who is on -----------------------------------------------

function cell(row, text, title) {
  const td = document.createElement('td');
  td.textContent = text;
  if (title) td.title = title;
  row.appendChild(td);
  return td;
}

// Rank, player, score and date: what the game's table keeps (with the
// time of day when the date is pointed at).
function showScores(list) {
  const tbody = $('scores').tBodies[0];
  const rows = Array.isArray(list) ? list.slice(0, 10) : [];
  tbody.replaceChildren();
  for (const s of rows) {
    if (!s || typeof s !== 'object') continue;
    const tr = document.createElement('tr');
    const userid = String(s.userid ?? '');
    cell(tr, String(s.rank ?? ''));
    // The player's name links to their recent games; cut short when long:
    // the cell's title has it whole.
    const who = document.createElement(userid ? 'a' : 'span');
    if (userid) {
      who.href = `/games/${encodeURIComponent(userid)}`;
      who.className = 'games';
    }
    who.textContent = userid;
    cell(tr, '', userid).appendChild(who);
    const score = cell(tr, String(s.score ?? ''));
    // A recorded game: the score links to its replay.
    if (typeof s.replay === 'string' && /^\/replay\/[a-z2-7]{20}$/.test(s.replay)) {
      const link = document.createElement('a');
      link.href = s.replay;
      link.className = 'replay';
      link.title = 'Replay this game';
      link.textContent = score.textContent;
      score.replaceChildren(link);
    }
    cell(tr, String(s.date ?? ''), s.time ? `${s.date ?? ''} ${s.time}` : '');
    tbody.appendChild(tr);
  }
  $('noscores').hidden = tbody.rows.length > 0;
}

// "2 callers on; playing: ann (Watch, 1 watching), bob" -- a Watch link
// for each game whose player lets others watch.
function showOnline(o) {
  const on = Number.isFinite(o?.on) ? o.on : 0;
  const names = Array.isArray(o?.playing) ? o.playing.map(String) : [];
  const games = Array.isArray(o?.games) ? o.games : [];
  const callers = on === 1 ? '1 caller on' : `${on} callers on`;
  const out = $('online');
  if (!names.length) {
    out.textContent = `${callers}; nobody is playing just now.`;
    return;
  }
  out.replaceChildren(`${callers}; playing: `);
  names.forEach((userid, i) => {
    if (i) out.append(', ');
    out.append(userid);
    const game = games.find((g) => g?.userid === userid);
    if (!game?.watch) return;
    const link = document.createElement('a');
    link.href = `/watch/${encodeURIComponent(userid)}`;
    link.target = '_blank';
    link.rel = 'noopener';
    link.textContent = 'Watch';
    const n = Number(game.watchers) || 0;
    out.append(' (', link, n ? `, ${n} watching)` : ')');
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
