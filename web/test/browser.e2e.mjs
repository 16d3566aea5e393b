// browser.e2e.mjs -- the play page in a real browser against the real host.
//
// Starts pilohost (PILOHOST) with the game module (PILO_MODULE) on a
// temporary data folder, telnet on any free port and the web page on a
// free port, opens the page in Debian's headless chromium, registers a
// caller at the terminal's prompts, starts a game, moves the piece with
// the arrow keys and drops it, and checks on xterm.js's own screen buffer
// that the frame and the piece stand where they stand on telnet.  With
// the game's music on, the tunes are taken out of the stream (none shows
// on the screen, none deletes a line).  It plays to game over and checks
// that /scores, /api/scores and the page's table show the score, and that
// the page never scrolls sideways on a desktop's screen.  Then the same
// caller plays a whole game on a phone's screen with the touch buttons
// alone, from the User-ID prompt to game over, the play area filling the
// width while the game plays.  Screenshots go to PILO_ARTIFACTS.
//
//   PILOHOST=build/platform/pilohost PILO_MODULE=build/modules/trenko \
//     node web/test/browser.e2e.mjs
//
// Exit status 0 passed, 1 failed, 77 skipped (no host, no browser, or a
// host without the web listener).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const SKIP = 77;
const HOST = process.env.PILOHOST;
const MODULE = process.env.PILO_MODULE;
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = process.env.PILO_ARTIFACTS || tmpdir();
const USER = 'webcaller';
const PASSWORD = 'sesame42';
const MENU = 'Your choice (I, P, S or X; Enter plays):';
const GAME_OVER = 'Press any key for the menu.';

// The play screen's places, as on telnet (rows and columns from 1).
const FRAME_LEFT = 42, FRAME_RIGHT = 63, FRAME_TOP = 1, FRAME_BOTTOM = 24;
const BOARD_COL1 = 43, BOARD_COL2 = 62, BOARD_ROW1 = 2, BOARD_ROW2 = 23;
const SCORE_ROW = 3, PIECES_ROW = 9;
const PANEL_COL1 = 66, PANEL_COLS = 14; // the panel's boxes: columns 66-79
const SPAWN_COL1 = BOARD_COL1 + 2 * 3; // the screen column of a new piece's box
const LOWER_HALF = '\u2584', UPPER_HALF = '\u2580', LEFT_HALF = '\u258c', RIGHT_HALF = '\u2590';
const FULL_BLOCK = '\u2588';
const WELL_COLS = BOARD_COL2 - BOARD_COL1 + 1; // 10 board columns of 2 screen columns
const CYAN = 6, RED = 1; // the frame: bold cyan on red (ESC [ 1 ; 36 ; 41 m)

const MAX_PRESSES = 20; // presses of one key before the test gives up
const MAX_PIECES = 200; // a game of drops ends long before this
const WAIT_MS = 15000;
const DESKTOP = { width: 1280, height: 800 };
const WIDE = [1280, 1440, 1920]; // desktop widths that must not scroll sideways
const PHONE = { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 3 };

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(SKIP);
}

if (!HOST || !existsSync(HOST)) skip('PILOHOST names no pilohost program');
if (!MODULE || !existsSync(path.join(MODULE, 'trenko.so'))) skip('PILO_MODULE names no built game module');
if (!existsSync(CHROMIUM)) skip(`no browser at ${CHROMIUM}`);
let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  skip('puppeteer-core is not installed (scripts/setup)');
}
const help = spawnSync(HOST, ['serve', '--help'], { encoding: 'utf8' });
if (!/--http-port/.test(`${help.stdout}${help.stderr}`)) skip('this pilohost has no web listener (--http-port)');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls cond until it holds or ms have passed; its last value.
async function waitFor(cond, ms = WAIT_MS, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v || Date.now() >= end) return v;
    await sleep(every);
  }
}

// The host's console line of its web listener, such as
//   pilohost: web page on http://127.0.0.1:8080/
// (any line that names http and ADDRESS:PORT); the base URL it gives.
const WEB_LINE = /^.*\bhttps?\b.*?\b(\d{1,3}(?:\.\d{1,3}){3}|localhost):(\d+)\b.*$/im;

