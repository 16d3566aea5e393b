/*
 * pilvrm.cc -- versus rooms: the table of rooms, a caller joining one,
 * the start of a room's game, a player going out, the end of the game,
 * leaving, the rooms' clocks in the timer pass, and the room's keys.
 *
 * A room gathers while its game is not running.  The countdown starts
 * when the second player comes and runs VSWAIT seconds; the game starts
 * when it runs out, when the room is full, or as soon as everyone in it
 * has pressed Enter.  The game ends when one player is left in (or none:
 * the last two can go in one moment, by a hang-up); the wells then stay
 * a moment (VS_OVERMS), the results are kept and the room gathers again
 * with whoever is still in it, so the next game is one Enter away.
 *
 * During a game the seats stay as they are: a player who leaves keeps
 * their seat (without a channel) until the game is over, so the others'
 * pictures keep their places and the places keep their names.
 *
 * Each routine here may run in any context, under the module lock,
 * except those marked user (they send to the current channel, or use
 * the data file): a room routine never draws; it tells the players
 * concerned to look again (pilvlk), and their status routine draws.
 */
#include "module/versus/pilvrs.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

#define SEC_MS 1000       /* milliseconds in a second */
#define PASSES(ms) (((ms) + RT_PASSMS - 1) / RT_PASSMS) /* timer passes that make ms */
#define KEY_DRAIN -1      /* the character of a drain call */
#define KEY_CASE 0x20     /* the bit that makes a capital of a lower-case letter */
#define SEEDMUL 2654435761u /* spreads the clock, the room and the game over the seed */
#define SEEDROOM 0x9E3779B9u /* ... the room's share */
#define SEEDGAME 0x85EBCA6Bu /* ... the game's share */
#define HOLEKEY 0x5BD1E995u /* the hole generator starts from the seed mixed with this */

struct pilvrm *vsrms;     /* the rooms; from alcmem at start-up */
int vsnrm;                /* rooms in the table; written by pilvin */
int vssiz = VS_SEATS;     /* players a room holds; written by pilvin */
int vswtp;                /* passes from the second player to the start; written by pilvin */
int vsstp;                /* passes of a stall; written by pilvin */
int vslvp;                /* passes per level; written by pilvin */
uint32_t vssed;           /* the fixed seed, 0 = none; written by pilvin */
int vsbsy;                /* rooms not free; written by the room routines (atomic: the timer looks unlocked) */

static uint32_t vsclk;    /* the clock at start-up, for the seeds; written by pilvin */
static uint32_t vsgno;    /* games started since start-up, for the seeds; written by pilvgo */

/*
 * A number option: its value in lo..hi, or def when the operator's
 * message file leaves it out or empty.  A value there that is no number
 * in range stops the system (numopt names the file and line).
 */
static long pilvop(int optno, long lo, long hi, long def)
{
    const char *text = stgopt(optno);
    if (text == NULL || text[0] == '\0')
        return def;
    return numopt(optno, lo, hi);
}

/*
 * Start-up: read the options, make the table of rooms (every room free)
 * and open the results file.  Called once, from _init__trenko, after
 * the high-score file is open.
 */
void pilvin(void)
{
    vsnrm = (int)pilvop(OPN_VSROOMS, 1, VS_ROOMSMAX, VS_ROOMSDEF);
    vssiz = (int)pilvop(OPN_VSSIZE, VS_MINPLY, VS_SEATS, VS_SEATS);
    vswtp = (int)(SEC_MS * pilvop(OPN_VSWAIT, 1, VS_WAITMAX, VS_WAITDEF) / RT_PASSMS);
    vsstp = PASSES(SEC_MS * pilvop(OPN_VSSTALL, VS_STALMIN, VS_STALMAX, VS_STALDEF));
    vslvp = PASSES(SEC_MS * pilvop(OPN_VSLEVEL, VS_LVLMIN, VS_LVLMAX, VS_LVLDEF));
    vssed = (uint32_t)pilvop(OPN_VSSEED, 1, VS_SEEDMAX, 0);
    vsrms = (struct pilvrm *)alcmem((size_t)vsnrm * sizeof *vsrms);
    __atomic_store_n(&vsbsy, 0, __ATOMIC_RELAXED);
    vsgno = 0;
    vsclk = ((uint32_t)today() << 16) | now();
    pilvro();
}

