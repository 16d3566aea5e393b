// fit.js -- sizing an xterm.js terminal's cells to whole screen pixels,
// shared by the play page and the watch page.
//
// A cell is made a whole number of the screen's own pixels wide, so that
// every character starts on a pixel and block characters side by side
// meet without a seam.  xterm.js rounds the row height up to whole pixels
// by itself, while a block character is only as tall as the font: each
// row's text is stretched a little past its row (the page's style sheet
// scales the rows by --row-stretch), so rows of blocks meet too.

export const CELL_MIN = 4, CELL_MAX = 24; // CSS px: the width of a cell
const EDGE = 0.5; // screen pixels that a row's text is stretched past each end of its row
const SAME = 0.002; // CSS px: two widths this close are the same width
const SLACK = 0.01; // CSS px: rounding that still fits
const TRIES = 8; // font sizes tried, at most, to make a cell as wide as asked
const EXACT_SHARE = 0.9; // a cell that starts every character on a pixel, if no narrower than this share

const dpr = () => globalThis.devicePixelRatio || 1;

// The size of one cell on the screen, in CSS pixels.
export function cellSize(term) {
  const box = (term.element.querySelector('.xterm-screen') || term.element).getBoundingClientRect();
  return { w: box.width / term.cols, h: box.height / term.rows };
}

// The cell per CSS px of font, across and down, as the font renders now;
// null before the terminal shows.
export function fontShape(term) {
  const cell = cellSize(term);
  if (!cell.w || !cell.h) return null;
  const size = term.options.fontSize;
  return { perW: cell.w / size, perH: cell.h / size };
}

// The widest cell of whole screen pixels with which cols x rows cells fit
// w x h CSS px, for a font of the given shape (CELL_MIN and CELL_MAX
// aside: for comparing layouts).  xterm.js makes its screen a whole
// number of CSS px wide and spreads that over all of the terminal's
// columns (all, which a page showing only some of them names), so a cell
// starts every character on a screen pixel only when all of them take a
// whole number of CSS px too: the widest such cell, unless it is much
// narrower than the widest that fits.
export function widestCell(shape, w, h, cols, rows, all = cols) {
  const fits = Math.min(w / cols, ((h / rows) * shape.perW) / shape.perH);
  const most = Math.max(0, Math.floor(fits * dpr() + SLACK));
  for (let n = most; n > 0 && n >= most * EXACT_SHARE; --n) {
    const width = (all * n) / dpr();
    if (Math.abs(width - Math.round(width)) < SAME) return n / dpr();
  }
  return most / dpr();
}

// Sets a font size at which a cell is px wide.  The font's shape says
// which; xterm.js then measures the font and rounds its screen's width to
// whole CSS px, so a few tries home in on the size from both sides,
// ending on one a little too narrow rather than too wide.
function setCellWidth(term, px, perW) {
  let size = px / perW, under = 0, over = Infinity;
  for (let n = 0; n < TRIES; ++n) {
    term.options.fontSize = size;
    const w = cellSize(term).w;
    if (!(w > 0) || Math.abs(w - px) <= SAME) return;
    if (w < px) under = size;
    else over = size;
    size = under && over < Infinity ? (under + over) / 2 : (size * px) / w;
  }
  if (under) term.options.fontSize = under;
}

// Where a row's text stands in a row row px tall, for the terminal's font
// as it is now: the top and bottom of its box, in px from the row's top
// (a row laid out as xterm.js lays out its rows, unstretched).
function textBox(term, row) {
  const rows = term.element.querySelector('.xterm-rows');
  if (!rows) return null;
  const line = document.createElement('div');
  line.style.cssText = `position: absolute; visibility: hidden; top: 0; left: 0; transform: none;` +
    ` height: ${row}px; line-height: ${row}px; white-space: pre`;
  const span = document.createElement('span');
  span.style.cssText = 'display: inline-block; height: 100%; vertical-align: top';
  span.textContent = '\u2588';
  line.appendChild(span);
  rows.appendChild(line);
  const range = document.createRange();
  range.selectNodeContents(span);
  const text = range.getBoundingClientRect(), box = line.getBoundingClientRect();
  line.remove();
  return text.height > 0 ? { top: text.top - box.top, bottom: text.bottom - box.top } : null;
}

// Stretches each row's text about the row's middle until its box reaches
// EDGE screen pixels past the row at both ends, and no further: a row's
// characters are as tall as the font, which is less than xterm.js's row
// rounded up to whole pixels, and blocks in rows one above the other would
// show a thin line between them.  The rows next to it paint over the
// overlap where they paint anything.
function stretchRows(term, host) {
  const row = cellSize(term).h;
  const box = row > 0 ? textBox(term, row) : null;
  const half = row / 2, reach = half + EDGE / dpr();
  let scale = 1;
  if (box && box.top < half && box.bottom > half)
    scale = Math.max(1, reach / (half - box.top), reach / (box.bottom - half));
  host.style.setProperty('--row-stretch', String(scale));
}

// Gives the terminal the widest cell of whole screen pixels with which
// cols x its rows cells fit w x h CSS px (cols defaults to all of its
// columns: a page that shows only some of them names how many), stepping
// down while xterm.js's rounded row height would not fit.  host is the
// element whose --row-stretch the style sheet reads.  Returns the cell's
// size, or null before the terminal shows.
export function fitCells(term, host, w, h, cols = term.cols) {
  const shape = fontShape(term);
  if (!shape) return null;
  let px = Math.max(CELL_MIN, Math.min(CELL_MAX, widestCell(shape, w, h, cols, term.rows, term.cols)));
  if (Math.abs(cellSize(term).w - px) > SAME) setCellWidth(term, px, shape.perW);
  for (let c = cellSize(term); px > CELL_MIN && (c.w * cols > w + SLACK || c.h * term.rows > h + SLACK);
    c = cellSize(term)) {
    px = Math.max(CELL_MIN, widestCell(shape, (px - 1 / dpr()) * cols, Infinity, cols, term.rows, term.cols));
    setCellWidth(term, px, shape.perW);
  }
  stretchRows(term, host);
  return cellSize(term);
}