// Starts pilohost on a fresh data folder: telnet and the web listener
// each on any free port of 127.0.0.1 (--http-port -1; the console says
// which), the game module.  PILO_HOST_ARGS adds options.
async function startHost() {
  const data = mkdtempSync(path.join(tmpdir(), 'pilo-web-'));
  const args = ['serve', '--data', path.join(data, 'var'), '--port', '0', '--address', '127.0.0.1',
    '--module', MODULE, '--login-delay-ms', '200',
    '--http-address', '127.0.0.1', '--http-port', '-1', '--ssh-port', '0',
    ...(process.env.PILO_HOST_ARGS || '').split(' ').filter(Boolean)];
  const proc = spawn(HOST, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const host = { proc, data, log: '', exited: null, base: null };
  proc.stdout.on('data', (d) => { host.log += d; });
  proc.stderr.on('data', (d) => { host.log += d; });
  proc.on('exit', (code, sig) => { host.exited = code ?? sig; });
  // The game takes callers once its first kick has started its timer.
  await waitFor(() => host.exited !== null || (WEB_LINE.test(host.log) && host.log.includes('THREAD STARTED')));
  const m = host.log.match(WEB_LINE);
  if (host.exited !== null || !m || !host.log.includes('THREAD STARTED'))
    throw new Error(`pilohost did not come up (${host.exited}):\n${host.log}`);
  host.base = `http://${m[1]}:${m[2]}`;
  return host;
}

async function stopHost(host) {
  if (host.exited === null) {
    host.proc.kill('SIGTERM');
    await waitFor(() => host.exited !== null, 10000);
    if (host.exited === null) host.proc.kill('SIGKILL');
  }
  rmSync(host.data, { recursive: true, force: true });
}

// ---- Reading the page's terminal -------------------------------------------

// The screen as 24 lines of text.
const screen = (page) =>
  page.evaluate(() => {
    const b = globalThis.piloTerm.buffer.active;
    const out = [];
    for (let r = 0; r < globalThis.piloTerm.rows; ++r) out.push(b.getLine(b.viewportY + r)?.translateToString(false) ?? '');
    return out;
  });

// One cell (row, col from 1): its character, colours and boldness.
const cellAt = (page, row, col) =>
  page.evaluate(
    (row, col) => {
      const b = globalThis.piloTerm.buffer.active;
      const c = b.getLine(b.viewportY + row - 1)?.getCell(col - 1);
      if (!c) return null;
      return { ch: c.getChars() || ' ', fg: c.isFgDefault() ? -1 : c.getFgColor(), bg: c.isBgDefault() ? -1 : c.getBgColor(), bold: !!c.isBold() };
    },
    row,
    col,
  );

const contains = async (page, text) => (await screen(page)).some((l) => l.includes(text));
const textOf = (lines, row, c1, c2) => lines[row - 1].slice(c1 - 1, c2).trim();
const panel = async (page, row) => textOf(await screen(page), row, 67, 78);

// The board's full blocks as "row,col" strings, between two rows.
async function blocks(page, r1 = BOARD_ROW1, r2 = BOARD_ROW2) {
  const lines = await screen(page);
  const out = [];
  for (let r = r1; r <= r2; ++r)
    for (let c = BOARD_COL1; c <= BOARD_COL2; ++c) if (lines[r - 1][c - 1] === FULL_BLOCK) out.push([r, c]);
  return out;
}
// Whether the cells lie on the board's floor with their leftmost at col.
const onFloor = (cells, col) =>
  cells.length > 0 && cells.some(([r]) => r === BOARD_ROW2) && Math.min(...cells.map(([, c]) => c)) === col;
const leftCol = async (page, r1, r2) => Math.min(...(await blocks(page, r1, r2)).map(([, c]) => c));

function check(cond, what, lines) {
  if (cond) return;
  throw new Error(`${what}${lines ? `\n--- the screen:\n${lines.join('\n')}` : ''}`);
}

async function waitText(page, text, ms = WAIT_MS) {
  const ok = await waitFor(() => contains(page, text), ms);
  check(ok, `"${text}" never showed`, await screen(page));
}

// Waits for a prompt and types a line at it.
async function answer(page, prompt, text) {
  await waitText(page, prompt);
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// Did the board go from was to now (sets of "row,col") by the piece's
// falling a row, or a piece's coming in, with the piece free to fall on?
// Every block now that was not there before stands right below one that
// was, or in the board's top row, and on nothing: neither the floor nor a
// block is right below it.  A drop the game took never counts (it jumps
// more rows than one, or comes to rest); nor does a move or a turn.
function fell(was, now) {
  let gained = false;
  for (const cell of now) {
    if (was.has(cell)) continue;
    gained = true;
    const [r, c] = cell.split(',').map(Number);
    if (r !== BOARD_ROW1 && !was.has(`${r - 1},${c}`)) return false;
    if (r === BOARD_ROW2 || now.has(`${r + 1},${c}`)) return false;
  }
  return gained;
}

const board = async (page) => new Set((await blocks(page)).map(([r, c]) => `${r},${c}`));

// Sends a key once (act) and waits for what it does: cond() holds.  The
// game drops a key that comes while its keys are held -- from a key's
// action, a landing or a piece coming in until that output has drained,
// which the host learns of a moment after the page has the bytes -- and a
// dropped key leaves the game going on without it: the piece falls on.
// The page cannot ask the host whether it has read a key, so a key counts
// as dropped only once the piece has fallen twice with cond() still false
// (the first fall may come before the host reads the key, the second is a
// whole fall's time later), or once when it has only just come in (its
// first fall a whole fall's time away: falls = 1); only then is the key
// sent again, just after that fall.
async function press(page, act, cond, falls = 2) {
  for (let n = 0; n < MAX_PRESSES; ++n) {
    let was = await board(page);
    await act();
    const dropped = n > 0 ? 1 : falls;
    let seen = 0;
    await waitFor(async () => {
      if (await cond()) return true;
      const now = await board(page);
      // Blocks only taken away are half a redraw: compare the next look
      // with the board before it.
      if ([...now].every((cell) => was.has(cell))) return false;
      if (fell(was, now)) ++seen;
      was = now;
      return seen >= dropped;
    });
    if (await cond()) return true;
    if (seen < dropped) return false; // no answer at all
  }
  return false;
}

const key = (page, name) => () => page.keyboard.press(name);

// Drops the piece with Space: the pieces counter moves on (or the game
// ends), then the next piece comes in -- a block in the board's top row,
// where every piece comes in and no landed one stays but at game over, or
// the board changing should it have fallen from there already.  fresh:
// the piece has only just come in.
async function drop(page, fresh = false) {
  const before = await panel(page, PIECES_ROW);
  const moved = async () => (await panel(page, PIECES_ROW)) !== before || (await contains(page, GAME_OVER));
  check(await press(page, key(page, 'Space'), moved, fresh ? 1 : 2), 'a drop never landed', await screen(page));
  const landed = [...(await board(page))].join(' ');
  check(await waitFor(async () => (await contains(page, GAME_OVER)) ||
    [...(await board(page))].join(' ') !== landed || (await blocks(page)).some(([r]) => r === BOARD_ROW1)),
  'the next piece never came in', await screen(page));
}

// ---- The test --------------------------------------------------------------

async function checkFrame(page) {
  const lines = await screen(page);
  for (let c = FRAME_LEFT; c <= FRAME_RIGHT; ++c) {
    check(lines[FRAME_TOP - 1][c - 1] === LOWER_HALF, `top bar at column ${c}`, lines);
    check(lines[FRAME_BOTTOM - 1][c - 1] === UPPER_HALF, `bottom bar at column ${c}`, lines);
  }
  for (let r = BOARD_ROW1; r <= BOARD_ROW2; ++r) {
    check(lines[r - 1][FRAME_LEFT - 1] === LEFT_HALF, `left side at row ${r}`, lines);
    check(lines[r - 1][FRAME_RIGHT - 1] === RIGHT_HALF, `right side at row ${r}`, lines);
  }
  for (const [r, c] of [[FRAME_TOP, FRAME_LEFT], [12, FRAME_RIGHT], [FRAME_BOTTOM, FRAME_RIGHT]]) {
    const cell = await cellAt(page, r, c);
    check(cell.fg === CYAN && cell.bg === RED && cell.bold, `frame colours at ${r},${c}: ${JSON.stringify(cell)}`);
  }
}

// A new page whose errors, and refusals by the host's policy, are
// gathered in its problems.
async function newPage(browser) {
  const page = await browser.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') page.problems.push(`console: ${m.text()}`);
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      console.error(`CSP refused ${e.violatedDirective} from ${e.sourceFile}:${e.lineNumber}`));
  });
  return page;
}