/* Return the room the caller of rec is in, or NULL for none. */
struct pilvrm *pilvrr(const struct pilrec *rec)
{
    int r = rec->vs.room;
    if (r <= 0 || r > vsnrm || vsrms == NULL)
        return NULL;
    return &vsrms[r - 1];
}

/* Return the record of the player at seat, or NULL when nobody is there. */
static struct pilrec *pilvsp(const struct pilvrm *rm, int seat)
{
    const struct pilvst *st = &rm->seat[seat];
    if ((st->flags & ST_HERE) == 0 || st->chan < 0 || st->chan >= nterms || piltab == NULL)
        return NULL;
    return piltab[st->chan];
}

/*
 * Tell the player at seat to look at the room again: STS_VERSUS is
 * injected, unless one is on its way already (it will find whatever has
 * changed since).  The host delivers it once the player's output has
 * drained.
 */
void pilvlk(struct pilvrm *rm, int seat)
{
    struct pilrec *rec = pilvsp(rm, seat);
    if (rec == NULL || (rec->vs.flags & VF_LOOK))
        return;
    rec->vs.flags |= VF_LOOK;
    chiinj(rm->seat[seat].chan, STS_VERSUS);
}

/* Tell every player in the room to look again but the one at except
   (-1: all of them). */
void pilvla(struct pilvrm *rm, int except)
{
    for (int k = 0; k < VS_SEATS; k++)
        if (k != except)
            pilvlk(rm, k);
}

/* Return the players in the room. */
static int pilvhr(const struct pilvrm *rm)
{
    int n = 0;
    for (int k = 0; k < VS_SEATS; k++)
        n += (rm->seat[k].flags & ST_HERE) != 0;
    return n;
}

/* Return 1 if two or more are in the room and every one of them has
   pressed Enter, else 0. */
static int pilvar(const struct pilvrm *rm)
{
    int n = 0;
    for (int k = 0; k < VS_SEATS; k++) {
        uint32_t f = rm->seat[k].flags;
        if ((f & ST_HERE) == 0)
            continue;
        if ((f & ST_READY) == 0)
            return 0;
        n++;
    }
    return n >= VS_MINPLY;
}

/* The seed of a room's next game: the fixed one, or the clock at
   start-up, the room and the games started since, spread over 32 bits
   (never 0, which the generator cannot leave). */
static uint32_t pilvsd(const struct pilvrm *rm)
{
    if (vssed != 0)
        return vssed;
    uint32_t s = vsclk * SEEDMUL;
    s ^= (uint32_t)(rm - vsrms + 1) * SEEDROOM;
    s ^= vsgno * SEEDGAME;
    return s != 0 ? s : 1;
}

/*
 * Start the room's game: every player in the room plays it, from the
 * same seed, at level 0; each is told to begin (VF_START), and begins
 * when their status routine gets the word.
 */
void pilvgo(struct pilvrm *rm)
{
    vsgno++;
    rm->state = VR_PLAY;
    rm->games++;
    rm->passes = 0;
    rm->level = 0;
    rm->count = -1;
    rm->seed = pilvsd(rm);
    rm->hgen = rm->seed ^ HOLEKEY;
    if (rm->hgen == 0)
        rm->hgen = HOLEKEY;
    rm->alive = 0;
    for (int k = 0; k < VS_SEATS; k++) {
        struct pilvst *st = &rm->seat[k];
        st->flags &= ~(ST_READY | ST_PLAY | ST_OUT | ST_KEPT);
        st->place = 0;
        struct pilrec *rec = pilvsp(rm, k);
        if (rec == NULL)
            continue;
        st->flags |= ST_PLAY;
        rm->alive++;
        rec->vs.flags |= VF_START;
    }
    rm->mver++;
    pilvla(rm, -1);
}

/* Freeze a player's well: no piece, no gravity, no animation; the keys
   are free for Q.  A quit already asked for (GF_OVER) stays asked. */
static void pilvfz(struct pilrec *rec)
{
    rec->gflags = (rec->gflags & GF_OVER) | GF_HOLD;
}

/*
 * The game is over: the one player still in (if any) wins, the places
 * are listed for the room screen, and the wells stay as they are for
 * VS_OVERMS before everyone goes back to the room.
 */
