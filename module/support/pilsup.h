/*
 * pilsup.h -- the support library: the formatted-text pool, prompt
 * helpers, the fatal stop and the module's random numbers.
 */
#ifndef PILSUP_H
#define PILSUP_H

#include <stdarg.h>
#include <stdint.h>

#include "module/host/hostif.h"

/* ------------------------------------------------------------------ */
/* pilfmt.cc -- formatted-text pool and prompt helpers                 */
/* ------------------------------------------------------------------ */

#define TXTSIZ 4096 /* bytes of the text pool */
#define TXTWRP 2048 /* a text never starts further than this into the pool */
#define SMLCNT 10   /* small buffers handed out in rotation */
#define SMLSIZ 20   /* bytes of one small buffer */

extern int pilmno;               /* the module number; written by start-up */
extern char *txtpool;            /* the text pool; obtained by the first pilfmt */
extern char *txtcur;             /* where the next pilfmt text goes */
extern int16_t txttot;           /* bytes used since the pool last wrapped */
extern char smlbuf[SMLCNT][SMLSIZ]; /* the small buffers */
extern int smlidx;               /* index of the small buffer handed out last */

char *pilfmt(const char *fmt, ...) HOST_PRINTF(1, 2); /* a text in the pool */
char *pilbuf(void);                         /* the next small buffer */
void pilprf(const char *fmt, va_list ap);   /* append to the prompt buffer */
void pilmsg(int msgno, va_list ap);         /* append a message to the prompt buffer */
void pilcat(const char *fmt, ...) HOST_PRINTF(1, 2); /* fatal stop naming the module */

/* ------------------------------------------------------------------ */
/* pilrnd.cc -- random numbers                                         */
/* ------------------------------------------------------------------ */

#define RNDLEN 55 /* words kept by the generator */

extern uint32_t rndtab[RNDLEN]; /* the last RNDLEN words; written by pilrng */
extern int32_t rndidx;          /* slot of the next word replaced; written by pilrng */
extern int32_t rndsed;          /* 1 once rndtab was filled from the clock; written by pilrng */

uint32_t pilror(uint32_t x, int16_t n); /* x rotated right n bits */
int32_t pilrng(int32_t n);              /* a number in 0..|n|; n < 0 refills first */
int32_t pilrnd(int32_t lo, int32_t hi); /* a number in lo..hi */

/* ------------------------------------------------------------------ */
/* pilkey.cc -- access-key expressions                                 */
/* ------------------------------------------------------------------ */

int pilkey(const char *expr); /* nonzero if the caller satisfies "[!][*]key" */
int pilhkm(const char *key);  /* haskey asked with the master flag cleared */

/* ------------------------------------------------------------------ */
/* pillog.cc -- the module log and the console audit                   */
/* ------------------------------------------------------------------ */

#define TIM_HMS 0  /* piltim: "hh:mm:ss", 24-hour clock */
#define DAT_MDY 11 /* pildat: "mm-dd-yyyy" */

void pilaud(const char *title, const char *detail, const char *source); /* console audit entry */
void pillog(const char *text, const char *file, const char *guard, int stamp,
            long limit);      /* one line appended; the file set aside past limit bytes */
int pilexs(const char *name); /* 1 if the file exists; 0 for a wildcard name */
int pilwld(const char *text); /* 1 if the text holds '*' or '?' */
char *piltim(int format);     /* the time of day as text, in a small buffer */
char *pildat(int format);     /* today's date as text, in a small buffer */
char *piltfm(unsigned t);     /* a packed time as "hh:mm:ss", in a small buffer */
char *pildfm(unsigned d);     /* a packed date as "mm-dd-yyyy", in a small buffer */

#endif /* PILSUP_H */
