/*
 * pilgam.cc -- the life of one game on one channel, from the accepted
 * starting level to the caller's return to the menu: the start, the intro
 * (which is also the full-screen redraw), each new piece, game over,
 * quitting, the charge for playing, and the status and hang-up routines.
 *
 * What happens between two pieces belongs to the key interceptor and the
 * timer pass.  This file hands control to them through gflags bits and
 * gets it back through status 240, which the interceptor injects when a
 * landed piece has been dealt with, when the caller quits and when the
 * caller asks for a redraw, and the timer when the wait after game over
 * is over.  Every gflags change here is made under the module lock,
 * which the status and hang-up routines hold throughout.
 */
#include <string.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/scores/pilscs.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"
#include "module/versus/pilvrs.h"

/*
 * Put the charge on: shown with message 15 and added to the channel's
 * charge rate (16-bit two's complement).  A charge of 0 does nothing.
 */
void pilcon(void)
{
    if (pilchg == 0)
        return;
    prfmsg(MSG_CHGON, pilchg);
    usrptr->chgrat = (int16_t)(uint16_t)((uint16_t)usrptr->chgrat + (uint16_t)pilchg);
}

/* Take the charge off again: message 16, and the rate as it was. */
void pilcof(void)
{
    if (pilchg == 0)
        return;
    prfmsg(MSG_CHGOFF);
    usrptr->chgrat = (int16_t)(uint16_t)((uint16_t)usrptr->chgrat - (uint16_t)pilchg);
}

/*
 * Start a game at the level just accepted.  What the line's commands have
 * collected so far (the level prompt, the charge notice) is sent first, so
 * it reaches the caller ahead of the intro's clear screen, not after it.
 * gflags is assigned whole before the sub-state becomes 28, so the timer
 * never sees sub-state 28 with the flags of an earlier game (it runs
 * under the same lock anyway).
 */
void pilbeg(void)
{
    struct pilrec *rec = pilusr;
    outprf(usrnum);
    rec->gflags = GF_BUSY | GF_HOLD;
    __atomic_store_n(&usrptr->substt, SUB_PLAYING, __ATOMIC_RELAXED); /* the timer reads it unlocked */
    usrptr->flags |= CHF_INGAME;
    btucmd(usrnum, "[");
    memset(&rec->cur, 0, sizeof rec->cur);
    rec->score = 0;
    rec->pieces = 0;
    rec->cells = 0;
    rec->lines = 0;
    pilclb();
    btuche(usrnum, 1);
    btuchi(usrnum, pilchi);
    pilint();
    cncall();
}

/*
 * Start the intro, or replay it for a redraw: the translation for play,
 * status 5 reports on, the step counter at 0, attributes off and the
 * screen cleared.  The terminal's colours and cursor are then unknown,
 * so they are forgotten and the next colour escape is always sent.
 */
void pilint(void)
{
    pilans();
    pilusr->gflags |= GF_INTRO;
    btuoes(usrnum, 1);
    pilusr->intstp = 0;
    btuxmt(usrnum, ESC_RESET ESC_CLEAR);
    pilfgt();
}

/*
 * Give the channel the output translation of play (mode 2) while the
 * caller's account keeps its own setting.  A caller whose own setting is
 * 7-bit (XLT_ASCII) gets the play screen's frame, board and preview drawn
 * in ASCII (OPT_ASCII) -- + - | for the frame, [] for a block -- so the
 * well reads as one there; the host turns whatever else of CP437 the
 * screen holds into its own look-alikes.  Every other caller's bytes are
 * the CP437 ones.
 */
void pilans(void)
{
    uint8_t own = usaptr->xltmod;
    if (own == XLT_ASCII)
        pilusr->opts |= OPT_ASCII;
    else
        pilusr->opts &= ~OPT_ASCII;
    usaptr->xltmod = XLT_SCREEN;
    rstrxf();
    usaptr->xltmod = own;
}

