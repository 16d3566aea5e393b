/*
 * pilbrd.cc -- board cells and the falling piece as a whole: the board
 * test, the fit test, writing and clearing one cell (drawing it when
 * asked), putting the piece in and taking it out, counting its cells, and
 * the two user-side board routines of the game's life.
 *
 * Every change of a playfield cell on screen goes through pilset and
 * pilclr; a block is two CP437 full blocks, or "[]" for a caller whose
 * terminal is 7-bit.  The cells of one step of the game are drawn as one
 * batch (pilbgn, pilfls), which sends them in the cheapest order.  A cell outside the board is never stored or drawn:
 * that is how cells above the board drop out of writing, erasing and
 * drawing.
 */
#include "module/engine/pilrec.h"

#include <string.h>

#include "module/screen/pilscr.h"

/* An occupied cell: two CP437 full blocks, or for a 7-bit terminal
   (OPT_ASCII) a pair of brackets, which reads as a block there. */
static const char *const celful[] = {
    "\xDB\xDB", /* CP437 */
    "[]",       /* 7-bit */
};
static const char celemp[] = "  "; /* an empty cell: two spaces */

/* Return 1 if mask has box cell (i, j), 0 if not or outside the box. */
int pilbit(uint16_t mask, int i, int j)
{
    if (i < 0 || i >= BOXSIZ || j < 0 || j >= BOXSIZ)
        return 0;
    return (mask >> (BOXTOP - (BOXSIZ * i + j))) & 1u;
}

/* Return 1 if (x, y) is a board cell, 0 if it is outside the board. */
int pilinb(int x, int y)
{
    return x >= 0 && x < BRDCOLS && y >= 0 && y < BRDROWS;
}

/*
 * Return 1 if pileng's piece fits with its box's top-left corner at
 * (c, r), 0 if a cell meets a wall, the floor or an occupied cell.  A cell
 * above the board is bound only by the side walls.
 */
int pilfit(int c, int r)
{
    const struct pilrec *rec = pileng;
    for (int i = 0; i < BOXSIZ; i++) {
        for (int j = 0; j < BOXSIZ; j++) {
            if (!pilbit(rec->cur.mask, i, j))
                continue;
            int x = c + j, y = r + i;
            if (y < 0) {
                if (x < 0 || x >= BRDCOLS)
                    return 0;
                continue;
            }
            if (!pilinb(x, y) || rec->board[y][x] != CELL_EMPTY)
                return 0;
        }
    }
    return 1;
}

/* Return 1 if (x, y) is on the board and was set to cur's colour (and
   drawn as a block when draw is 1), 0 if it is outside and nothing was done. */
int pilset(int draw, int x, int y)
{
    struct pilrec *rec = pileng;
    if (!pilinb(x, y))
        return 0;
    rec->board[y][x] = CELLVAL(rec->cur.color);
    if (draw)
        pildrw(x, y, rec->cur.color, celful[(rec->opts & OPT_ASCII) != 0]);
    return 1;
}

/* Return 1 if (x, y) is on the board and was emptied (and drawn blank
   when draw is 1), 0 if it is outside and nothing was done.  The blank
   takes any foreground: only a background other than black costs an escape. */
int pilclr(int draw, int x, int y)
{
    struct pilrec *rec = pileng;
    if (!pilinb(x, y))
        return 0;
    rec->board[y][x] = CELL_EMPTY;
    if (draw)
        pildrw(x, y, CLR_ANY, celemp);
    return 1;
}

/* Apply one cell routine to every cell of cur in reading order, the
   cells drawn as one batch; return how many cells it accepted. */
static int pilall(int (*rou)(int draw, int x, int y), int draw)
{
    struct pilrec *rec = pileng;
    int n = 0;
    pilbgn();
    for (int i = 0; i < BOXSIZ; i++)
        for (int j = 0; j < BOXSIZ; j++)
            if (pilbit(rec->cur.mask, i, j))
                n += rou(draw, rec->col + j, rec->row + i);
    pilfls();
    return n;
}

/* Write cur into the board (drawing it when draw is 1); return the number
   of its cells inside the board, 0 when all lie above it. */
int pilput(int draw)
{
    return pilall(pilset, draw);
}

/* Take cur's cells out of the board, drawing them blank when draw is 1. */
void pilera(int draw)
{
    pilall(pilclr, draw);
}

/* Return the number of cells of cur's mask, those above the board included. */
int pilcnt(void)
{
    int n = 0;
    for (uint32_t m = pileng->cur.mask; m != 0; m >>= 1)
        n += (int)(m & 1u);
    return n;
}

/* Empty every cell of pilusr's board; nothing is drawn. */
void pilclb(void)
{
    memset(pilusr->board, CELL_EMPTY, sizeof pilusr->board);
}

/* Return 1 if a cell of pilusr's board row 0 is occupied, else 0. */
int piltop(void)
{
    for (int x = 0; x < BRDCOLS; x++)
        if (pilusr->board[0][x] != CELL_EMPTY)
            return 1;
    return 0;
}
