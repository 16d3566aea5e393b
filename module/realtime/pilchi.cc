/*
 * pilchi.cc -- the key interceptor.
 *
 * While a game runs, the channel library hands every character the caller
 * types to pilchi instead of the line editor, and calls it with -1 each
 * time the channel's output has drained.  Keystrokes become piece actions,
 * pause (with its notice), quit, repaint and the sound switch, one action
 * per drained output (GF_BUSY); drain calls pace what follows a landing
 * -- the row check and each row's collapse -- and the repaint, one step
 * per drain; work that needs user context is handed to the status
 * routine by injecting STS_PILO.
 *
 * Order of precedence, the first that applies winning:
 *   drain call: no GF_LIVE -> nothing; GF_CHKROW; GF_COLLAPSE; GF_REDRAW;
 *               otherwise GF_BUSY is released;
 *   key call:   GF_BUSY -> the key is dropped unread; GF_PAUSED -> the key
 *               only ends the pause (or the game, with GF_OVER); otherwise
 *               the key table.
 *
 * Each call runs under the module lock, on the channel's entry of the
 * record-pointer table made the engine-side current pair.
 */
#include "module/realtime/pilrtm.h"

#include "module/engine/pilrec.h"
#include "module/screen/pilscr.h"

#define KEY_DRAIN -1     /* the character of a drain call */
#define KEY_CASE 0x20    /* the bit that makes a capital of a lower-case letter */

/* A row of the key table. */
struct pilkyr {
    int key;             /* the character, capitals for letters */
    void (*act)(void);   /* what it does, on pileng and pilech */
};

static void pilkdp(void) { pildrp(); }           /* drop */
static void pilklf(void) { pillft(); }           /* move left */
static void pilkdn(void) { pildwn(0); }          /* move down a row, drawn, with its sound */
static void pilkrt(void) { pilrgt(); }           /* move right */
static void pilkta(void) { piltrn(TRN_LEFT); }   /* turn a quarter anticlockwise */
static void pilkfl(void) { piltrn(TRN_FLIP); }   /* flip top to bottom */
static void pilktc(void) { piltrn(TRN_RIGHT); }  /* turn a quarter clockwise */

/* Pause: the keys are free again (the next one ends the pause), gravity
   is held, and the pause notice says so and how to go on. */
static void pilkps(void)
{
    pileng->gflags = (pileng->gflags & ~GF_BUSY) | GF_PAUSED | GF_HOLD;
    pilpsn();
}

/* Quit: the game ends without a game-over message or a score entry; the
   status routine leaves it. */
static void pilkqt(void)
{
    pileng->gflags |= GF_OVER | GF_HOLD;
    chiinj(pilech, STS_PILO);
}

/* Repaint: the piece stops being live and the status routine replays the
   intro, which ends by repainting the board with the same piece. */
static void pilkrp(void)
{
    pileng->gflags = (pileng->gflags & ~GF_LIVE) | GF_INTRO | GF_HOLD;
    chiinj(pilech, STS_PILO);
}

/* Sound effects on or off.  Nothing is sent. */
static void pilksn(void)
{
    pileng->opts ^= OPT_SOUND;
}

static const struct pilkyr keytab[] = {
    {' ', pilkdp}, /* drop */
    {'4', pilklf}, /* left */
    {'5', pilkdn}, /* down */
    {'6', pilkrt}, /* right */
    {'7', pilkta}, /* turn anticlockwise */
    {'8', pilkfl}, /* flip */
    {'9', pilktc}, /* turn clockwise */
    {'P', pilkps}, /* pause */
    {'Q', pilkqt}, /* quit */
    {'X', pilkqt}, /* quit */
    {'R', pilkrp}, /* repaint */
    {'S', pilksn}, /* sound on or off */
};

/*
 * A drain call: nothing without a live piece; else the first drain step
 * that applies (row check, collapse step, repaint step), or, when none
 * does, the keys are released.
 */
static void pildrc(void)
{
    if ((pileng->gflags & GF_LIVE) == 0)
        return;
    if (!pilrdn())
        pileng->gflags &= ~GF_BUSY;
}

/*
 * A typed character: dropped while a key action is in progress; else the
 * keys are taken at once, and the character either ends a pause (and is
 * used up doing so; the pause notice goes) or the wait after game over,
 * or is looked up in the key table.  A character not in the table does
 * nothing but keep the keys taken until the next drain.
 */
static void pilkcl(int c)
{
    struct pilrec *rec = pileng;
    if (rec->gflags & GF_BUSY)
        return;
    rec->gflags |= GF_BUSY;
    if (rec->gflags & GF_PAUSED) {
        rec->gflags &= ~GF_PAUSED;
        if (rec->gflags & GF_OVER) {
            chiinj(pilech, STS_PILO);
        } else {
            rec->gflags &= ~GF_HOLD;
            pilpsx();
        }
        return;
    }
    c &= eurmsk;
    if (c >= 'a' && c <= 'z')
        c &= ~KEY_CASE;
    for (int i = 0; i < COUNTOF(keytab); i++) {
        if (keytab[i].key == c) {
            keytab[i].act();
            return;
        }
    }
}

/*
 * The key interceptor: c is a typed character, or KEY_DRAIN when the
 * channel's output has drained.  Return 0 always, so the channel library
 * swallows every character.  A channel without a table entry (no first
 * kick yet, or a number out of range) is left alone.
 */
int pilchi(int chan, int c)
{
    pillck();
    if (piltab != NULL && chan >= 0 && chan < nterms) {
        pilech = chan;
        pileng = piltab[chan];
        if (c == KEY_DRAIN)
            pildrc();
        else
            pilkcl(c);
    }
    pilulk();
    return 0;
}
