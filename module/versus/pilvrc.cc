/*
 * pilvrc.cc -- versus results: wins and games played per player in the
 * data file TRENKO.VRS, the table of the best players by wins, the menu's
 * list of them (choice W), and the text variables through which the
 * host's web page reads the table and the rooms.
 *
 * TRENKO.VRS holds one record per player who has finished a versus
 * game, keyed by user-id, and one more, keyed "#TOP" (no user-id begins
 * with '#'), with the ten best by wins (fewer games played first among
 * equal wins, then the older entry).  The table is read once at start-up
 * into vrtop.  A player's wins and games are read when they join a room
 * and counted in their seat (and in vrtop) as each game ends; the file
 * is written only when the player leaves the room -- from its screen, by
 * quitting, by hanging up -- and at shutdown: their record and the table.
 * A write is a data-file transaction, made safe on disk before it
 * returns, and the module lock is held meanwhile; once a game would make
 * every key of every caller wait behind the writes of the rooms whose
 * games end, so a room's games are counted in memory while its players
 * stay.  A crash loses the counts of the players still in rooms.
 *
 * When other hosts write the file too (dfaShared: the host keeps it in
 * the shared store), a write reads the player's record again, held
 * against every other host, and adds the games counted here since it was
 * last read; then it reads "#TOP" again, held, enters the player's entry
 * into it and writes it back, so that entries of every host merge and
 * none is overwritten.  vrtop is then only this host's view: the stored
 * table, read again for every list and text variable (pilvtr), with the
 * counts of this host's players still in rooms entered.  With one host
 * the file holds what vrtop held when last written, and everything stays
 * as it is.
 * Everything that touches the file runs in user context on the host's
 * thread, the only thread that may use data files; the text variables
 * take the module lock as every host-called routine does.
 */
#include "module/versus/pilvrs.h"

#include <stdio.h>
#include <string.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/scores/pilscs.h"
#include "module/support/pilsup.h"

#define AUD_TITLE "VERSUS RESULTS NOT SAVED" /* title: TRENKO.VRS refused a write */
#define AUD_FMT "%s: %s's game kept in memory only" /* detail: the file, the user-id */
#define RMSLINE 256       /* bytes of one room's line of TRENKO_VSROOMS at most */

static_assert(sizeof(struct pilvrp) == VR_RECSZ, "a player's record fills the record");
static_assert(sizeof(struct pilvte) == 40, "an entry of the table is 40 bytes");
static_assert(sizeof(struct pilvtp) == VR_RECSZ, "the table fills the record");

/* Room states as TRENKO_VSROOMS names them. */
static const char rmsstt[] = {
    '-', /* VR_FREE: never listed */
    'G', /* VR_GATHER */
    'P', /* VR_PLAY */
    'O', /* VR_OVER */
};

DFAFILE *vrfile;          /* TRENKO.VRS; written by pilvro and pilfin */
struct pilvtp *vrtop;     /* the table of the best; from alcmem, written by pilvrk, pilvws, pilvtr */
static char vrxbuf[VR_TXVSZ]; /* the table's text variable; written by pilvrx */
static char *vrrbuf;      /* the rooms' text variable; from alcmem, written by pilvrv */
static int vrrsiz;        /* bytes of vrrbuf */

/*
 * Start-up: open TRENKO.VRS (made when missing) and read the table of
 * the best, inserting an empty one when the file has none.  The
 * high-score file is made current again afterwards.
 */
void pilvro(void)
{
    vrtop = (struct pilvtp *)alcmem(sizeof *vrtop);
    vrrsiz = vsnrm * RMSLINE + 1;
    vrrbuf = (char *)alcmem((size_t)vrrsiz);
    vrfile = dfaOpen(VR_FILE, VR_RECSZ, 0);
    if (vrfile != NULL && dfaAcqLock(vrtop, VR_TOPKEY, 0, DFA_GETEQ, 0) == 0) {
        memset(vrtop, 0, sizeof *vrtop);
        stzcpy(vrtop->key, VR_TOPKEY, sizeof vrtop->key);
        dfaInsert(vrtop);
    }
    dfaSetBlk(hsfile);
    register_textvar(VR_TXVREC, pilvrx);
    register_textvar(VR_TXVRMS, pilvrv);
}