/*
 * The next intro step, taken each time the output of the step before has
 * drained: message 30, message 32, the frame, message 31, and then either
 * the first piece of a new game or, when a piece is in play, the panel
 * and preview of a redraw, after which the timer repaints the board.  A
 * versus game has messages of its own for the steps (the opponents'
 * pictures take the place of the title and the keys), and its last step
 * draws the pictures.  Where a message leaves the cursor, and what it
 * does to the colours, is the message file's: both are forgotten after
 * each.
 */
void pilnis(void)
{
    struct pilrec *rec = pilusr;
    int vs = rec->vs.room != 0;
    rec->intstp++;
    switch (rec->intstp) {
    case INT_TITLE:
        prfmsg(vs ? MSG_VSINT1 : MSG_INTRO1);
        outprf(usrnum);
        pilfgt();
        break;
    case INT_PANEL:
        prfmsg(vs ? MSG_VSPANEL : MSG_INTRO2);
        outprf(usrnum);
        pilfgt();
        break;
    case INT_FRAME:
        pilfrm();
        break;
    case INT_KEYS:
        prfmsg(vs ? MSG_VSINT4 : MSG_INTRO4);
        outprf(usrnum);
        pilfgt();
        break;
    default:
        rec->gflags &= ~GF_INTRO;
        if (rec->cur.mask != 0) {
            pilpnl();
            pilprv();
            rec->gflags |= GF_DRAIN | GF_REDRAW;
        } else {
            pilnew();
            pilspn();
        }
        if (vs)
            pilvpd();
        break;
    }
}

/*
 * Bring on the next piece, or end the game when the board's top row is
 * occupied (in versus: the player is out, and the others play on).  The panel is drawn first, so a game that ends here shows its
 * final values.  Status 5 is asked for in both cases: it lets the piece
 * enter once the preview has drained, or releases the keys after the
 * game-over text.
 */
void pilspn(void)
{
    struct pilrec *rec = pilusr;
    pilpnl();
    if (rec->vs.room != 0 && pilvtp()) {
        /* versus: out, the notice in the well; the room goes on */
    } else if (piltop()) {
        pilovr();
    } else {
        rec->cur = rec->nxt;
        rec->col = PCE_STARTCOL;
        rec->row = PCE_STARTROW;
        pilnew();
        pilprv();
        rec->gflags |= GF_ENTER | GF_DRAIN;
    }
    btuoes(usrnum, 1);
}

/*
 * Game over: the score is offered to the table and the result shown --
 * a new high score, a new high score that could not be saved, or none.
 * The keys stay taken: once the text has left (status 5) the timer
 * counts a second (GF_GUARD) before a key is asked for, so the key the
 * caller was still pressing when the game ended cannot dismiss the text
 * unread.  A score that entered the table has the table shown, with the
 * caller's entry marked, before the menu (GF_LISTED).
 */
void pilovr(void)
{
    int res = pilhsi();
    switch (res) {
    case HSI_SAVED:
        prfmsg(MSG_OVERHS);
        break;
    case HSI_KEPT:
        prfmsg(MSG_OVERNS);
        break;
    default:
        prfmsg(MSG_OVER);
        break;
    }
    outprf(usrnum);
    pilusr->gflags |= GF_OVER | GF_PAUSED | (res != HSI_NONE ? GF_LISTED : 0u);
}

/*
 * The wait after game over has passed: the text asks for a key, and
 * the keys are free for it.  Only once: a later wake-up finds the keys
 * already free and does nothing.
 */
static void pilokk(void)
{
    struct pilrec *rec = pilusr;
    if ((rec->gflags & GF_BUSY) == 0)
        return;
    prfmsg(MSG_OVRKEY);
    outprf(usrnum);
    rec->gflags &= ~GF_BUSY;
}

/*
 * Leave the full screen, from a game or a versus room: out of the room
 * (out of its game at once), keys back to the line editor, the caller's
 * own translation and ANSI setting, the game bits cleared, the screen
 * cleared (the colours and the cursor forgotten).
 */
void pilfso(void)
{
    pilvlv();
    btuche(usrnum, 0);
    btuchi(usrnum, NULL);
    rstrxf();
    stansi();
    usrptr->flags &= ~(CHF_INGAME | CHF_VERSUS | CHF_ROOM);
    btuxmt(usrnum, ESC_RESET ESC_CLEAR);
    pilfgt();
}

