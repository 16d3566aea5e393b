/*
 * pilpau.cc -- the pause notice: what a paused game shows, and how it is
 * taken away again.
 *
 * A paused game looks exactly like a frozen line unless it says so.  P
 * puts a one-line notice (message 42 of the message file, "PAUSED --
 * any key goes on") left of the board, centred in the columns the game
 * leaves empty during play between the game's name and the keys box,
 * where only the game-over text ever stands; the key that ends the pause
 * writes blanks over it again, in the terminal's own attributes, so the
 * cells come back exactly as they were.  Nothing of the board, the frame
 * or the panel is touched.
 *
 * The notice is sent by the key interceptor, in engine context, so its
 * text cannot be fetched from the message file at that moment: start-up
 * formats the message once (pilpsi) and keeps it here, cut to one line
 * of printable characters, so its width is known and the blanks that
 * take it away cover it exactly.  A message file without the message (an
 * operator's older one) gives no notice: the pause works as it always
 * did.
 */
#include "module/screen/pilscr.h"

#include <string.h>

#include "module/engine/pilrec.h"

#define PAU_FIRST 0x20      /* the first printable byte; anything below ends the notice */
#define PAU_DEL 0x7F        /* the delete control, which ends it too */
#define SGR_NOTICE "\x1b[0;7m" /* the notice's attributes: reverse video, no colour */
#define SGR_PLAIN "\x1b[0m"    /* the terminal's own attributes, as the screen was cleared */

static char pautxt[PAU_WIDTH + 1]; /* the notice's text; written once by pilpsi at start-up */
static char paublk[PAU_WIDTH + 1]; /* as many blanks, which take it away; written by pilpsi */
static int paulen;                 /* columns of the notice, 0 = no notice; written by pilpsi */

/*
 * Keep the notice's text: the first n bytes of text (the formatted
 * message), up to the first line end or other control byte, at most
 * PAU_WIDTH columns of it.  Called once, at start-up, before any game.
 */
void pilpsi(const char *text, int n)
{
    int len = 0;
    for (; len < n && len < PAU_WIDTH; len++) {
        unsigned char c = (unsigned char)text[len];
        if (c < PAU_FIRST || c == PAU_DEL)
            break;
        pautxt[len] = (char)c;
        paublk[len] = ' ';
    }
    pautxt[len] = '\0';
    paublk[len] = '\0';
    paulen = len;
}

/* The screen column the notice starts at: centred in its field. */
static int pilpsc(void)
{
    return PAU_COL + (PAU_WIDTH - paulen) / 2;
}

/*
 * Show the notice on pilech, in reverse video, then the terminal's own
 * attributes again, which the colours tracked now are: the next cell
 * drawn sends its colour in full.  Return 1 if a notice was sent, 0 if
 * there is none.
 */
int pilpsn(void)
{
    struct pilrec *rec = pileng;
    if (paulen == 0)
        return 0;
    pileat(pilpsc(), PAU_ROW, SGR_NOTICE, pautxt);
    chious(pilech, SGR_PLAIN);
    rec->lstfg = CLR_PLAIN;
    rec->lstbg = CLR_PLAIN;
    return 1;
}

/*
 * Take the notice away: blanks over it in the terminal's own attributes,
 * as the intro's cleared screen left those cells.  Nothing is sent when
 * there is no notice.
 */
void pilpsx(void)
{
    struct pilrec *rec = pileng;
    if (paulen == 0)
        return;
    pileat(pilpsc(), PAU_ROW, SGR_PLAIN, paublk);
    rec->lstfg = CLR_PLAIN;
    rec->lstbg = CLR_PLAIN;
}