/* Return 1 if entry a stands above entry b: more wins, or as many in
   fewer games. */
static int pilvab(const struct pilvte *a, const struct pilvte *b)
{
    if (b->uid[0] == '\0')
        return a->uid[0] != '\0';
    if (a->wins != b->wins)
        return a->wins > b->wins;
    return a->games < b->games;
}

/* Bring the table of the best tp up to date with a player's record:
   their entry changed, or taken in when it beats the last one. */
static void pilvtu(struct pilvtp *tp, const struct pilvrp *p)
{
    struct pilvte *t = tp->top;
    int at = -1;
    for (int i = 0; i < VR_TOPCNT && at < 0; i++)
        if (t[i].uid[0] != '\0' && sameas(t[i].uid, p->uid))
            at = i;
    struct pilvte e;
    memset(&e, 0, sizeof e);
    stzcpy(e.uid, p->uid, VS_UIDSZ);
    e.wins = p->wins;
    e.games = p->games;
    if (at < 0) {
        if (!pilvab(&e, &t[VR_TOPCNT - 1]))
            return;
        at = VR_TOPCNT - 1;
    }
    t[at] = e;
    while (at > 0 && pilvab(&t[at], &t[at - 1])) {
        struct pilvte k = t[at - 1];
        t[at - 1] = t[at];
        t[at] = k;
        at--;
    }
    while (at < VR_TOPCNT - 1 && pilvab(&t[at + 1], &t[at])) {
        struct pilvte k = t[at + 1];
        t[at + 1] = t[at];
        t[at] = k;
        at++;
    }
}

/* A joining player's wins and games as the file has them (none when it
   has no record of them). */
void pilvrg(struct pilvst *st)
{
    struct pilvrp p;
    st->wins = 0;
    st->games = 0;
    st->fwins = 0;
    st->fgames = 0;
    if (vrfile == NULL)
        return;
    dfaSetBlk(vrfile);
    if (dfaAcqLock(&p, st->uid, 0, DFA_GETEQ, 0) != 0) {
        st->wins = p.wins;
        st->games = p.games;
        st->fwins = p.wins;
        st->fgames = p.games;
    }
    dfaSetBlk(hsfile);
}

/* One finished versus game of a seat's player: a game played, and a
   game won for the winner, in the seat and in the table of the best; the
   file waits for the player to leave (pilvwr). */
void pilvrk(struct pilvst *st)
{
    st->games += 1;
    st->wins += st->place == 1 ? 1 : 0;
    st->flags |= ST_KEPT | ST_DIRTY;
    struct pilvrp p;
    memset(&p, 0, sizeof p);
    stzcpy(p.uid, st->uid, VS_UIDSZ);
    p.wins = st->wins;
    p.games = st->games;
    pilvtu(vrtop, &p);
}

/* Enter into table tp the counts of this host's players still in rooms
   that the file lacks yet, in the rooms' order. */
static void pilvtd(struct pilvtp *tp)
{
    struct pilvrp p;
    for (int r = 0; r < vsnrm && vsrms != NULL; r++)
        for (int k = 0; k < VS_SEATS; k++) {
            const struct pilvst *st = &vsrms[r].seat[k];
            if ((st->flags & (ST_USED | ST_DIRTY)) != (ST_USED | ST_DIRTY))
                continue;
            memset(&p, 0, sizeof p);
            stzcpy(p.uid, st->uid, VS_UIDSZ);
            p.wins = st->wins;
            p.games = st->games;
            pilvtu(tp, &p);
        }
}