/*
 * End the game and return to the menu: the full screen left, the
 * high-score table with the caller's entry marked when the game entered
 * it, the charge off, the menu prompt.
 */
void pilqit(void)
{
    pilfso();
    if (pilusr->gflags & GF_LISTED)
        pilhsm();
    pilcof();
    pilprm(pilmen());
    outprf(usrnum);
}

/*
 * Act on status 5: the channel's output buffer has emptied.  After game
 * over the text has now left: the wait before a key is taken begins (and
 * no more reports are needed).
 */
static void pilemp(void)
{
    struct pilrec *rec = pilusr;
    if (usrptr->substt == SUB_PLAYING) {
        if (rec->gflags & GF_OVER) {
            if ((rec->gflags & (GF_PAUSED | GF_GUARD)) == GF_PAUSED) {
                btuoes(usrnum, 0);
                rec->ticks = 0;
                rec->gflags |= GF_GUARD;
            }
        } else if (rec->gflags & GF_DRAIN) {
            btuoes(usrnum, 0);
            rec->gflags &= ~(GF_DRAIN | GF_HOLD);
        } else if (rec->gflags & GF_INTRO) {
            pilnis();
        }
    }
    dfsthn();
}

/*
 * Act on status 240 in sub-state 28: after game over, ask for a key once
 * the wait is over (GF_PAUSED still set) or leave the game (the key has
 * come, or Q or X); else replay the intro, or bring on the next piece.
 */
static void pilwak(void)
{
    struct pilrec *rec = pilusr;
    if (rec->vs.room != 0 && (rec->vs.flags & VF_OUT) && (rec->gflags & GF_OVER) == 0)
        return; /* versus: a frozen well has nothing to wake for */
    if ((rec->gflags & (GF_OVER | GF_PAUSED)) == (GF_OVER | GF_PAUSED)) {
        pilokk();
    } else if (rec->gflags & GF_OVER) {
        rec->gflags &= ~GF_OVER;
        pilqit();
    } else if (rec->gflags & GF_INTRO) {
        pilint();
    } else {
        pilspn();
    }
}

/*
 * The status routine.  Status 5 moves a game on (a step of the intro, a
 * piece let in, keys released after game over); it is acted on only in
 * sub-state 28, so reports still switched on after a game has ended can
 * never start anything at the menu.  Status 240 is the module's own
 * wake-up: in a game it hands work from the interceptor to user context,
 * in the instructions it takes the next page step.
 */
void pilstt(void)
{
    pillck();
    pilctx();
    if (status == STS_EMPTY) {
        pilemp();
    } else if (status == STS_PILO && usrptr->substt == SUB_PLAYING) {
        pilwak();
        dfsthn();
    } else if (status == STS_VERSUS) {
        pilvss();
    } else if (status == STS_PILO && usrptr->substt == SUB_INSTR) {
        if (!pilpag(&pilusr->insfp)) {
            pilprm(pilmen());
            outprf(usrnum);
        }
    } else {
        dfsthn();
    }
    pilulk();
}

/*
 * The hang-up routine; also run for the host's leave request.  For a
 * caller of this module it closes the instructions, ends a running game
 * as a quit does (a versus player is out at once), takes a caller in a
 * versus room out of it (the charge off, translation and ANSI setting restored,
 * the interceptor removed; the game is not offered to the table), takes
 * the charge off at the level prompt, and discards the queued output and
 * whatever text was still being collected for the caller.
 */
void pilhup(void)
{
    if (usrptr->modnum != pilmno)
        return;
    pillck();
    pilctx();
    pilfcl(&pilusr->insfp);
    pilusr->gflags &= ~GF_LISTED; /* nobody is there to read the table */
    if (usrptr->substt == SUB_PLAYING)
        pilqit();
    else if (usrptr->substt == SUB_ROOM)
        pilvlr();
    else if (usrptr->substt == SUB_LEVEL)
        pilcof();
    clrprf();
    btuclo(usrnum);
    pilulk();
}