const noProblems = (page) => check(page.problems.length === 0, `the page reported problems:\n${page.problems.join('\n')}`);

// Waits until the page has drawn twice: a resize's fitting is done.
const settle = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

async function shoot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const shot = path.join(ARTIFACTS, name);
  await page.screenshot({ path: shot });
  console.log(`screenshot: ${shot}`);
}

// Whether the page is wider than its window (it would scroll sideways).
const sideways = (page) => page.evaluate(() => document.documentElement.scrollWidth > globalThis.innerWidth);

// Whether an element is laid out (shown).
const shows = (page, sel) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}, sel);

// Columns col1 .. col1 + cols - 1 of the screen as drawn: their left and
// right edges in CSS px of the window, from xterm.js's cell width (its
// own, as it lays the rows out); the part of the screen the page shows
// (#view), and the window's width.
const columnsBox = (page, col1, cols) =>
  page.evaluate((col1, cols) => {
    const term = globalThis.piloTerm;
    const screenBox = term.element.querySelector('.xterm-screen').getBoundingClientRect();
    const cellW = term._core?._renderService?.dimensions?.css?.cell?.width ?? screenBox.width / term.cols;
    const left = screenBox.left + (col1 - 1) * cellW;
    const v = document.querySelector('#view').getBoundingClientRect();
    return { left, right: left + cols * cellW, width: cols * cellW, cellW,
      view: { left: v.left, right: v.right }, innerWidth: globalThis.innerWidth };
  }, col1, cols);

