/*
 * pilmov.cc -- moving the falling piece: down, left, right, the turns and
 * the flip, the drop and the landing.
 *
 * Every move and turn takes the piece out of the board without drawing,
 * tests the new place, and either writes the piece back where it was
 * (refused: nothing sent, no sound) or changes its place and brings board
 * and screen up to date.  A move sends only the cells whose coverage
 * changes, in reading order, so the cursor economy of the cell routines
 * applies; so does a turn.  An action's first cell is reached from
 * wherever the action before left the cursor, with the cheapest move
 * (the cell routines forget the cursor when anything else has written in
 * between), and nothing is sent after its last cell but its sound.
 */
#include "module/engine/pilrec.h"

#include "module/screen/pilscr.h"

#define DIR_LEFT -1  /* pilsid: one column left */
#define DIR_RIGHT 1  /* pilsid: one column right */

/*
 * Bring one board cell up to date after a move: n says whether the piece
 * covers it now, o whether it covered it before.  Newly covered cells are
 * set (and drawn), uncovered ones cleared (and drawn blank); a cell
 * covered before and after is set again without drawing.
 */
static void pilcov(int draw, int n, int o, int x, int y)
{
    if (n && !o)
        pilset(draw, x, y);
    else if (o && !n)
        pilclr(draw, x, y);
    else if (n && o)
        pilset(0, x, y);
}

/*
 * Return 1 if the piece moved down one row, 0 if it was blocked (record
 * and screen as they were).  With silent 1 nothing is drawn or played:
 * the drop moves this way.
 */
int pildwn(int silent)
{
    struct pilrec *rec = pileng;
    int draw = !silent;
    uint16_t mask = rec->cur.mask;
    pilera(0);
    if (!pilfit(rec->col, rec->row + 1)) {
        pilput(0);
        return 0;
    }
    pilbgn();
    for (int j = 0; j < BOXSIZ; j++)
        if (pilbit(mask, 0, j))
            pilclr(draw, rec->col + j, rec->row);
    rec->row += 1;
    for (int i = 0; i < BOXSIZ; i++)
        for (int j = 0; j < BOXSIZ; j++)
            pilcov(draw, pilbit(mask, i, j), pilbit(mask, i + 1, j), rec->col + j, rec->row + i);
    pilfls();
    if (draw)
        pilsnd(SND_FALL);
    return 1;
}

/*
 * Return 1 if the piece moved one column in direction dir, 0 if it was
 * blocked.  Each box row is visited left to right over five board
 * columns: the old left edge (moving right) or the old right edge (moving
 * left) besides the four columns of the new box.
 */
static int pilsid(int dir)
{
    struct pilrec *rec = pileng;
    uint16_t mask = rec->cur.mask;
    pilera(0);
    if (!pilfit(rec->col + dir, rec->row)) {
        pilput(0);
        return 0;
    }
    rec->col += dir;
    pilbgn();
    for (int i = 0; i < BOXSIZ; i++) {
        int y = rec->row + i;
        if (dir == DIR_RIGHT)
            pilcov(1, 0, pilbit(mask, i, 0), rec->col - 1, y);
        for (int j = 0; j < BOXSIZ; j++)
            pilcov(1, pilbit(mask, i, j), pilbit(mask, i, j + dir), rec->col + j, y);
        if (dir == DIR_LEFT)
            pilcov(1, 0, pilbit(mask, i, BOXSIZ - 1), rec->col + BOXSIZ, y);
    }
    pilfls();
    return 1;
}

/* Return 1 if the piece moved one column left, 0 if it was blocked. */
int pillft(void)
{
    return pilsid(DIR_LEFT);
}

/* Return 1 if the piece moved one column right, 0 if it was blocked. */
int pilrgt(void)
{
    return pilsid(DIR_RIGHT);
}

/*
 * Return 1 if the piece was turned (TRN_LEFT, TRN_RIGHT) or flipped
 * (TRN_FLIP) in place, 0 if the result does not fit there or the kind is
 * unknown.  A turn is never shifted to make it fit.  A turn that fits
 * draws, in reading order, the old cells it leaves blank and the new
 * cells it covers (a cell covered before and after stays as it is on
 * screen) and plays.
 */
int piltrn(int kind)
{
    struct pilrec *rec = pileng;
    if (kind != TRN_LEFT && kind != TRN_RIGHT && kind != TRN_FLIP)
        return 0;
    pilera(0);
    uint16_t old = rec->cur.mask;
    if (kind == TRN_LEFT) {
        pilrot();
    } else if (kind == TRN_RIGHT) {
        pilrot();
        pilrot();
        pilrot();
    } else {
        pilflp();
    }
    if (!pilfit(rec->col, rec->row)) {
        rec->cur.mask = old;
        pilput(0);
        return 0;
    }
    uint16_t turned = rec->cur.mask;
    pilbgn();
    for (int i = 0; i < BOXSIZ; i++)
        for (int j = 0; j < BOXSIZ; j++)
            pilcov(1, pilbit(turned, i, j), pilbit(old, i, j), rec->col + j, rec->row + i);
    pilfls();
    pilsnd(SND_TURN);
    return 1;
}

/*
 * Drop the piece: blank it, move it down silently as far as it goes and
 * draw it at its resting place -- the blanks and the blocks one batch, so
 * a cell blanked and covered again is sent once --, then score PTS_DROP
 * per row fallen (with the drop tune when it fell) and land it.
 */
void pildrp(void)
{
    struct pilrec *rec = pileng;
    pilbgn();
    pilera(1);
    int n = 0;
    while (pildwn(1))
        n++;
    pilput(1);
    pilfls();
    rec->score += PTS_DROP * n;
    if (n > 0)
        pilsnd(SND_DROP);
    pillnd();
}

/*
 * Land the piece, whose cells are already in the board: hold gravity and
 * keys and ask the next drain call for the row check (the caller sees to
 * it that output brings one), play the landing tune, and count PTS_CELL
 * per cell (cells above the board too).
 */
void pillnd(void)
{
    struct pilrec *rec = pileng;
    rec->gflags |= GF_CHKROW | GF_HOLD | GF_BUSY;
    pilsnd(SND_LAND);
    int k = pilcnt();
    rec->score += PTS_CELL * k;
    rec->pieces += 1;
    rec->cells += k;
}
