/*
 * pillck.cc -- the module lock.
 *
 * One lock serialises all of the module's work on its records: each call
 * of the key interceptor, each channel's share of a timer pass with the
 * pass's log line, and each routine the host calls in user context.  It
 * is the host's recursive lock (CreateLock), because the host may call
 * back into the module -- to expand the high-score text variable, say --
 * while a routine of the module holds it.
 *
 * The lock is made on its first take, which comes on the host's thread
 * during start-up, long before the timer thread exists; the exchange
 * below makes a first take from two threads safe all the same (the loser
 * keeps an unused lock, which the host never gives back anyway).
 *
 * Each thread counts its own takes, so that pilstp can let go of every
 * take of the shutdown routine while it waits for the timer thread to
 * finish its last pass, and take them again afterwards.
 */
#include "module/realtime/pilrtm.h"

static HANDLE pillkh;            /* the module lock; written once, by the first take */
static thread_local int pillkd;  /* takes this thread holds; written by its own takes and releases */

/* The module lock, made on first use. */
static HANDLE pillkg(void)
{
    HANDLE h = __atomic_load_n(&pillkh, __ATOMIC_ACQUIRE);
    if (h != NULL)
        return h;
    HANDLE made = CreateLock();
    HANDLE none = NULL;
    if (__atomic_compare_exchange_n(&pillkh, &none, made, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    return none;
}

/* Take the module lock; a thread that holds it already takes it again. */
void pillck(void)
{
    TakeLock(pillkg());
    pillkd++;
}

/* Release one take of the module lock; every pillck is matched by one. */
void pilulk(void)
{
    pillkd--;
    ReleaseLock(pillkg());
}

/* Release every take of the module lock this thread holds.  Return how
   many takes were released (0 when the thread held none). */
int pillkf(void)
{
    int n = pillkd;
    for (int i = 0; i < n; i++)
        pilulk();
    return n;
}

/* Take the module lock n times: the takes pillkf released, given back. */
void pillkn(int n)
{
    for (int i = 0; i < n; i++)
        pillck();
}