static void pilvnd(struct pilvrm *rm)
{
    for (int k = 0; k < VS_SEATS; k++) {
        struct pilvst *st = &rm->seat[k];
        if ((st->flags & (ST_PLAY | ST_OUT)) != ST_PLAY)
            continue;
        st->flags |= ST_OUT;
        st->place = 1;
        struct pilrec *rec = pilvsp(rm, k);
        if (rec != NULL) {
            rec->vs.flags |= VF_OUT;
            rec->vs.place = 1;
            pilvfz(rec);
        }
    }
    rm->alive = 0;
    memset(rm->res, 0, sizeof rm->res);
    int n = 0;
    for (int place = 1; place <= VS_SEATS; place++) {
        for (int k = 0; k < VS_SEATS; k++) {
            const struct pilvst *st = &rm->seat[k];
            if ((st->flags & ST_PLAY) && st->place == place) {
                rm->res[n].place = place;
                stzcpy(rm->res[n].uid, st->uid, VS_UIDSZ);
                n++;
            }
        }
    }
    rm->rver++;
    rm->state = VR_OVER;
    rm->count = PASSES(VS_OVERMS);
    pilvla(rm, -1);
}

/*
 * The player at seat is out of the room's game: their place is the
 * number of players still in, their well is frozen, the rows waiting
 * for them go on to another player, and everyone is told.  When one is
 * left, the game is over.  A player already out stays as they are.
 */
void pilvot(struct pilvrm *rm, int seat)
{
    struct pilvst *st = &rm->seat[seat];
    if (rm->state != VR_PLAY || (st->flags & (ST_PLAY | ST_OUT)) != ST_PLAY)
        return;
    st->flags |= ST_OUT;
    st->place = rm->alive;
    rm->alive--;
    struct pilrec *rec = pilvsp(rm, seat);
    if (rec != NULL) {
        rec->vs.flags |= VF_OUT;
        rec->vs.place = st->place;
        pilvfz(rec);
    }
    pilvps(rm, seat);
    rm->mver++;
    pilvla(rm, -1);
    if (rm->alive <= 1)
        pilvnd(rm);
}

/* The room has no seat used any more: it is free for the next caller. */
static void pilvfr(struct pilvrm *rm)
{
    if (rm->state != VR_FREE)
        __atomic_sub_fetch(&vsbsy, 1, __ATOMIC_RELAXED);
    memset(rm, 0, sizeof *rm);
    rm->state = VR_FREE;
    rm->count = -1;
}

/* The countdown as the seats now stand: it runs while two or more are
   in and does not start again while it runs. */
static void pilvcd(struct pilvrm *rm)
{
    if (pilvhr(rm) < VS_MINPLY)
        rm->count = -1;
    else if (rm->count < 0)
        rm->count = vswtp;
    rm->secs = rm->count < 0 ? -1 : (rm->count * RT_PASSMS + SEC_MS - 1) / SEC_MS;
}

/*
 * Menu choice V: the current caller joins the room that gathers (the
 * first with a seat free) or opens a free one, and sees the room's
 * screen; the room's keys go to pilvki.  The play key and the timer's
 * start are needed as for PLAY; with every room taken the caller is told.
 */
