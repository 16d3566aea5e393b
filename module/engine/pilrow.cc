/*
 * pilrow.cc -- full rows: finding them, crediting them, the row-by-row
 * collapse, the row-by-row repaint, and the drain steps that pace both.
 *
 * No routine here loops over a whole animation: each step does one row's
 * worth of work (at most ten cells and their escapes), and the key
 * interceptor takes the next step only when the channel's output has
 * drained again, so the animation runs at the speed of the caller's
 * terminal.  The search relies on the band invariant: the occupied rows
 * form one unbroken band up from row 21, every row above it empty.
 */
#include "module/engine/pilrec.h"

#include "module/screen/pilscr.h"

/* Return 1 if a full row was found, with anirow set to the lowest one;
   0 if none (the search stops at the first empty row from the bottom). */
int pilful(void)
{
    struct pilrec *rec = pileng;
    for (int r = BRDROWS - 1; r >= 0; r--) {
        int n = 0;
        for (int c = 0; c < BRDCOLS; c++)
            n += rec->board[r][c] != CELL_EMPTY;
        if (n == BRDCOLS) {
            rec->anirow = r;
            return 1;
        }
        if (n == 0)
            return 0;
    }
    return 0;
}

/*
 * One collapse step: row anirow is refilled from the row above it (row 0
 * is cleared outright), all ten cells drawn, and anirow goes up a row.
 * Return the number of occupied cells moved down, 0 when the collapse is
 * complete.  cur's colour is left at the colour of the last cell moved.
 */
int pilcol(void)
{
    struct pilrec *rec = pileng;
    int r = rec->anirow;
    int n = 0;
    pilbgn();
    for (int c = 0; c < BRDCOLS; c++) {
        if (r > 0 && pilinb(c, r - 1) && rec->board[r - 1][c] != CELL_EMPTY) {
            rec->cur.color = CELLCLR(rec->board[r - 1][c]);
            n += pilset(1, c, r);
        } else {
            pilclr(1, c, r);
        }
    }
    pilfls();
    rec->anirow = r - 1;
    return n;
}

/*
 * One repaint step: anirow goes up a row and that row's occupied cells
 * are drawn in their colours (empty cells are not: the screen was just
 * cleared).  Return the number of cells painted, 0 when the repaint is
 * complete (no row left, or a row without cells).  cur's colour is put
 * back afterwards: the piece is still in play.  An anirow below the floor
 * starts from the bottom row.  Each row's first cell is positioned
 * absolutely: a repaint follows a screen rebuilt by other output, and a
 * few bytes a row on a rare repaint buy a board right whatever came
 * before it.
 */
int pilrdr(void)
{
    struct pilrec *rec = pileng;
    pilfrg();
    if (rec->anirow > BRDROWS)
        rec->anirow = BRDROWS;
    rec->anirow -= 1;
    if (rec->anirow < 0)
        return 0;
    int r = rec->anirow;
    int32_t keep = rec->cur.color;
    int n = 0;
    pilbgn();
    for (int c = 0; c < BRDCOLS; c++) {
        if (rec->board[r][c] != CELL_EMPTY) {
            rec->cur.color = CELLCLR(rec->board[r][c]);
            n += pilset(1, c, r);
        }
    }
    pilfls();
    rec->cur.color = keep;
    return n;
}

/* Credit one cleared row: PTS_ROW points, one more row, and a level up
   each ROWS_LEVEL rows while below LEVEL_MAX. */
void pilcrd(void)
{
    struct pilrec *rec = pileng;
    rec->score += PTS_ROW;
    rec->lines += 1;
    if (rec->lines % ROWS_LEVEL == 0 && rec->level < LEVEL_MAX)
        rec->level += 1;
}

/*
 * The drain steps of a live game (the caller has checked GF_LIVE): take
 * the first that applies -- the row check, one collapse step, or one
 * repaint step -- and only that one.  Return 1 if a step was taken, 0 if
 * none applies, in which case the caller releases the keys (GF_BUSY).
 * When the row check finds no full row the piece's life is over: GF_LIVE
 * is cleared and STS_PILO injected for the status routine.  A step that
 * draws nothing (a full row found, the end of a repaint) parks the
 * cursor: that one byte brings the drain call of the next step.
 */
int pilrdn(void)
{
    struct pilrec *rec = pileng;
    if (rec->gflags & GF_CHKROW) {
        rec->gflags &= ~GF_CHKROW;
        if (!pilful()) {
            rec->gflags &= ~GF_LIVE;
            chiinj(pilech, STS_PILO);
            return 1;
        }
        pilcrd();
        rec->gflags |= GF_COLLAPSE;
        pilprk();
        pilsnd(SND_ROW);
        return 1;
    }
    if (rec->gflags & GF_COLLAPSE) {
        if (pilcol() != 0)
            return 1;
        rec->gflags &= ~GF_COLLAPSE;
        rec->gflags |= GF_CHKROW;
        return 1;
    }
    if (rec->gflags & GF_REDRAW) {
        if (pilrdr() != 0)
            return 1;
        pilprk();
        rec->gflags &= ~(GF_REDRAW | GF_HOLD);
        return 1;
    }
    return 0;
}
