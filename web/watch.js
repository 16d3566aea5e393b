// watch.js -- the watch page: a read-only terminal on the host's
// /watch/USERID WebSocket, showing the player's screen as the player sees
// it, and how many watch, refreshed from /api/online while the page is
// open.  The terminal takes the size of the player's screen.
import './cspstyle.js'; // first: before xterm.js makes its styles
import { FONT, PALETTE } from './palette.js';
import { fitCells } from './fit.js';

const MARGIN = 16, BORDER = 2; // px around the page, and the screen's border
const SIDE = 18 * 16 + 12; // px of the panel beside the screen, with the gap
const BESIDE_SHARE = 0.6; // the panel goes below the screen when beside leaves it less of the width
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

// The widest cell of whole screen pixels at which the whole screen fits
// the window beside the panel, or above it on a narrow window (fit.js: no
// seams between blocks).
function fit() {
  const all = document.documentElement.clientWidth - MARGIN - BORDER;
  const width = all - SIDE >= BESIDE_SHARE * all ? all - SIDE : all;
  fitCells(term, $('terminal'), width, globalThis.innerHeight - MARGIN - BORDER);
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