void pilvjn(void)
{
    if (!hasmkey(OPN_PLAYKEY)) {
        pilerr(MSG_NOKEY);
        return;
    }
    if (piltab == NULL || vsrms == NULL) {
        pilerr(MSG_NOTRDY);
        return;
    }
    struct pilvrm *rm = NULL;
    for (int r = 0; r < vsnrm && rm == NULL; r++)
        if (vsrms[r].state == VR_GATHER && vsrms[r].nseat < vssiz)
            rm = &vsrms[r];
    for (int r = 0; r < vsnrm && rm == NULL; r++)
        if (vsrms[r].state == VR_FREE)
            rm = &vsrms[r];
    if (rm == NULL) {
        pilerr(MSG_VSFULL);
        return;
    }
    if (rm->state == VR_FREE) {
        pilvfr(rm);
        rm->state = VR_GATHER;
        __atomic_add_fetch(&vsbsy, 1, __ATOMIC_RELAXED);
    }
    int seat = 0;
    while (seat < VS_SEATS - 1 && (rm->seat[seat].flags & ST_USED))
        seat++;
    struct pilvst *st = &rm->seat[seat];
    st->chan = usrnum;
    st->flags = ST_USED | ST_HERE;
    st->place = 0;
    memset(st->uid, 0, sizeof st->uid);
    stzcpy(st->uid, usaptr->userid, VS_UIDSZ);
    pilvrg(st);
    rm->nseat++;
    rm->mver++;
    memset(&pilusr->vs, 0, sizeof pilusr->vs);
    pilusr->vs.room = (int32_t)(rm - vsrms) + 1;
    pilusr->vs.seat = seat;
    cncall();
    pilcon();
    usrptr->flags |= CHF_INGAME | CHF_VERSUS | CHF_ROOM;
    pilans();
    btucmd(usrnum, "[");
    btuche(usrnum, 0);
    btuchi(usrnum, pilvki);
    pilvcd(rm);
    pilvsh();
    pilvla(rm, seat);
    if (rm->nseat >= vssiz)
        pilvgo(rm);
}

/*
 * User context: the current caller leaves their room -- from the room's
 * screen, by quitting a game, or by hanging up.  A player of a running
 * game is out at once; their seat stays until the game is over.  A room
 * left empty is free again (after keeping the results of a game that has
 * just ended); in a gathering room the countdown stops below two, and a
 * room where everyone left is ready starts.
 */
void pilvlv(void)
{
    struct pilvrm *rm = pilvrr(pilusr);
    if (rm == NULL)
        return;
    int seat = pilusr->vs.seat;
    struct pilvst *st = &rm->seat[seat];
    if (seat >= 0 && seat < VS_SEATS && st->chan == usrnum) {
        pilvot(rm, seat);
        /* the game they leave counts now (as lost, but for a winner who
           leaves before the room gathers), and their counts are written */
        if ((st->flags & (ST_PLAY | ST_KEPT)) == ST_PLAY && rm->state != VR_GATHER)
            pilvrk(st);
        pilvwr(st);
        st->flags &= ~(ST_HERE | ST_READY);
        st->chan = -1;
        if ((st->flags & ST_PLAY) == 0 || rm->state == VR_GATHER) {
            st->flags = 0;
            rm->nseat--;
        }
        rm->mver++;
    }
    memset(&pilusr->vs, 0, sizeof pilusr->vs);
    usrptr->flags &= ~(CHF_VERSUS | CHF_ROOM);
    if (rm->state == VR_OVER && pilvhr(rm) == 0)
        pilvfn(rm);
    if (rm->state == VR_GATHER) {
        pilvcd(rm);
        if (pilvar(rm))
            pilvgo(rm);
    }
    if (rm->state != VR_FREE && rm->nseat == 0)
        pilvfr(rm);
    else
        pilvla(rm, -1);
}

/*
 * User context: a finished game's results are counted (a game played
 * and, for the winner, a game won, for every player of it not counted
 * already; the file waits until each leaves the room), and the room
 * gathers again with those still in it, their seats closed up in order,
 * nobody ready, the countdown running when two are in.  Only once per
 * game: a room that is not over is left alone.
 */
void pilvfn(struct pilvrm *rm)
{
    if (rm->state != VR_OVER)
        return;
    for (int k = 0; k < VS_SEATS; k++) {
        const struct pilvst *st = &rm->seat[k];
        if ((st->flags & (ST_PLAY | ST_KEPT)) == ST_PLAY)
            pilvrk(&rm->seat[k]);
    }
    int n = 0;
    for (int k = 0; k < VS_SEATS; k++) {
        struct pilvst st = rm->seat[k];
        memset(&rm->seat[k], 0, sizeof rm->seat[k]);
        rm->seat[k].chan = -1;
        struct pilrec *rec = (st.flags & ST_HERE) && piltab != NULL ? piltab[st.chan] : NULL;
        if (rec == NULL)
            continue;
        st.flags = ST_USED | ST_HERE | (st.flags & ST_DIRTY);
        st.place = 0;
        rm->seat[n] = st;
        rec->vs.seat = n;
        n++;
    }
    rm->nseat = n;
    rm->mver++;
    rm->state = VR_GATHER;
    rm->count = -1;
    if (n == 0) {
        pilvfr(rm);
        return;
    }
    pilvcd(rm);
    pilvla(rm, -1);
}