async function run(host, browser) {
  const page = await newPage(browser);
  await page.setViewport(DESKTOP);
  await page.goto(`${host.base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => globalThis.piloTerm && globalThis.piloMusic);
  check(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')),
    'the terminal has the focus on load');
  check(await page.evaluate(() => globalThis.piloTerm.cols === 80 && globalThis.piloTerm.rows === 24), 'the terminal is 80x24');

  // Registration at the terminal's prompts.
  await answer(page, 'User-ID:', 'NEW');
  await answer(page, 'Your new user-id:', USER);
  await answer(page, 'characters):', PASSWORD);
  await answer(page, 'again:', PASSWORD);
  await answer(page, '(Y/N):', 'y');
  await waitText(page, 'Enter to go on, T to change');
  const summary = (await screen(page)).find((l) => l.includes('Enter to go on'));
  check(/UTF-8/.test(summary) && /80x24/.test(summary), `the terminal is known: ${summary}`);
  await page.keyboard.press('Enter');
  await waitFor(async () => (await contains(page, MENU)) || contains(page, 'Press Enter for the Pilo title'));
  if (!(await contains(page, MENU))) await page.keyboard.press('Enter');
  await waitText(page, MENU);

  // A game at level 0: the frame, and the first piece in the board.
  await page.keyboard.type('P 0');
  await page.keyboard.press('Enter');
  const started = await waitFor(async () => (await contains(page, 'NEXT')) &&
    (await cellAt(page, FRAME_BOTTOM, FRAME_LEFT))?.ch === UPPER_HALF && (await blocks(page)).length > 0);
  check(started, 'the game never started', await screen(page));
  await checkFrame(page);
  const cells = await blocks(page);
  // A new piece's 4x4 box stands at the board's fourth column.
  check(cells.every(([, c]) => c >= SPAWN_COL1 && c <= SPAWN_COL1 + 7), 'the new piece stands in its box', await screen(page));
  for (const [r, c] of cells) {
    const pair = (c - BOARD_COL1) % 2 === 0 ? c + 1 : c - 1;
    check(cells.some(([r2, c2]) => r2 === r && c2 === pair), `the piece's cell at ${r},${c} is two columns wide`, await screen(page));
  }

  // The piece comes in from above the board: wait until all of it shows.
  check(await waitFor(async () => Math.min(...(await blocks(page)).map(([r]) => r)) > BOARD_ROW1, 10000),
    'the piece came into the board', await screen(page));

  // The game's music on: every step down now sends a tune.
  const quiet = await page.evaluate(() => globalThis.piloMusic.tunes);
  check(await press(page, key(page, 's'), () => page.evaluate((n) => globalThis.piloMusic.tunes > n, quiet)),
    'no tune came with the music on', await screen(page));
  const tuned = await waitFor(() => page.evaluate(() => globalThis.piloMusic.played > 0), 8000);
  check(tuned, `no tune was played with the music on: ${JSON.stringify(await page.evaluate(() =>
    ({ tunes: globalThis.piloMusic.tunes, audio: globalThis.piloMusic.ctx?.state })))}`, await screen(page));

  // Left to the wall with the arrow key, then one step right.
  for (let left = await leftCol(page); left > BOARD_COL1; left = await leftCol(page))
    check(await press(page, key(page, 'ArrowLeft'), async () => (await leftCol(page)) < left),
      'the Left arrow moved the piece', await screen(page));
  const wall = (await blocks(page)).map(([r, c]) => [r, c + 2]);
  check(await press(page, key(page, 'ArrowRight'), async () => (await leftCol(page)) !== BOARD_COL1) &&
    (await leftCol(page)) === BOARD_COL1 + 2, 'the Right arrow moved the piece one cell', await screen(page));
  const moved = await blocks(page);
  // The same shape two columns further right (gravity may have moved it down).
  const shift = moved[0][0] - wall[0][0];
  check(moved.length === wall.length && moved.every(([r, c], k) => r === wall[k][0] + shift && c === wall[k][1]),
    'the piece kept its shape moving right', await screen(page));

  // Dropped: it lies on the floor, one cell from the wall.
  await drop(page);
  const landed = await waitFor(async () => {
    const low = await blocks(page, 12, BOARD_ROW2);
    return low.length === moved.length && onFloor(low, BOARD_COL1 + 2);
  }, 3000);
  check(landed, 'the dropped piece lies on the floor where it was moved', await screen(page));
  await checkFrame(page); // no tune deleted a line or printed its letters
  const lines = await screen(page);
  check(!lines.some((l) => /ML|O[0-6][A-G]|\d00[A-G]/.test(l)), 'no tune text on the screen', lines);
  check(await page.evaluate(() => document.querySelector('#online').textContent !== ''), 'the callers line shows');
  check(await shows(page, '#hint .for-keys') && !(await shows(page, '#hint .for-touch')) && !(await shows(page, '#pad')),
    'the hint under the screen speaks of keys, and no touch buttons show');
  await shoot(page, 'web-play.png');
  await page.setViewport({ width: 1920, height: 1080 });
  await settle(page);
  await shoot(page, 'web-play-1920.png');
  await page.setViewport(DESKTOP);
  await settle(page);

  // The mute button: the music stops, and the choice is kept.
  await page.click('#mute');
  check(await page.evaluate(() => document.querySelector('#mute').textContent === 'Music: off' &&
    localStorage.getItem('pilo.muted') === '1' && globalThis.piloMusic.muted), 'the mute button mutes');
  // The next step's tune comes, and is not played.
  const [given, before] = await page.evaluate(() => [globalThis.piloMusic.tunes, globalThis.piloMusic.played]);
  check(await waitFor(() => page.evaluate((n) => globalThis.piloMusic.tunes > n, given)), 'no tune came while muted');
  check(await page.evaluate((n) => globalThis.piloMusic.played === n, before), 'no tune plays while muted');
  await page.click('#mute');
  check(await page.evaluate(() => localStorage.getItem('pilo.muted') === '0' && !globalThis.piloMusic.muted), 'the music is back');
  check(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea')),
    'the focus is back on the terminal after the button');

  // Who is playing: the API and the page.
  const online = await (await fetch(`${host.base}/api/online`)).json();
  check(online.on >= 1 && online.playing.includes(USER), `/api/online: ${JSON.stringify(online)}`);
  check(await waitFor(() => page.evaluate((u) => document.querySelector('#online').textContent.includes(u), USER), 12000),
    'the page names the caller as playing');

  // Watching: the page links the game; a watch page shows the player's
  // screen, and keeps showing it after the next piece.
  check(await waitFor(() => page.evaluate((u) =>
    !!document.querySelector(`#online a[href="/watch/${encodeURIComponent(u)}"]`), USER), 12000),
  'the page links the game to watch');
  const watch = await browser.newPage();
  await watch.setViewport(DESKTOP);
  await watch.goto(`${host.base}/watch/${encodeURIComponent(USER)}`, { waitUntil: 'load' });
  await watch.waitForFunction(() => globalThis.piloTerm);
  const sameScreens = async () => {
    const [a, b] = await Promise.all([screen(page), screen(watch)]);
    return a.length === b.length && a.every((l, i) => l === b[i]);
  };
  check(await waitFor(sameScreens), 'the watch page shows the player\'s screen', await screen(watch));
  await drop(page);
  check(await waitFor(sameScreens), 'the watch page follows the next piece', await screen(watch));
  check(await waitFor(() => watch.evaluate(() => document.querySelector('#watchers').textContent === '1 watching'), 12000),
    'the watch page counts its watcher');
  // Its cells are whole screen pixels wide and each row's text reaches
  // past its row: no dark lines between blocks.
  check(await watch.evaluate(() => {
    const box = globalThis.piloTerm.element.querySelector('.xterm-screen').getBoundingClientRect();
    const w = (box.width / globalThis.piloTerm.cols) * devicePixelRatio;
    const stretch = Number(getComputedStyle(document.querySelector('#terminal')).getPropertyValue('--row-stretch'));
    return Math.abs(w - Math.round(w)) < 0.01 && stretch > 1;
  }), 'the watch page draws whole pixels per cell and stretches its rows');
  await shoot(watch, 'web-watch.png');
  await watch.close();

  // Drops to the end of the game.
  await drop(page);
  for (let n = 0; n < MAX_PIECES && !(await contains(page, GAME_OVER)); ++n) await drop(page, true);
  await waitText(page, GAME_OVER);
  const raw = await panel(page, SCORE_ROW);
  check(/^\d{9}$/.test(raw), `the score on the panel: ${raw}`, await screen(page));
  const score = String(Number(raw));
  await checkFrame(page);
  const lastScreen = await screen(page);
  await page.keyboard.press('Enter');
  await waitText(page, MENU);

  // The score on /scores, in /api/scores and in the page's table.
  const html = await (await fetch(`${host.base}/scores`)).text();
  check(html.includes(USER) && html.includes(score), `/scores shows ${USER} with ${score}`);
  const table = await (await fetch(`${host.base}/api/scores`)).json();
  check(Array.isArray(table) && table.some((s) => s.userid === USER && Number(s.score) === Number(score) && s.rank === 1),
    `/api/scores: ${JSON.stringify(table)}`);
  const shown = await waitFor(() =>
    page.evaluate((u, s) => [...document.querySelectorAll('#scores tbody tr')].some((tr) =>
      tr.cells[1]?.textContent === u && tr.cells[2]?.textContent === s), USER, score), 12000);
  check(shown, "the page's top ten shows the score");
  const heads = await page.evaluate(() => [...document.querySelectorAll('#scores th')].map((th) => th.textContent));
  check(heads.join() === '#,Player,Score,Date', `the top ten shows what the table keeps: ${heads}`);

  // On a desktop's screen nothing is wider than the window, and the top
  // ten stands inside its panel.
  for (const width of WIDE) {
    await page.setViewport({ width, height: width >= 1920 ? 1080 : 800 });
    await settle(page);
    check(!(await sideways(page)), `the page scrolls sideways at ${width} px`);
    check(await page.evaluate(() => document.querySelector('#scores').getBoundingClientRect().right <=
      document.querySelector('#side').getBoundingClientRect().right + 0.5), `the top ten is wider than its panel at ${width} px`);
    if (width === 1280 || width === 1920) await shoot(page, `web-menu-${width}.png`);
  }
  await page.setViewport(DESKTOP);
  noProblems(page);

  // /scores in the page's looks, under the same policy.
  const sheet = await newPage(browser);
  await sheet.setViewport(DESKTOP);
  await sheet.goto(`${host.base}/scores`, { waitUntil: 'load' });
  check(await sheet.evaluate(() => getComputedStyle(document.body).backgroundColor === 'rgb(16, 16, 24)' &&
    !!document.querySelector('main.sheet table.scores')), '/scores has the page\'s style sheet');
  await shoot(sheet, 'web-scores.png');
  noProblems(sheet);
  await sheet.close();
  await replay(host, browser, page, lastScreen);
  console.log(`played a game in the browser: ${USER} scored ${score}`);
  return page;
}

