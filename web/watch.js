// watch.js -- the watch page: a read-only terminal on the host's
// /watch/USERID WebSocket, showing the player's screen as the player sees
// it, and how many watch, refreshed from /api/online while the page is
// open.  The terminal takes the size of the player's screen.
import './cspstyle.js'; // first: before xterm.js makes its styles
import { FONT, PALETTE } from './palette.js';

const CELL_MIN = 4, CELL_MAX = 24; // px: the width of a cell
const MARGIN = 16, SIDE = 18 * 16 + 12; // px around the page, and of the panel beside it
const REFRESH_MS = 5000;

const $ = (id) => document.getElementById(id);
const userid = decodeURIComponent(location.pathname.replace(/^\/watch\//, ''));
document.title = `Pilo -- watching ${userid}`;

const term = new globalThis.Terminal({
  cols: 80,
  rows: 24,
  fontFamily: FONT,
  fontSize: 8,
  lineHeight: 1,
  customGlyphs: true,
  theme: { ...PALETTE, cursor: PALETTE.background }, // no cursor to see
  drawBoldTextInBrightColors: true,
  cursorBlink: false,
  cursorInactiveStyle: 'none',
  disableStdin: true, // watching only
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

// The player's screen size and the watchers, from the list of games.
async function refresh() {
  if (document.visibilityState === 'hidden') return null;
  try {
    const res = await fetch('/api/online', { cache: 'no-store', credentials: 'same-origin' });
    if (!res.ok) return null;
    const online = await res.json();
    const game = (Array.isArray(online?.games) ? online.games : []).find((g) => g?.userid === userid);
    if (!game) return null;
    const cols = Number(game.cols), rows = Number(game.rows);
    if (Number.isInteger(cols) && Number.isInteger(rows) && cols > 0 && rows > 0 && cols <= 500 && rows <= 200 &&
        (cols !== term.cols || rows !== term.rows)) {
      term.resize(cols, rows);
      fit();
    }
    const n = Number(game.watchers) || 0;
    $('watchers').textContent = n === 1 ? '1 watching' : `${n} watching`;
    return game;
  } catch {
    return null; // the next refresh tries again
  }
}

async function watch() {
  await refresh(); // the size first, so the screen paints at the player's size
  fit();
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}/watch/${encodeURIComponent(userid)}`);
  ws.binaryType = 'arraybuffer';
  ws.addEventListener('open', () => {
    $('status').textContent = `Watching ${userid}.`;
    refresh();
  });
  ws.addEventListener('message', (ev) => {
    if (ev.data instanceof ArrayBuffer) term.write(new Uint8Array(ev.data));
  });
  ws.addEventListener('close', () => {
    $('status').textContent = 'The watch has ended.';
    $('watchers').textContent = '';
  });
}

watch();
setInterval(refresh, REFRESH_MS);
