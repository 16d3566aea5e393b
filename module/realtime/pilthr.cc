/*
 * pilthr.cc -- the record-pointer table, the timer thread and its pass.
 *
 * At the first real-time kick the module builds its table of record
 * pointers (one per channel, from vdaoff) and then starts its thread, so
 * the thread never runs before the table is complete.  The thread makes
 * one pass over all channels every RT_PASSMS milliseconds until the
 * shutdown routine stops it with pilstp; the request is looked at only
 * between passes, so a pass is never cut off in the middle.
 *
 * For each channel in this module, in sub-state SUB_PLAYING, with GF_HOLD
 * clear, a pass brings a freshly spawned piece in (GF_ENTER), starts a
 * requested repaint (GF_REDRAW), or counts a gravity tick and moves the
 * piece down a row when the level's period is reached, landing it when
 * it cannot move.  After game over (GF_GUARD, whatever GF_HOLD says) it
 * counts the wait before the caller's key is taken, and wakes the status
 * routine when it is over.  A channel outside the module costs one
 * look-up and one load; only channels in the module take the module
 * lock, and each channel's share of the pass is one take of it.  The
 * module number and sub-state are read outside the lock with relaxed
 * atomic loads and read again under it before anything is done; whoever
 * stores them while the thread runs (the host on entry and exit, the
 * menu as it moves a caller between sub-states) stores them with relaxed
 * atomic stores.
 */
#include "module/realtime/pilrtm.h"

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

struct pilrec **piltab; /* one record per channel; written once, by the first kick */
uint32_t pilthi;        /* the timer thread's identifier; written by pilsth */
HANDLE pilthh;          /* the timer thread's handle, NULL when none; written by pilsth and pilstp */
HMODULE pilmhd;         /* the module's library handle, for the audit; written by pilsth */
long pillgx = RT_LOGMAX; /* log-size limit in bytes; written by start-up from its option */
int pillgp = RT_LOGOFF;  /* whether each pass writes its line; written by start-up from its option */

static int pilstq; /* 1 while the thread is asked to stop; written by pilstp (atomic) */

/*
 * The first real-time kick: build the record-pointer table, then start
 * the thread.  The table is built once and never freed or rebuilt; a
 * thread already running is not started again.  Runs on the host's
 * thread, under the module lock, so the audit entries it formats after
 * the thread has started never meet the thread's own formatting.
 */
void pilkck(void)
{
    pillck();
    if (piltab == NULL) {
        struct pilrec **tab = (struct pilrec **)alcmem((size_t)nterms * sizeof *tab);
        if (tab != NULL) {
            for (int chan = 0; chan < nterms; chan++)
                tab[chan] = (struct pilrec *)vdaoff(chan);
            piltab = tab;
        }
    }
    if (piltab != NULL && pilthh == NULL)
        pilsth();
    pilulk();
}

/*
 * Find the module's own library handle and start the thread.  Without a
 * handle, or when no thread can be made, the system is stopped with a
 * fatal message; otherwise each step leaves a console audit entry.
 */
void pilsth(void)
{
    pilmhd = GetModuleHandleA(RT_LIBNAM);
    if (pilmhd == NULL) {
        unsigned long code = GetLastError();
        catastro("%s", pilfmt("Pilo couldn't get Module Handle! Errcode=[%lu]", code));
        return;
    }
    pilaud("MODULE HANDLE", pilfmt("Pilo got module handle [$%lX]", (unsigned long)(uintptr_t)pilmhd),
           RT_SOURCE);
    pilthh = CreateThread(NULL, 0, pilthr, NULL, 0, &pilthi);
    if (pilthh == NULL) {
        unsigned long code = GetLastError();
        catastro("%s", pilfmt("Pilo thread creation error! code=[%lu]", code));
        return;
    }
    pilaud("THREAD STARTED", pilfmt("Thread ID [%u]", (unsigned)pilthi), RT_SOURCE);
}

/* The thread: a pass, then a sleep of RT_PASSMS, until pilstp asks it to
   stop.  The parameter is not used.  Returns 0 when it has stopped. */
uint32_t pilthr(void *param)
{
    (void)param;
    while (!__atomic_load_n(&pilstq, __ATOMIC_ACQUIRE)) {
        pilrti();
        if (__atomic_load_n(&pilstq, __ATOMIC_ACQUIRE))
            break;
        SleepEx(RT_PASSMS, 0);
    }
    return 0;
}

/* Return the number of the module the channel's caller is in. */
static int pilcmn(const struct usrchn *u)
{
    return __atomic_load_n(&u->modnum, __ATOMIC_RELAXED);
}

/* Return the channel's sub-state. */
static int pilcss(const struct usrchn *u)
{
    return __atomic_load_n(&u->substt, __ATOMIC_RELAXED);
}