// The game just played, from the top ten's link: the replay page plays it
// to its end, which is the player's last screen, and a seek back to the
// middle shows what the frames up to there paint in a fresh terminal.
async function replay(host, browser, page, lastScreen) {
  const link = await waitFor(() => page.evaluate((u) => {
    const tr = [...document.querySelectorAll('#scores tbody tr')].find((r) => r.cells[1]?.textContent === u);
    return tr?.querySelector('a.replay')?.getAttribute('href') ?? null;
  }, USER), 12000);
  check(/^\/replay\/[a-z2-7]{20}$/.test(link ?? ''), `the top ten links the game to its replay: ${link}`);
  const table = await (await fetch(`${host.base}/api/scores`)).json();
  const entry = table.find((s) => s.userid === USER);
  check(entry?.replay === link && entry?.cast === `${link}.cast` && entry?.ttyrec === `${link}.ttyrec`,
    `/api/scores carries the replay: ${JSON.stringify(entry)}`);
  const view = await newPage(browser);
  await view.setViewport({ width: 1280, height: 760 });
  await view.goto(`${host.base}${link}`, { waitUntil: 'load' });
  await view.waitForFunction(() => globalThis.piloReplay?.loaded);
  await view.select('#speed', '8');
  check(await waitFor(() => view.evaluate(() => globalThis.piloReplay.ended), 60000), 'the replay came to its end');
  const end = await screen(view);
  check(end.length === lastScreen.length && end.every((l, i) => l === lastScreen[i]),
    `the replay ends on the player's last screen:\n${lastScreen.join('\n')}`, end);
  await shoot(view, 'web-replay.png');
  // Back to the middle: the screen the frames up to there paint.
  const middle = await view.evaluate(async () => {
    const p = globalThis.piloReplay;
    const t = p.duration / 2;
    await p.seek(t);
    const mine = new globalThis.Terminal({ cols: globalThis.piloTerm.cols, rows: globalThis.piloTerm.rows, scrollback: 0 });
    await new Promise((done) => mine.write(p.events.filter(([at]) => at <= t).map(([, text]) => text).join(''), done));
    const lines = (term) => {
      const b = term.buffer.active;
      return Array.from({ length: term.rows }, (_, r) => b.getLine(b.viewportY + r)?.translateToString(false) ?? '');
    };
    return { seen: lines(globalThis.piloTerm), want: lines(mine), slider: document.querySelector('#seek').value, t };
  });
  check(middle.seen.every((l, i) => l === middle.want[i]), `a seek shows the screen of its moment:\n${middle.want.join('\n')}`, middle.seen);
  check(middle.seen.join('') !== end.join(''), 'the middle of the game is not its end', middle.seen);
  check(Number(middle.slider) === Math.round(middle.t * 1000), `the seek bar stands at the moment: ${middle.slider}`);
  // Play and pause.
  await view.click('#playpause');
  check(await view.evaluate(() => globalThis.piloReplay.playing && document.querySelector('#playpause').textContent === 'Pause'), 'play plays');
  await view.click('#playpause');
  check(await view.evaluate(() => !globalThis.piloReplay.playing), 'pause pauses');
  noProblems(view);
  await view.close();
  console.log(`replayed ${link}`);
}

