/*
 * pilply.cc -- the play screen's fixed parts: the frame around the board,
 * the values of the statistics panel and the next-piece preview.
 *
 * These run in user context, while the status routine plays the intro or
 * spawns a piece: they act on pilusr and send to the host's current
 * channel with btuxmt, through the user family of the cell routines, so
 * the colour pair they set is the one the engine tracks.  The labels
 * around the values come from the module's messages; nothing here writes
 * any text but the values.  Nothing is erased before a value is written:
 * within a game the values only grow, and a number one digit longer
 * starts at the same column or one further left and reaches at least as
 * far right, so it covers the old digits.
 */
#include "screen/pilscr.h"

#include "engine/pilrec.h"
#include "support/pilsup.h"

/* The frame's pieces: CP437 half blocks with a space outside each side. */
#define HB_LOW "\xDC" /* lower half block */
#define HB_UPP "\xDF" /* upper half block */
#define HB_BAR2(b) b b
#define HB_BAR22(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) \
    HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b) HB_BAR2(b)

static const char frmtop[] = " " HB_BAR22(HB_LOW) " "; /* the top bar */
static const char frmbot[] = " " HB_BAR22(HB_UPP) " "; /* the bottom bar */
static const char frmlft[] = " \xDD";                  /* left side: a space, a left half block */
static const char frmrgt[] = "\xDE ";                  /* right side: a right half block, a space */

static_assert(sizeof frmtop - 1 == FRM_BAR + 2, "top bar: a space, the half blocks, a space");
static_assert(sizeof frmbot - 1 == FRM_BAR + 2, "bottom bar: a space, the half blocks, a space");

static const char prvful[] = "\xDB\xDB"; /* a preview cell of the piece: two full blocks */
static const char prvemp[] = "  ";       /* an empty preview cell: two spaces */

/* Draw the frame: 46 positioned texts in the frame's colours. */
void pilfrm(void)
{
    btuxmt(usrnum, pilclx(FRM_FG, FRM_BG));
    pilatc(FRM_COL, FRM_TOP, frmtop);
    for (int row = FRM_TOP + 1; row < FRM_BOT; row++) {
        pilatc(FRM_COL, row, frmlft);
        pilatc(FRM_RCOL, row, frmrgt);
    }
    pilatc(FRM_COL, FRM_BOT, frmbot);
}

/*
 * Draw the panel's values: the score as nine digits with leading zeros,
 * the level centred in its field of 3, and the pieces, cells and rows
 * cleared each centred in a field of 11.
 */
void pilpnl(void)
{
    const struct pilrec *rec = pilusr;
    btuxmt(usrnum, pilclx(PNL_FG, CLR_BLACK));
    pilatc(PNL_SCRCOL, PNL_SCRROW, pilfmt("%09ld", (long)rec->score));
    pilctr(PNL_LVLCOL, PNL_LVLROW, PNL_LVLW, pilfmt("%d", (int)rec->level));
    pilctr(PNL_CNTCOL, PNL_PCSROW, PNL_CNTW, pilfmt("%d", (int)rec->pieces));
    pilctr(PNL_CNTCOL, PNL_CLSROW, PNL_CNTW, pilfmt("%d", (int)rec->cells));
    pilctr(PNL_CNTCOL, PNL_LINROW, PNL_CNTW, pilfmt("%d", (int)rec->lines));
}

/*
 * Draw nxt in the preview: all 16 cells of its box, row by row from the
 * top, left to right -- blocks in nxt's colour where the mask has a cell,
 * spaces elsewhere -- so the previous preview is wholly overwritten.
 * Only the first colour text can be non-empty.  Every text goes straight
 * out with btuxmt: whatever the caller has collected in the prompt buffer
 * is neither sent in the middle of the preview nor lost.
 */
void pilprv(void)
{
    const struct pilrec *rec = pilusr;
    for (int i = 0; i < BOXSIZ; i++) {
        for (int j = 0; j < BOXSIZ; j++) {
            btuxmt(usrnum, spr("\x1b[%d;%dH", PRV_ROW + i, PRV_COL + SCR_CELLW * j));
            btuxmt(usrnum, pilclx(rec->nxt.color, CLR_BLACK));
            btuxmt(usrnum, pilbit(rec->nxt.mask, i, j) ? prvful : prvemp);
        }
    }
}
