/*
 * pilrtm.h -- real-time control: the module lock, the record-pointer
 * table, the timer thread and its pass, and the key interceptor.
 *
 * Two threads run module code.  The host's thread runs every routine the
 * host calls (input, status, hang-up, shutdown, the real-time kick, the
 * text variable) and, during games, the key interceptor pilchi.  The
 * module's own thread runs pilrti every RT_PASSMS milliseconds.  Both
 * reach a channel's pilrec through piltab and act on it as the
 * engine-side current pair (pilech, pileng).
 *
 * One module-wide lock keeps them apart: it is held around each call of
 * the interceptor, around each channel's share of a timer pass and around
 * the pass's log line, and by each host-called user-context routine.
 * Every gflags change therefore happens under it and none is lost, the
 * engine-side current pair and the escape buffer serve one piece of work
 * at a time, and the text pool (pilfmt) is safe from both threads because
 * the timer thread formats only while it holds the lock.
 */
#ifndef PILRTM_H
#define PILRTM_H

#include <stdint.h>

#include "module/host/hostif.h"

struct pilrec;

#define RT_PASSMS 55         /* milliseconds the thread sleeps between two passes */
#define RT_GRVTOP 12         /* gravity: a row every 2 x (RT_GRVTOP - level) passes */
#define RT_PERIOD(lvl) (2 * (RT_GRVTOP - (lvl))) /* passes per row at a level */
#define RT_OVERMS 1000       /* after game over, keys are dropped this long once the text has gone */
/* Passes that make at least RT_OVERMS: the first may come at once after the text has gone. */
#define RT_OVRPASSES ((RT_OVERMS + RT_PASSMS - 1) / RT_PASSMS + 1)
#define RT_LIBNAM "TRENKO.DLL" /* the module's library, as the host knows it */
#define RT_SOURCE "TRENKO"   /* source of the thread's console audit entries */
#define RT_LOGNAM "PILO.LOG" /* the log each pass appends its line to */
#define RT_LOGTXT "pilrti(): !" /* the line each pass appends */
#define RT_LOGMAX 1048576L   /* default log-size limit in bytes (1 MiB) */
#define RT_LOGOFF 0          /* pillgp: the passes write nothing to the log (the default) */
#define RT_LOGON 1           /* pillgp: each pass appends its line to the log */

/* ------------------------------------------------------------------ */
/* pillck.cc -- the module lock                                        */
/* ------------------------------------------------------------------ */

void pillck(void);  /* take the module lock (again, if this thread holds it) */
void pilulk(void);  /* release one take of the module lock */
int pillkf(void);   /* release every take this thread holds; returns how many */
void pillkn(int n); /* take the module lock n times */

/* ------------------------------------------------------------------ */
/* pilthr.cc -- record-pointer table, timer thread and its pass        */
/* ------------------------------------------------------------------ */

extern struct pilrec **piltab; /* one record per channel, NULL until the first kick; written by pilkck */
extern uint32_t pilthi;        /* the timer thread's identifier; written by pilsth */
extern HANDLE pilthh;          /* the timer thread's handle, NULL when none; written by pilsth and pilstp */
extern HMODULE pilmhd;         /* the module's own library handle; written by pilsth */
extern long pillgx;            /* log-size limit in bytes, RT_LOGMAX by default; written by start-up */
extern int pillgp;             /* RT_LOGON when each pass writes its line, else RT_LOGOFF; written by start-up */

void pilkck(void);             /* the first real-time kick: table, then the thread */
void pilsth(void);             /* find the library handle and start the thread */
uint32_t pilthr(void *param);  /* the thread: passes until pilstp */
void pilrti(void);             /* one pass over all channels */
int pilstp(void);              /* stop the thread between two passes and wait for it */

/* ------------------------------------------------------------------ */
/* pilchi.cc -- the key interceptor                                    */
/* ------------------------------------------------------------------ */

int pilchi(int chan, int c);   /* a typed key, or -1 for a drained output; always 0 */

#endif /* PILRTM_H */
