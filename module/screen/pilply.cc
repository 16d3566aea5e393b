/*
 * pilply.cc -- the play screen's fixed parts: the frame around the board,
 * the values of the statistics panel and the next-piece preview.
 *
 * These run in user context, while the status routine plays the intro or
 * spawns a piece: they act on pilusr and send to the host's current
 * channel with btuxmt, through the user family of the cell routines, so
 * the cursor and the colour pair they leave are the ones the engine
 * tracks, and every text is reached with the cheapest move.  The labels
 * around the values come from the module's messages; nothing here writes
 * any text but the values.  For a 7-bit terminal (OPT_ASCII) the frame
 * and the preview's blocks are ASCII in the same places, so every move
 * and every byte count stays as it is for CP437.
 *
 * The record keeps what the panel and the preview show (shown, shwval,
 * shwnxt) from one spawn to the next, so a spawn rewrites only the digits
 * and the preview cells that change.  After the screen is cleared nothing
 * is known and both are drawn whole.  Nothing is erased before a value is
 * written whole: within a game the values only grow, and a number one
 * digit longer starts at the same column or one further left and reaches
 * at least as far right, so it covers the old digits.
 */
#include "module/screen/pilscr.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/support/pilsup.h"

/* The frame's pieces: CP437 half blocks with a space outside each side. */
#define HB_LOW "\xDC" /* lower half block */
#define HB_UPP "\xDF" /* upper half block */
#define HB_BAR2(b) b b
#define HB_BAR22(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) \
    HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b)

static const char frmtop[] = " " HB_BAR22(HB_LOW) " "; /* the top bar */
static const char frmbot[] = " " HB_BAR22(HB_UPP) " "; /* the bottom bar */

/* The frame for a 7-bit terminal: the same places, as + - and |. */
#define AS_BAR20 "--------------------"
static const char frmasc[] = " +" AS_BAR20 "+ "; /* top and bottom bar: corners, a line */

static_assert(sizeof frmtop - 1 == FRM_BAR + 2, "top bar: a space, the half blocks, a space");
static_assert(sizeof frmbot - 1 == FRM_BAR + 2, "bottom bar: a space, the half blocks, a space");
static_assert(sizeof frmasc - 1 == FRM_BAR + 2, "7-bit bar: as wide as the half blocks' bars");

/* A set of the frame's pieces. */
struct pilfrs {
    const char *top; /* the top bar, columns 41..64 */
    const char *bot; /* the bottom bar, columns 41..64 */
    const char *lft; /* the left side, columns 41..42 */
    const char *rgt; /* the right side, columns 63..64 */
};

static const struct pilfrs frmset[] = {
    {frmtop, frmbot, " \xDD", "\xDE "}, /* CP437: half blocks, a space outside each */
    {frmasc, frmasc, " |", "| "},        /* 7-bit (OPT_ASCII): + - and |, the same places */
};

/* A preview cell of the piece: two full blocks, or brackets on a 7-bit
   terminal, as the board's cells. */
static const char *const prvful[] = {
    "\xDB\xDB", /* CP437 */
    "[]",       /* 7-bit */
};
static const char prvemp[] = "  "; /* an empty preview cell: two spaces */

/* A field of the statistics panel. */
struct pilpnf {
    int col;         /* first column of the field */
    int row;         /* screen row of the field */
    int width;       /* columns of the field; the value is centred in it */
    const char *fmt; /* how the value is written */
};

static const struct pilpnf pnltab[] = {
    {PNL_SCRCOL, PNL_SCRROW, PNL_SCRW, "%09d"}, /* score, nine digits with leading zeros */
    {PNL_LVLCOL, PNL_LVLROW, PNL_LVLW, "%d"},   /* level */
    {PNL_CNTCOL, PNL_PCSROW, PNL_CNTW, "%d"},   /* pieces landed */
    {PNL_CNTCOL, PNL_CLSROW, PNL_CNTW, "%d"},   /* cells landed */
    {PNL_CNTCOL, PNL_LINROW, PNL_CNTW, "%d"},   /* rows cleared */
};

static_assert(COUNTOF(pnltab) == PNL_VALUES, "one field for each value the record keeps");

#define PNL_MAXW 11 /* the widest field */
#define PNL_TXTSIZ 16 /* a value's text: at most eleven characters, and NUL */

/*
 * Draw the frame in the frame's colours: the top bar, the right side
 * from the top down, the bottom bar, the left side from the top down --
 * the order in which each text is a line feed and two backspaces from
 * the end of the one before.  Half blocks, or on a 7-bit terminal the
 * same places in + - and |.
 */
void pilfrm(void)
{
    const struct pilfrs *f = &frmset[(pilusr->opts & OPT_ASCII) != 0];
    pilufg();
    btuxmt(usrnum, pilclx(FRM_FG, FRM_BG));
    pilatc(FRM_COL, FRM_TOP, f->top);
    for (int row = FRM_TOP + 1; row < FRM_BOT; row++)
        pilatc(FRM_RCOL, row, f->rgt);
    pilatc(FRM_COL, FRM_BOT, f->bot);
    for (int row = FRM_TOP + 1; row < FRM_BOT; row++)
        pilatc(FRM_COL, row, f->lft);
}