/*
 * Bring the spawned piece in: step it down from its spawn row until a put
 * without drawing places a cell on the board, then put it in drawn and
 * restart the tick count.  A piece whose lowest box row is k enters at
 * row -k, that row of cells on board row 0.  No fit test is made: the
 * spawn has found board row 0 empty.  Its first cell is positioned
 * absolutely, which costs nothing here (the cursor comes from the panel
 * or the preview, farther away than an absolute position is dear), so
 * once a piece the cursor is put right even after output nobody could
 * tell the module of.
 */
static void pilpin(struct pilrec *rec)
{
    rec->gflags = (rec->gflags & ~GF_ENTER) | GF_LIVE;
    int old;
    do {
        old = rec->row;
        rec->row += 1;
    } while (old < 0 && pilput(0) == 0);
    pilfrg();
    pilput(1);
    rec->ticks = 0;
}

/*
 * Start the repaint: hold gravity, make the piece live, put the row
 * cursor below the floor and draw the piece; GF_REDRAW stays set and the
 * interceptor's drain calls repaint the board one row each.  The screen
 * has just been rebuilt, so the piece's first cell is positioned
 * absolutely.
 */
static void pilrds(struct pilrec *rec)
{
    rec->gflags |= GF_HOLD | GF_LIVE;
    rec->anirow = BRDROWS;
    pilfrg();
    pilput(1);
    rec->ticks = 0;
}

/*
 * One gravity tick: when the level's period is reached the piece moves
 * down a row, drawn with its sound, or lands when it cannot, and the
 * count restarts.  A landing here draws nothing, so it parks the cursor:
 * that byte's drain brings the row check.  The count is compared with
 * >=, so a count that ever stood past the period (a level changed under
 * a live piece) still brings the next fall instead of stopping the piece
 * for good.
 */
static void pilgrv(struct pilrec *rec)
{
    rec->ticks += 1;
    if (rec->ticks >= RT_PERIOD(rec->level)) {
        if (!pildwn(0)) {
            pillnd();
            pilprk();
        }
        rec->ticks = 0;
    }
}

/*
 * One pass of the wait after game over: keys stay dropped until
 * RT_OVRPASSES passes -- at least RT_OVERMS -- have gone by since the
 * game-over text left, so a key the caller was still pressing as the
 * game ended cannot dismiss the text unread.  Then the status routine is
 * woken, once, to invite a key and take it.
 */
static void pilgwt(struct pilrec *rec)
{
    if (rec->ticks >= RT_OVRPASSES)
        return;
    rec->ticks += 1;
    if (rec->ticks == RT_OVRPASSES)
        chiinj(pilech, STS_PILO);
}

/*
 * One channel's share of a pass, under the module lock: the channel must
 * still be in this module and in play; the wait after game over is
 * counted; otherwise, unless held, the first of entry, repaint start and
 * gravity that applies.
 */
static void pilrtc(int chan, const struct usrchn *u)
{
    if (pilcmn(u) != pilmno)
        return;
    pilech = chan;
    pileng = piltab[chan];
    if (pilcss(u) != SUB_PLAYING)
        return;
    struct pilrec *rec = pileng;
    if (rec->gflags & GF_GUARD) {
        pilgwt(rec);
        return;
    }
    if (rec->gflags & GF_HOLD)
        return;
    if (rec->gflags & GF_ENTER)
        pilpin(rec);
    else if (rec->gflags & GF_REDRAW)
        pilrds(rec);
    else
        pilgrv(rec);
}

/*
 * One pass: the stamped log line when the operator asked for it (pillgp),
 * written whether anyone plays or not, then every channel.  By default
 * the passes write nothing, so the log does not fill with a line every
 * RT_PASSMS.  Channels outside the module or out of play are passed over
 * without the lock; the others are dealt with one at a time, each under
 * one take of it.
 */
void pilrti(void)
{
    if (pillgp == RT_LOGON) {
        pillck();
        pillog(RT_LOGTXT, RT_LOGNAM, "", 1, pillgx);
        pilulk();
    }
    if (piltab == NULL)
        return;
    int n = nterms;
    int mno = pilmno;
    for (int chan = 0; chan < n; chan++) {
        const struct usrchn *u = usroff(chan);
        if (u == NULL || pilcmn(u) != mno || pilcss(u) != SUB_PLAYING)
            continue;
        pillck();
        pilrtc(chan, u);
        pilulk();
    }
}

/*
 * Stop the thread between two passes and wait until it has ended.  The
 * caller may hold the module lock (the shutdown routine does): every take
 * it holds is let go while the thread finishes the pass it is in, and
 * taken again afterwards.  Return 1 if a thread had been started and has
 * now ended, 0 if none had been started.
 */
int pilstp(void)
{
    if (pilthh == NULL)
        return 0;
    __atomic_store_n(&pilstq, 1, __ATOMIC_RELEASE);
    int held = pillkf();
    WaitForThread(pilthh);
    pillkn(held);
    pilthh = NULL;
    __atomic_store_n(&pilstq, 0, __ATOMIC_RELEASE);
    return 1;
}
