/*
 * pilvsc.cc -- the room screen: who is in the room and who is ready, how
 * long until the start, and the places of the room's last game.
 *
 * Message 50 draws the screen's fixed part (it is the prompt of sub-state
 * 50, so the host's request for the prompt draws it again); the seats'
 * lines, the countdown and the places stand on rows of their own below
 * it, each drawn from its message on a line erased first.  The record
 * remembers which version of the seats, which second of the countdown
 * and which set of places the screen shows, so news redraws only the
 * lines that changed.  Everything here runs in user context, on pilusr
 * and the current channel.
 */
#include "module/versus/pilvrs.h"

#include <stdarg.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

#define ESC_LINE "\x1b[%d;1H\x1b[K" /* to the start of a row, the row erased */
#define CNT_ALONE -1      /* the countdown line: fewer than two in the room */
#define CNT_NONE -3       /* the countdown line: nothing (the game has started) */

/* Send the text of message n (formatted with what follows) on row row,
   erased first; with n < 0 the row is only erased. */
static void pilvrw(int row, int n, ...)
{
    btuxmt(usrnum, spr(ESC_LINE, row));
    if (n >= 0) {
        va_list ap;
        va_start(ap, n);
        pilmsg(n, ap);
        va_end(ap);
        outprf(usrnum);
    }
}

/* Return what the countdown line is to show: seconds, CNT_ALONE or CNT_NONE. */
static int pilvcv(const struct pilvrm *rm)
{
    if (rm->state != VR_GATHER)
        return CNT_NONE;
    int here = 0;
    for (int k = 0; k < VS_SEATS; k++)
        here += (rm->seat[k].flags & ST_HERE) != 0;
    if (here < VS_MINPLY)
        return CNT_ALONE;
    return rm->secs < 0 ? CNT_NONE : rm->secs;
}

/*
 * Bring the room screen's lines up to date: the seats (one line each,
 * as many as the room holds; the ready text after those who pressed
 * Enter), the countdown, the last game's places (the winner's line its
 * own message).  The cursor is parked after.
 */
void pilvsu(void)
{
    struct pilvpl *v = &pilusr->vs;
    struct pilvrm *rm = pilvrr(pilusr);
    if (rm == NULL)
        return;
    int sent = 0;
    if (v->mver != rm->mver) {
        for (int k = 0; k < vssiz; k++) {
            const struct pilvst *st = &rm->seat[k];
            if ((st->flags & ST_HERE) == 0)
                pilvrw(VS_SEATROW + k, -1);
            else
                pilvrw(VS_SEATROW + k, MSG_VSSEAT, k + 1, st->uid,
                        (st->flags & ST_READY) ? getMsgBlk(MSG_VSREADY) : "");
        }
        v->mver = rm->mver;
        sent = 1;
    }
    int cnt = pilvcv(rm);
    if (v->secs != cnt) {
        if (cnt == CNT_ALONE)
            pilvrw(VS_CNTROW, MSG_VSALONE);
        else if (cnt == CNT_NONE)
            pilvrw(VS_CNTROW, -1);
        else
            pilvrw(VS_CNTROW, MSG_VSCOUNT, cnt);
        v->secs = cnt;
        sent = 1;
    }
    if (v->rver != rm->rver) {
        if (rm->res[0].place > 0)
            pilvrw(VS_RESROW, MSG_VSRHEAD);
        else
            pilvrw(VS_RESROW, -1);
        for (int k = 0; k < VS_SEATS; k++) {
            const struct pilvpr *p = &rm->res[k];
            if (p->place <= 0)
                pilvrw(VS_RESROW + 1 + k, -1);
            else
                pilvrw(VS_RESROW + 1 + k, p->place == 1 ? MSG_VSRWIN : MSG_VSRLINE, (int)p->place,
                        p->uid);
        }
        v->rver = rm->rver;
        sent = 1;
    }
    if (sent) {
        pilusr->lstfg = pilusr->lstbg = TRK_NONE;
        pilusr->lstcol = pilusr->lstrow = TRK_NONE;
    }
}

/*
 * The room screen, whole: message 50 (which clears the screen) as the
 * prompt of sub-state 50, sent at once so the lines below follow it,
 * then every line.
 */
void pilvsh(void)
{
    struct pilvpl *v = &pilusr->vs;
    pilprm(MSG_VSROOM);
    outprf(usrnum);
    pilfgt();
    v->mver = VS_NOTSHOWN;
    v->secs = VS_NOTSHOWN;
    v->rver = VS_NOTSHOWN;
    pilvsu();
}