/* Lay text out in field f as the screen shows it: centred (a text wider
   than the field at its start), spaces around; NUL-terminated in out. */
static void pilfpl(const struct pilpnf *f, const char *text, char *out)
{
    int len = (int)strlen(text);
    int pad = f->width > len ? (f->width - len) / 2 : 0;
    memset(out, ' ', (size_t)f->width);
    out[f->width] = '\0';
    for (int i = 0; i < len && pad + i < f->width; i++)
        out[pad + i] = text[i];
}

/*
 * Bring field f from showing old to showing now, in the panel's colour.
 * With old NULL (the field was cleared), or a text wider than the field,
 * now is written whole, centred as far as it fits.  Otherwise
 * only the columns that differ are written, a run of them after one
 * move; unchanged columns between two changes are written again when
 * that is cheaper than the move over them.
 */
static void pilfld(const struct pilpnf *f, const char *old, const char *now)
{
    if (old == NULL || (int)strlen(old) > f->width || (int)strlen(now) > f->width) {
        btuxmt(usrnum, pilclx(PNL_FG, CLR_BLACK));
        pilctr(f->col, f->row, f->width, now);
        return;
    }
    char was[PNL_MAXW + 1], is[PNL_MAXW + 1];
    pilfpl(f, old, was);
    pilfpl(f, now, is);
    for (int i = 0; i < f->width;) {
        if (was[i] == is[i]) {
            i++;
            continue;
        }
        int end = i + 1;
        for (int k = end; k < f->width; k++) {
            if (was[k] == is[k])
                continue;
            if (k > end && k - end >= pilmvc(f->col + end, f->row, f->col + k, f->row))
                break;
            end = k + 1;
        }
        char run[PNL_MAXW + 1];
        memcpy(run, is + i, (size_t)(end - i));
        run[end - i] = '\0';
        btuxmt(usrnum, pilclx(PNL_FG, CLR_BLACK));
        pilatc(f->col + i, f->row, run);
        i = end;
    }
}

/*
 * Draw the panel's values: the score as nine digits with leading zeros,
 * the level centred in its field of 3, and the pieces, cells and rows
 * cleared each centred in a field of 11 -- only the characters that
 * differ from what the panel shows, or every value after a clear.
 */
void pilpnl(void)
{
    struct pilrec *rec = pilusr;
    const int32_t val[PNL_VALUES] = {rec->score, rec->level, rec->pieces, rec->cells, rec->lines};
    int known = (rec->shown & SHW_PANEL) != 0;
    for (int k = 0; k < PNL_VALUES; k++) {
        if (known && val[k] == rec->shwval[k])
            continue;
        char old[PNL_TXTSIZ] = "", now[PNL_TXTSIZ];
        snprintf(now, sizeof now, pnltab[k].fmt, (int)val[k]);
        if (known)
            snprintf(old, sizeof old, pnltab[k].fmt, (int)rec->shwval[k]);
        pilfld(&pnltab[k], known ? old : NULL, now);
        rec->shwval[k] = val[k];
    }
    rec->shown |= SHW_PANEL;
}

/* Draw preview cell (i, j) of nxt: two blocks in nxt's colour, or two
   spaces -- in nxt's colour too, or with keep 1 in the foreground the
   terminal has, so that only a background other than black costs an
   escape. */
static void pilpvc(const struct pilpce *nxt, int i, int j, int keep)
{
    int full = pilbit(nxt->mask, i, j);
    btuxmt(usrnum, pilclx(full || !keep ? nxt->color : pilusr->lstfg, CLR_BLACK));
    pilatc(PRV_COL + SCR_CELLW * j, PRV_ROW + i, full ? prvful[(pilusr->opts & OPT_ASCII) != 0] : prvemp);
}

/*
 * Draw nxt in the preview, row by row from the top, left to right.
 * After a clear all 16 cells of its box are written in nxt's colour,
 * blocks where the mask has a cell and spaces elsewhere; otherwise only
 * the cells whose content changes from the piece shown.
 * Every text goes straight out with btuxmt: whatever the caller has
 * collected in the prompt buffer is neither sent in the middle of the
 * preview nor lost.
 */
void pilprv(void)
{
    struct pilrec *rec = pilusr;
    const struct pilpce *old = &rec->shwnxt, *nxt = &rec->nxt;
    int known = (rec->shown & SHW_PREVIEW) != 0;
    for (int i = 0; i < BOXSIZ; i++) {
        for (int j = 0; j < BOXSIZ; j++) {
            int was = pilbit(old->mask, i, j), is = pilbit(nxt->mask, i, j);
            if (!known)
                pilpvc(nxt, i, j, 0);
            else if (was != is || (is && old->color != nxt->color))
                pilpvc(nxt, i, j, 1);
        }
    }
    rec->shwnxt = *nxt;
    rec->shown |= SHW_PREVIEW;
}
