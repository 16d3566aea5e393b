/*
 * pilvpc.cc -- the opponents' pictures, left of the well during a versus
 * game: each opponent's name line (the mark of the next target, the
 * user-id, the out tag) and a small picture of their well.
 *
 * The part of the screen left of the well (columns 1..40) holds five
 * slots, three side by side and two below, one for each other seat of
 * the room in the room's order: a name line, and below it the picture
 * between two sides.  A picture draws the well's 22 rows in
 * 11 character rows: CP437 half blocks, the upper one for a cell of an
 * even row, the lower one for the odd row below it, a full block for
 * both (on a 7-bit terminal ' . and #).  A picture shows what has
 * settled: the falling piece is left out, so a picture changes only
 * when a piece lands, rows go and garbage rises.
 *
 * The record keeps what each picture shows (vs.pic, vs.slt) from the
 * intro's cleared screen on; an update draws only the cells and the name
 * lines that differ, with the cheapest moves of the user family of the
 * cell routines.  Updates run in user context, in the status routine,
 * only once the caller's output has drained (pilvss), so the pictures
 * are paced by the watching caller's own line.
 */
#include "module/versus/pilvrs.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/screen/pilscr.h"

#define PC_FULL (PC_UPPER | PC_LOWER) /* both halves filled */
#define MARK_TARGET '>'   /* before the name of the next target */
#define MARK_NONE ' '     /* before every other name */

static_assert(1 + VS_NAMEW + 1 + VS_TAGW == VS_SLTW, "a name line fills its slot");
static_assert(VS_SLTX + VS_SLTW * VS_SLTCOLS <= FRM_COL, "the slots stay left of the frame");
static_assert(VS_SLTY + VS_SLTH * ((VS_SLOTS + VS_SLTCOLS - 1) / VS_SLTCOLS) - 1 <= SCR_ROWS, "the slots fit the screen");

/* The sides of a picture's well: a half block hugging it on each side,
   or a bar on a 7-bit terminal. */
static const char *const picsid[][2] = {
    {"\xDE", "\xDD"}, /* CP437: right half left of it, left half right of it */
    {"|", "|"},        /* 7-bit (OPT_ASCII) */
};

/* A picture cell's character, by its PC_* value. */
static const char *const picchr[][4] = {
    {" ", "\xDF", "\xDC", "\xDB"}, /* CP437: empty, upper half, lower half, full */
    {" ", "'", ".", "#"},          /* 7-bit (OPT_ASCII) */
};

/* Forget what pilusr's pictures show: the screen left of the well was
   just cleared, so every cell shows empty and no name line is drawn. */
void pilvpf(void)
{
    memset(pilusr->vs.pic, 0, sizeof pilusr->vs.pic);
    memset(pilusr->vs.slt, 0, sizeof pilusr->vs.slt);
}

/*
 * Return 1 if board cell (x, y) of op's well has settled: taken, and not
 * a cell of the falling piece.  The piece's cells are in the board while
 * it falls; once it has landed (the row check, a collapse or a rise is
 * under way) they are the well's.
 */
static int pilvsc(const struct pilrec *op, int x, int y)
{
    if (op->board[y][x] == CELL_EMPTY)
        return 0;
    if ((op->gflags & GF_LIVE) && (op->gflags & (GF_CHKROW | GF_COLLAPSE | GF_RISE)) == 0 &&
        pilbit(op->cur.mask, y - op->row, x - op->col))
        return 0;
    return 1;
}

/* Draw the text at (x, y) in colour fg on black, on usrnum. */
static void pilvtx(int x, int y, int fg, const char *text)
{
    btuxmt(usrnum, pilclx(fg, CLR_BLACK));
    pilatc(x, y, text);
}

/*
 * Bring slot s's name line to code (SL_*): the mark, the user-id cut or
 * padded to VS_NAMEW, and the out tag (message 68) or blanks.  Return 1
 * if it was drawn.
 */