// A phone held upright plays with the touch buttons alone: the caller
// logs in (typing the user-id and password after the keyboard button),
// starts a game, sees the play area fill the width with the buttons under
// it, moves a piece to the wall, drops pieces to game over, and is back
// at the menu, the whole screen showing again.
async function phone(host, browser) {
  const page = await newPage(browser);
  await page.setViewport(PHONE);
  await page.goto(`${host.base}/`, { waitUntil: 'load' });
  await page.waitForFunction(() => globalThis.piloTerm);
  const tap = async (name) => {
    const sel = `#controls button[aria-label="${name}"]`;
    check(await shows(page, sel), `the ${name} button shows`, await screen(page));
    await page.tap(sel);
  };
  const focused = () => page.evaluate(() => !!document.activeElement?.classList.contains('xterm-helper-textarea'));
  check(await shows(page, '#keys') && !(await shows(page, '#pad')), 'the answer buttons show on a touch screen');
  check(await shows(page, '#hint .for-touch') && !(await shows(page, '#hint .for-keys')), 'the hint speaks of touch');
  check(!(await focused()), 'the terminal takes no focus on load: the soft keyboard stays shut');

  // The prompt in large print; the keyboard button gives the terminal
  // the focus, where the soft keyboard types.
  await waitText(page, 'User-ID:');
  check(await waitFor(() => page.evaluate(() => document.querySelector('#line').textContent === 'User-ID:')),
    'the prompt shows in large print', await screen(page));
  await tap('Keyboard');
  check(await focused(), 'the keyboard button gives the terminal the focus');
  await page.keyboard.type(USER);
  await tap('Enter');
  await waitText(page, 'Password:');
  await page.keyboard.type(PASSWORD);
  await tap('Enter');
  await waitText(page, 'Enter to go on, T to change');
  await tap('Enter');
  await waitFor(async () => (await contains(page, MENU)) || contains(page, 'Press Enter for the Pilo title'));
  if (!(await contains(page, MENU))) await tap('Enter');
  await waitText(page, MENU);
  check(!(await sideways(page)), 'the page at the menu scrolls sideways');
  await shoot(page, 'web-phone-menu.png');

  // A game: P, and Enter at the level prompt (level 0).
  await tap('P');
  await tap('Enter');
  await waitText(page, 'Starting level');
  await tap('Enter');
  check(await waitFor(async () => (await blocks(page)).length > 0 &&
    page.evaluate(() => document.body.classList.contains('zoom'))), 'the game started, in the play area', await screen(page));
  await settle(page);
  check(!(await focused()), 'the game lets the soft keyboard shut');
  check(await shows(page, '#pad') && !(await shows(page, '#keys')), 'the game buttons show in a game');
  const well = await columnsBox(page, BOARD_COL1, WELL_COLS);
  console.log(`the well on the phone: ${well.width.toFixed(1)} of ${well.innerWidth} px (cell ${well.cellW.toFixed(3)} px)`);
  check(well.width >= well.innerWidth / 2, `the well is at least half the page's width: ${JSON.stringify(well)}`);
  check(well.left >= Math.max(0, well.view.left) - 0.5 && well.right <= Math.min(well.innerWidth, well.view.right) + 0.5,
    `the well shows whole: ${JSON.stringify(well)}`);
  const panelBox = await columnsBox(page, PANEL_COL1, PANEL_COLS);
  check(panelBox.right <= Math.min(panelBox.innerWidth, panelBox.view.right) + 0.5, `the panel shows whole: ${JSON.stringify(panelBox)}`);
  const onScreen = await page.evaluate(() => {
    const v = document.querySelector('#view').getBoundingClientRect();
    const p = document.querySelector('#pad').getBoundingClientRect();
    return globalThis.scrollY === 0 && v.top >= 0 && p.bottom <= globalThis.innerHeight;
  });
  check(onScreen, 'the play area and the buttons are on the screen together');
  check(!(await sideways(page)), 'the page in a game scrolls sideways');

  // Left to the wall with the button, then the first drop.
  const left = async () => (await leftCol(page)) === BOARD_COL1;
  for (let col = await leftCol(page); col > BOARD_COL1; col = await leftCol(page))
    check(await press(page, () => tap('Left'), async () => (await leftCol(page)) < col),
      'the Left button moved the piece', await screen(page));
  check(await left(), 'the Left button took the piece to the wall', await screen(page));
  await shoot(page, 'web-phone-game.png');
  const dropTap = async () => {
    const pieces = await panel(page, PIECES_ROW);
    const dropped = async () => (await panel(page, PIECES_ROW)) !== pieces || (await contains(page, GAME_OVER));
    // The game may end between two looks: its text takes the pad away.
    if (!(await shows(page, '#controls button[aria-label="Drop"]')) &&
        (await waitFor(() => contains(page, GAME_OVER), 2000))) return;
    check(await press(page, () => tap('Drop'), dropped), 'the Drop button dropped the piece', await screen(page));
  };
  await dropTap();
  check(await waitFor(async () => onFloor(await blocks(page, 12, BOARD_ROW2), BOARD_COL1)),
    'the piece lies on the floor by the wall', await screen(page));

  // To game over: the whole screen again, and the answer buttons.
  for (let n = 0; n < MAX_PIECES && !(await contains(page, GAME_OVER)); ++n) await dropTap();
  await waitText(page, GAME_OVER);
  check(await waitFor(() => page.evaluate(() => !document.body.classList.contains('zoom'))),
    'the whole screen shows after the game', await screen(page));
  check(await waitFor(() => page.evaluate((t) => document.querySelector('#line').textContent.includes(t), GAME_OVER)),
    'the game over prompt shows in large print');
  await shoot(page, 'web-phone-over.png');
  await tap('Enter');
  await waitText(page, MENU);
  check(!(await sideways(page)), 'the page after the game scrolls sideways');
  noProblems(page);
  await page.close();
}

let host = null;
let browser = null;
let failed = false;
try {
  host = await startHost();
  const sandbox = typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...sandbox, '--disable-dev-shm-usage'],
  });
  const page = await run(host, browser);
  await page.close(); // hangs up: the same caller calls again on the phone
  await phone(host, browser);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.stack || e}`);
  const pages = browser ? await browser.pages() : [];
  if (pages.length) {
    mkdirSync(ARTIFACTS, { recursive: true });
    await pages[pages.length - 1].screenshot({ path: path.join(ARTIFACTS, 'web-failed.png') }).catch(() => {});
  }
  if (host) console.error(`--- the host's console:\n${host.log}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  if (host) await stopHost(host);
}
process.exit(failed ? 1 : 0);