/*
 * When other hosts write TRENKO.VRS too (dfaShared), make vrtop the
 * table the file holds now, with the counts of this host's players in
 * rooms entered.  Nothing for a file this host alone writes, or one that
 * cannot be read now: vrtop stays as it was.
 */
static void pilvtr(void)
{
    struct pilvtp look;
    if (vrfile == NULL || vrtop == NULL || !dfaShared(vrfile))
        return;
    dfaSetBlk(vrfile);
    if (dfaAcqLock(&look, VR_TOPKEY, 0, DFA_GETEQ, 0)) {
        pilvtd(&look);
        memcpy(vrtop, &look, sizeof look);
    }
    dfaSetBlk(hsfile);
}

/*
 * In a file other hosts write too: the player's record read again, held,
 * with the games counted here since it was last read added, then the
 * table read again, held, with the player's entry entered.  Return 1 if
 * both were written, 0 if not.  vrtop is the stored table and this
 * host's players in rooms afterwards.
 */
static int pilvws(struct pilvst *st)
{
    struct pilvrp p;
    struct pilvtp look;
    int found = dfaAcqLock(&p, st->uid, 0, DFA_GETEQ, DFA_HOLD) != 0;
    int32_t wins = (found ? p.wins : 0) + st->wins - st->fwins;
    int32_t games = (found ? p.games : 0) + st->games - st->fgames;
    memset(&p, 0, sizeof p);
    stzcpy(p.uid, st->uid, VS_UIDSZ);
    p.wins = wins;
    p.games = games;
    p.date = today();
    p.time = now();
    if (!(found ? dfaUpdate(&p) : dfaInsert(&p)))
        return 0;
    st->wins = st->fwins = wins;
    st->games = st->fgames = games;
    int had = dfaAcqLock(&look, VR_TOPKEY, 0, DFA_GETEQ, DFA_HOLD) != 0;
    if (!had) {
        memset(&look, 0, sizeof look);
        stzcpy(look.key, VR_TOPKEY, sizeof look.key);
    }
    pilvtu(&look, &p);
    if (!(had ? dfaUpdate(&look) : dfaInsert(&look)))
        return 0;
    pilvtd(&look);
    memcpy(vrtop, &look, sizeof look);
    return 1;
}

/*
 * A seat's counts not yet in the file written: the player's record and
 * the table of the best, both at once.  A write that fails is told to
 * the operator; the table in memory keeps the games all the same.
 */
void pilvwr(struct pilvst *st)
{
    if ((st->flags & ST_DIRTY) == 0)
        return;
    st->flags &= ~ST_DIRTY;
    int ok = 0;
    if (vrfile != NULL && dfaShared(vrfile)) {
        dfaSetBlk(vrfile);
        ok = pilvws(st);
        dfaSetBlk(hsfile);
    } else if (vrfile != NULL) {
        struct pilvrp p;
        dfaSetBlk(vrfile);
        int found = dfaAcqLock(&p, st->uid, 0, DFA_GETEQ, 0) != 0;
        memset(&p, 0, sizeof p);
        stzcpy(p.uid, st->uid, VS_UIDSZ);
        p.wins = st->wins;
        p.games = st->games;
        p.date = today();
        p.time = now();
        ok = found ? dfaUpdate(&p) : dfaInsert(&p);
        struct pilvtp look;
        if (ok && dfaAcqLock(&look, VR_TOPKEY, 0, DFA_GETEQ, 0))
            ok = dfaUpdate(vrtop);
        else if (ok)
            ok = dfaInsert(vrtop);
        dfaSetBlk(hsfile);
    }
    if (!ok)
        pilaud(AUD_TITLE, pilfmt(AUD_FMT, VR_FILE, st->uid), MODCODE);
}

/* Shutdown: the counts of every player still in a room written. */
void pilvsv(void)
{
    for (int r = 0; r < vsnrm && vsrms != NULL; r++)
        for (int k = 0; k < VS_SEATS; k++)
            pilvwr(&vsrms[r].seat[k]);
}