/* One pass of a gathering room: the countdown, the players told of each
   second it loses, and the start when it runs out. */
static void pilvgp(struct pilvrm *rm)
{
    if (rm->count <= 0)
        return;
    rm->count--;
    int secs = (rm->count * RT_PASSMS + SEC_MS - 1) / SEC_MS;
    if (rm->count == 0) {
        pilvgo(rm);
    } else if (secs != rm->secs) {
        rm->secs = secs;
        pilvla(rm, -1);
    }
}

/*
 * One pass of a playing room: the game's clock, a level up every VSLEVEL
 * seconds for everyone still in, and past the highest level a row from
 * the room itself for each of them as often, so every game ends.
 */
static void pilvpp(struct pilvrm *rm)
{
    rm->passes++;
    if (vslvp <= 0 || rm->passes % vslvp != 0)
        return;
    int up = rm->level < VS_LVLTOP;
    if (up)
        rm->level++;
    for (int k = 0; k < VS_SEATS; k++) {
        struct pilrec *rec = pilvsp(rm, k);
        if (rec == NULL || (rm->seat[k].flags & (ST_PLAY | ST_OUT)) != ST_PLAY)
            continue;
        if (up)
            rec->level = rm->level;
        else
            pilvad(rec, rm, 1, -1);
    }
}

/* Timer: every room's clock, one pass, under one take of the module lock;
   while every room is free the pass costs one load and no lock. */
void pilvrt(void)
{
    if (__atomic_load_n(&vsbsy, __ATOMIC_RELAXED) == 0)
        return;
    pillck();
    for (int r = 0; r < vsnrm && vsrms != NULL; r++) {
        struct pilvrm *rm = &vsrms[r];
        if (rm->state == VR_GATHER) {
            pilvgp(rm);
        } else if (rm->state == VR_PLAY) {
            pilvpp(rm);
        } else if (rm->state == VR_OVER && rm->count > 0) {
            rm->count--;
            if (rm->count == 0)
                pilvla(rm, -1);
        }
    }
    pilulk();
}

/*
 * Timer, for a channel in a versus game: count the pass as one without
 * a key or a drain, and put a player out whose line has stood still
 * for VSSTALL seconds, so a stalled line never holds the others back.
 * Return 1 if the player was put out now, 0 otherwise.
 */
int pilvid(struct pilrec *rec, int chan)
{
    (void)chan;
    if (rec->vs.flags & VF_OUT)
        return 0;
    rec->vs.idle++;
    if (rec->vs.idle <= vsstp)
        return 0;
    struct pilvrm *rm = pilvrr(rec);
    if (rm == NULL || rm->state != VR_PLAY)
        return 0;
    pilvot(rm, rec->vs.seat);
    return 1;
}

/*
 * The room's key interceptor, while the caller is in a room between
 * games: Enter says the caller is ready (and starts the game when
 * everyone is), Q or X leaves the room (the status routine takes the
 * caller to the menu).  Every other key does nothing.  Return 0 always,
 * so the channel library swallows every character.
 */
int pilvki(int chan, int c)
{
    pillck();
    if (piltab != NULL && chan >= 0 && chan < nterms && c != KEY_DRAIN) {
        struct pilrec *rec = piltab[chan];
        struct pilvrm *rm = pilvrr(rec);
        c &= eurmsk;
        if (c >= 'a' && c <= 'z')
            c &= ~KEY_CASE;
        if (rm == NULL) {
            /* not in a room: nothing to do */
        } else if (c == '\r' || c == '\n') {
            struct pilvst *st = &rm->seat[rec->vs.seat];
            if (rm->state == VR_GATHER && (st->flags & (ST_HERE | ST_READY)) == ST_HERE) {
                st->flags |= ST_READY;
                rm->mver++;
                if (pilvar(rm))
                    pilvgo(rm);
                else
                    pilvla(rm, -1);
            }
        } else if (c == 'Q' || c == 'X') {
            rec->vs.flags |= VF_QUIT;
            pilvlk(rm, rec->vs.seat);
        }
    }
    pilulk();
    return 0;
}
