/*
 * pilscs.h -- high scores: the ten-entry table in the host data file
 * TRENKO.DAT, its text variables TRENKO_HGHSCR (the list) and
 * TRENKO_HSCREC (the record, for the host's web page), and the reset of
 * the file from its virgin copy.
 *
 * The table is one 504-byte record, read at start-up into hsrec and
 * shared by every channel, and read again before each entry (held
 * against other hosts until it is written), each write, each list and
 * each text variable, so hosts sharing one store merge their entries;
 * each entry made at the end of a game changes hsrec and writes the
 * whole record back.  A write that fails (a full
 * disk) leaves the entry in hsrec, marked by hspend, and the record is
 * written again at the next game over, at the next list and at shutdown;
 * a table still unwritten at shutdown is printed on the console.
 * Everything here runs in user context on the host's thread; the timer
 * thread and the key interceptor never touch the table.
 */
#ifndef PILSCS_H
#define PILSCS_H

#include <stddef.h>
#include <stdint.h>

#include "module/host/hostif.h"

/* ------------------------------------------------------------------ */
/* The record                                                          */
/* ------------------------------------------------------------------ */

#define HSCNT 10      /* entries in the table; entry 1 (the best) is index 0 */
#define HSUIDSZ 30    /* bytes of one user-id: at most 29 characters and NUL */
#define HSKEY "key"   /* the record's key 0 in the data file */
#define HSKEYSZ 4     /* bytes of the key field */
#define HSPAD 120     /* zero bytes at the end of the record */
#define HSRECSZ 504   /* bytes of the record */
#define HSVBSZ 1000   /* bytes of the text variable's result, NUL included */
#define HSXBSZ (2 * HSRECSZ + 1) /* bytes of the record variable's result: hex digits, NUL */

#define HSFILE "TRENKO.DAT" /* the high-score data file */
#define HSBASE "TRENKO"     /* its base name, for the reset */
#define HSRETRY 2           /* seconds between writes of a table the shared store lacks */

/*
 * The high-score record: the only record of TRENKO.DAT and, byte for
 * byte, the module's copy of it.  Integers are little-endian.  Entry n
 * (1..10) is element n - 1 of each array, and the four elements of an
 * entry always move together.  An entry whose score is not positive is
 * empty, written as zero bytes in all four fields.  Entries are ordered
 * by score, highest first; among equal scores the older stands higher;
 * filled entries come before empty ones.
 */
struct pilhsc {
    char key[HSKEYSZ];                /* 0: "key" and its NUL */
    int32_t scores[HSCNT];            /* 4: the scores, best first */
    char userids[HSCNT][HSUIDSZ];     /* 44: who made each entry */
    uint16_t dates[HSCNT];            /* 344: packed date of each entry */
    uint16_t times[HSCNT];            /* 364: packed time of each entry */
    char rsvd[HSPAD];                 /* 384: zero bytes */
};

static_assert(offsetof(struct pilhsc, key) == 0, "key at byte 0");
static_assert(offsetof(struct pilhsc, scores) == 4, "scores at byte 4");
static_assert(offsetof(struct pilhsc, userids) == 44, "user-ids at byte 44");
static_assert(offsetof(struct pilhsc, dates) == 344, "dates at byte 344");
static_assert(offsetof(struct pilhsc, times) == 364, "times at byte 364");
static_assert(offsetof(struct pilhsc, rsvd) == 384, "padding at byte 384");
static_assert(sizeof(struct pilhsc) == HSRECSZ, "the record is 504 bytes");

/* Results of pilhsi. */
#define HSI_NONE 0   /* the score did not enter the table */
#define HSI_SAVED 1  /* the score entered the table, and TRENKO.DAT holds it */
#define HSI_KEPT 2   /* the score entered the table, but TRENKO.DAT could not be written */

/* Modes of pilhss. */
#define HSS_REMOVE 0 /* take the entry out; the later ones move up */
#define HSS_GAP 1    /* open a gap; the later ones move down, entry 10 is lost */

/* ------------------------------------------------------------------ */
/* pilhsc.cc -- the table, its list and its text variables             */
/* ------------------------------------------------------------------ */

extern struct pilhsc *hsrec; /* the table; written by pilhso, pilhsi (pilhse) and pilrst */
extern DFAFILE *hsfile;      /* TRENKO.DAT, or NULL while closed; written by pilhso, pilrst, pilfin */
extern char hsvbuf[HSVBSZ];  /* the text variable's result; written by pilhsv */
extern int hspend;           /* 1 while hsrec holds what TRENKO.DAT lacks; written by pilhsz, pilhsf */

void pilhso(void);           /* open TRENKO.DAT; load or create the record */
void pilhsz(void);           /* hsrec emptied to the zero record and inserted */
const char *pilhsv(void);    /* the text variable TRENKO_HGHSCR */
const char *pilhsd(void);    /* the text variable TRENKO_HSCREC */
void pilhsl(void);           /* menu choice S: the list, or error 17 */
void pilhsm(void);           /* after a game: the list, the caller's entry marked */
int pilhsi(void);            /* HSI_SAVED, HSI_KEPT or HSI_NONE: the game's score offered */
int pilhsf(int force);       /* 1 if TRENKO.DAT holds the table (written when it lacked it) */
void pilhsx(void);           /* shutdown: the last write, or the table on the console */
void pilhsk(void);           /* the kick that writes a table the shared store lacks */
void pilhss(int pos, int mode); /* open a gap at pos, or remove entry pos */

/* ------------------------------------------------------------------ */
/* pilrst.cc -- the reset from the virgin copy                         */
/* ------------------------------------------------------------------ */

void pilrst(void);                              /* menu choice R, once confirmed */
int pilvir(const char *base, const char *source); /* 1 if BASE.DAT was rewritten */

#endif /* PILSCS_H */