/*
 * Menu choice W: the table of the best (or message 67 while nobody has
 * finished a versus game), the caller's own wins and games, and the menu
 * prompt.  A table other hosts write too is read again first.
 */
void pilvrl(void)
{
    pilvtr();
    if (vrtop == NULL || vrtop->top[0].uid[0] == '\0') {
        pilerr(MSG_VSTNONE);
        return;
    }
    prfmsg(MSG_VSTHEAD);
    for (int i = 0; i < VR_TOPCNT && vrtop->top[i].uid[0] != '\0'; i++) {
        const struct pilvte *e = &vrtop->top[i];
        char uid[VS_UIDSZ];
        prfmsg(MSG_VSTLINE, i + 1, stzcpy(uid, e->uid, VS_UIDSZ), (int)e->wins, (int)e->games);
    }
    struct pilvrp p;
    memset(&p, 0, sizeof p);
    if (vrfile != NULL) {
        dfaSetBlk(vrfile);
        if (dfaAcqLock(&p, usaptr->userid, 0, DFA_GETEQ, 0) == 0)
            memset(&p, 0, sizeof p);
        dfaSetBlk(hsfile);
    }
    prfmsg(MSG_VSTMINE, (int)p.wins, (int)p.games);
    pilprm(pilmen());
}

/*
 * The text variable TRENKO_VSREC: the table of the best as it stands in
 * memory (read again first from a file other hosts write too), byte for
 * byte as TRENKO.VRS holds its "#TOP" record, each byte as two capital
 * hex digits; empty until start-up has made the table.  Return vrxbuf.
 */
const char *pilvrx(void)
{
    static const char digits[] = "0123456789ABCDEF";
    pillck();
    pilvtr();
    vrxbuf[0] = '\0';
    if (vrtop != NULL) {
        const unsigned char *b = (const unsigned char *)vrtop;
        for (int i = 0; i < VR_RECSZ; i++) {
            vrxbuf[2 * i] = digits[b[i] >> 4];
            vrxbuf[2 * i + 1] = digits[b[i] & 0x0F];
        }
        vrxbuf[2 * VR_RECSZ] = '\0';
    }
    pilulk();
    return vrxbuf;
}

/*
 * The text variable TRENKO_VSROOMS: one line for each room that is not
 * free, "ROOM STATE SECONDS PLAYERS": the room's number, G (gathering),
 * P (playing) or O (just over), the seconds until the start (-1 when no
 * countdown runs), and the players, each "USERID=PLACE" (0 while in),
 * separated by commas -- no user-id holds a comma, an '=' or a line end.
 * Return the text.
 */
const char *pilvrv(void)
{
    pillck();
    int n = 0;
    if (vrrbuf != NULL) {
        vrrbuf[0] = '\0';
        for (int r = 0; r < vsnrm && vsrms != NULL; r++) {
            const struct pilvrm *rm = &vsrms[r];
            if (rm->state == VR_FREE || n + RMSLINE >= vrrsiz)
                continue;
            n += snprintf(vrrbuf + n, (size_t)(vrrsiz - n), "%d %c %d ", r + 1, rmsstt[rm->state],
                          rm->state == VR_GATHER && rm->count >= 0 ? (int)rm->secs : -1);
            int first = 1;
            for (int k = 0; k < VS_SEATS; k++) {
                const struct pilvst *st = &rm->seat[k];
                if ((st->flags & ST_USED) == 0)
                    continue;
                n += snprintf(vrrbuf + n, (size_t)(vrrsiz - n), "%s%.29s=%d", first ? "" : ",",
                              st->uid, (int)st->place);
                first = 0;
            }
            n += snprintf(vrrbuf + n, (size_t)(vrrsiz - n), "\n");
        }
    }
    pilulk();
    return vrrbuf != NULL ? vrrbuf : "";
}