static int pilvnm(int s, const struct pilvst *st, uint32_t code)
{
    struct pilvpl *v = &pilusr->vs;
    if (v->slt[s] == code)
        return 0;
    char line[VS_SLTW + 1];
    const char *tag = (code & SL_OUT) ? getMsgBlk(MSG_VSTAG) : "";
    int n = 0;
    line[n++] = (code & SL_TARGET) ? MARK_TARGET : MARK_NONE;
    int i = 0;
    for (; i < VS_NAMEW && st->uid[i] != '\0'; i++)
        line[n++] = st->uid[i];
    for (; i < VS_NAMEW; i++)
        line[n++] = ' ';
    line[n++] = ' ';
    int t = 0;
    for (; t < VS_TAGW && tag != NULL && (unsigned char)tag[t] >= ' '; t++)
        line[n++] = tag[t];
    for (; t < VS_TAGW; t++)
        line[n++] = ' ';
    line[n] = '\0';
    int col = s % VS_SLTCOLS, band = s / VS_SLTCOLS;
    pilvtx(VS_SLTX + VS_SLTW * col, VS_SLTY + VS_SLTH * band, VS_NAMFG, line);
    v->slt[s] = (uint8_t)code;
    return 1;
}

/* Draw the sides of slot s's picture, once after a cleared screen.
   Return the characters drawn. */
static int pilvsd(int s)
{
    int asc = (pilusr->opts & OPT_ASCII) != 0;
    int col = s % VS_SLTCOLS, band = s / VS_SLTCOLS;
    int x0 = VS_SLTX + VS_SLTW * col, y0 = VS_SLTY + VS_SLTH * band + 1;
    for (int i = 0; i < VS_PICH; i++) {
        pilvtx(x0, y0 + i, VS_NAMFG, picsid[asc][0]);
        pilvtx(x0 + VS_PICDX + VS_COLS, y0 + i, VS_NAMFG, picsid[asc][1]);
    }
    return 2 * VS_PICH;
}

/*
 * Bring slot s's picture to op's well, cell by cell where it differs.
 * Return the cells drawn.
 */
static int pilvpu(int s, const struct pilrec *op)
{
    struct pilvpl *v = &pilusr->vs;
    int asc = (pilusr->opts & OPT_ASCII) != 0;
    int col = s % VS_SLTCOLS, band = s / VS_SLTCOLS;
    int x0 = VS_SLTX + VS_SLTW * col + VS_PICDX, y0 = VS_SLTY + VS_SLTH * band + 1;
    int n = 0;
    for (int i = 0; i < VS_PICH; i++) {
        for (int j = 0; j < VS_COLS; j++) {
            uint8_t pc = 0;
            if (op != NULL) {
                pc = (uint8_t)(pilvsc(op, j, 2 * i) ? PC_UPPER : 0);
                if (pilvsc(op, j, 2 * i + 1))
                    pc |= PC_LOWER;
            }
            uint8_t *shw = &v->pic[s][VS_COLS * i + j];
            if (*shw == pc)
                continue;
            pilvtx(x0 + j, y0 + i, VS_PICFG, picchr[asc][pc & PC_FULL]);
            *shw = pc;
            n++;
        }
    }
    return n;
}

/*
 * Bring pilusr's pictures up to date: for each other seat of the room,
 * its name line and its picture.  After a cleared screen (SHW_VERSUS
 * clear) everything is drawn that is not blank.  A seat whose player has
 * gone keeps the picture last shown; a player whose game has not begun
 * yet shows an empty well.  The cursor stays where the last cell left it.
 */
void pilvpd(void)
{
    struct pilrec *rec = pilusr;
    struct pilvrm *rm = pilvrr(rec);
    if (rm == NULL)
        return;
    if ((rec->shown & SHW_VERSUS) == 0) {
        pilvpf();
        pilufg();
    }
    int tgt = pilvnt(rec);
    for (int k = 0; k < VS_SEATS; k++) {
        if (k == rec->vs.seat)
            continue;
        int s = k < rec->vs.seat ? k : k - 1;
        const struct pilvst *st = &rm->seat[k];
        if ((st->flags & ST_USED) == 0)
            continue;
        uint32_t code = SL_DRAWN;
        if ((st->flags & ST_PLAY) && (st->flags & ST_OUT))
            code |= SL_OUT;
        else if (k == tgt)
            code |= SL_TARGET;
        if (pilusr->vs.slt[s] == 0)
            pilvsd(s);
        pilvnm(s, st, code);
        if ((st->flags & ST_HERE) == 0 || piltab == NULL)
            continue;
        const struct pilrec *op = piltab[st->chan];
        pilvpu(s, op->vs.game == rm->games && (st->flags & ST_PLAY) ? op : NULL);
    }
    rec->shown |= SHW_VERSUS;
}
