/*
 * pilvgm.cc -- one player's versus game: its pieces from the room's
 * generator, its start, going out at a spawn, the room's news in the
 * status routine, the keys a versus game takes differently, and the way
 * back to the room screen or the menu.
 *
 * A versus game is a single game with a few rules added, so it runs
 * through the same intro, spawns, interceptor and timer; the game's life
 * (pilgam.cc) calls in here where versus differs.  Everything here but
 * pilvky runs in user context, on pilusr and the current channel.
 */
#include "module/versus/pilvrs.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

#define KEY_CASE 0x20     /* the bit that makes a capital of a lower-case letter */
#define XS_A 13           /* the generator's shifts: left, right, left */
#define XS_B 17
#define XS_C 5

/*
 * Return the next number in lo..hi of pilusr's copy of the game's
 * generator (a 32-bit xorshift; every player's copy starts from the
 * game's seed, so every player is dealt the same pieces in the same
 * order).  hi < lo is taken as lo..lo.
 */
int32_t pilvrn(int32_t lo, int32_t hi)
{
    uint32_t x = pilusr->vs.gen;
    x ^= x << XS_A;
    x ^= x >> XS_B;
    x ^= x << XS_C;
    pilusr->vs.gen = x;
    uint32_t range = hi < lo ? 0u : (uint32_t)hi - (uint32_t)lo;
    if (range == UINT32_MAX)
        return (int32_t)x;
    return (int32_t)((uint32_t)lo + x % (range + 1));
}

/*
 * pilusr's game of the room begins: the versus side of the record made
 * ready for it (the generator at the game's seed, nothing waiting, the
 * first target the next seat), the room's level, and then the game as a
 * single game starts, with its intro.
 */
void pilvbg(void)
{
    struct pilvrm *rm = pilvrr(pilusr);
    struct pilvpl *v = &pilusr->vs;
    if (rm == NULL)
        return;
    v->flags &= VF_LOOK;
    v->game = rm->games;
    v->gen = rm->seed;
    v->idle = 0;
    v->clr = 0;
    v->rise = 0;
    v->hole = -1;
    v->natk = 0;
    v->place = 0;
    v->tgt = (v->seat + 1) % VS_SEATS;
    pilusr->level = rm->level;
    usrptr->flags &= ~CHF_ROOM;
    pilbeg();
}

/*
 * Show pilusr's out (or win) notice in the well, once.  The message
 * resets the attributes and moves the cursor itself, so both are
 * forgotten afterwards.
 */
static void pilvon(void)
{
    struct pilvpl *v = &pilusr->vs;
    if (v->flags & VF_SHOWN)
        return;
    v->flags |= VF_SHOWN;
    if (v->place == 1)
        prfmsg(MSG_VSWIN);
    else
        prfmsg(MSG_VSOUT, (int)v->place);
    outprf(usrnum);
    pilusr->lstfg = pilusr->lstbg = TRK_NONE;
    pilusr->lstcol = pilusr->lstrow = TRK_NONE;
}

/*
 * At a spawn: return 1 if pilusr is out of the game -- out already, or
 * out now because the top row is taken or rising rows pushed cells over
 * the top -- with the notice shown; 0 if the next piece may come.
 */
int pilvtp(void)
{
    struct pilvpl *v = &pilusr->vs;
    if ((v->flags & VF_OUT) == 0) {
        if (!piltop() && (v->flags & VF_TOPPED) == 0)
            return 0;
        struct pilvrm *rm = pilvrr(pilusr);
        if (rm != NULL)
            pilvot(rm, v->seat);
        if ((v->flags & VF_OUT) == 0) {
            /* no room to be out of: the well is frozen all the same */
            v->flags |= VF_OUT;
            pilusr->gflags = (pilusr->gflags & GF_OVER) | GF_HOLD;
        }
    }
    pilvon();
    return 1;
}

/*
 * A finished game: the keys go back to the room, the screen is cleared
 * and the room's screen drawn (with the places of the game just over);
 * when the room's next game has started already, it begins at once.
 */
void pilvqt(void)
{
    btuche(usrnum, 0);
    btuchi(usrnum, pilvki);
    btucmd(usrnum, "[");
    pilusr->gflags = 0;
    usrptr->flags |= CHF_ROOM;
    pilvsh();
    struct pilvrm *rm = pilvrr(pilusr);
    if (rm != NULL && rm->state == VR_PLAY && (pilusr->vs.flags & VF_START))
        pilvbg();
}

/*
 * From the room screen back to the menu (Q, or a hang-up there): out of
 * the room, the keys back to the line editor, the caller's own
 * translation and ANSI setting, the screen cleared, the charge off and
 * the menu prompt.
 */
void pilvlr(void)
{
    pilfso();
    pilcof();
    pilprm(pilmen());
    outprf(usrnum);
}

/*
 * Return 1 if pilusr's output has drained enough for news to be drawn:
 * every byte queued has left.  Otherwise the news waits for the next
 * drain -- STS_VERSUS again, which the host holds until then -- so a
 * slow line gets the pictures as fast as it takes them and never more.
 */
static int pilvdr(void)
{
    if (btuoba(usrnum) >= outbsz - 1)
        return 1;
    pilusr->vs.flags |= VF_LOOK;
    btuinj(usrnum, STS_VERSUS);
    return 0;
}

/*
 * STS_VERSUS: the room has news for pilusr.  In order: a Q pressed in
 * the room leaves it; a finished game's wells have stood long enough
 * (the results are kept and the room gathers); in a game that still
 * runs (or has just ended), the out notice and the pictures and the
 * panel's waiting rows brought up to date once the output has drained;
 * a game that is over goes back to the room screen; in the room, the
 * game begins or the room screen's lines are brought up to date.
 */
void pilvss(void)
{
    struct pilvpl *v = &pilusr->vs;
    v->flags &= ~VF_LOOK;
    struct pilvrm *rm = pilvrr(pilusr);
    if (rm == NULL)
        return;
    int sub = usrptr->substt;
    if (v->flags & VF_QUIT) {
        if (sub == SUB_PLAYING)
            pilqit();
        else
            pilvlr();
        return;
    }
    if (rm->state == VR_OVER && rm->count == 0)
        pilvfn(rm);
    if (sub == SUB_PLAYING) {
        int mine = v->game == rm->games && (rm->state == VR_PLAY || rm->state == VR_OVER);
        if (!mine) {
            pilvqt();
            return;
        }
        if (!pilvdr())
            return;
        if (v->flags & VF_OUT)
            pilvon();
        if ((pilusr->gflags & GF_INTRO) == 0 && (pilusr->shown & SHW_VERSUS)) {
            pilvpd();
            pilpnl();
        }
        return;
    }
    if (sub != SUB_ROOM)
        return;
    if (rm->state == VR_PLAY && (v->flags & VF_START)) {
        pilvbg();
        return;
    }
    if (pilvdr())
        pilvsu();
}

/*
 * Engine context: a key of a versus game that versus takes itself.
 * Return 1 if the key is used up here: any key of a player who is out
 * (Q or X leaves the room, as a quit), and P (a versus game has no
 * pause: the others play on); 0 for every other key.
 */
int pilvky(int c)
{
    struct pilrec *rec = pileng;
    c &= eurmsk;
    if (c >= 'a' && c <= 'z')
        c &= ~KEY_CASE;
    if (rec->vs.flags & VF_OUT) {
        if ((c == 'Q' || c == 'X') && (rec->gflags & GF_OVER) == 0) {
            rec->gflags |= GF_OVER | GF_HOLD;
            chiinj(pilech, STS_PILO);
        }
        return 1;
    }
    return c == 'P';
}
