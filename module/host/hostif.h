/*
 * hostif.h -- the host interface as a module sees it.
 *
 * Every service a module takes from the host server and its channel
 * library is declared here, with C linkage, together with the records the
 * host shares with its modules (the channel record, the caller's account,
 * the module record) and the few operating-system services a module needs
 * for its own thread.  A module includes this file and nothing of the
 * platform; the platform implements exactly what is declared here.
 *
 * Threads: the host calls every module routine on its own thread.  Of the
 * calls below only chious, chiout, chiinj, btuown, usroff and the variable
 * nterms may be used from another thread (a module's timer thread).
 *
 * Texts are NUL-terminated 8-bit strings (CP437 on the wire).
 */
#ifndef HOSTIF_H
#define HOSTIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HOST_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define HOST_PRINTF(f, a)
#endif

/* ------------------------------------------------------------------ */
/* Channel record                                                      */
/* ------------------------------------------------------------------ */

/* Bits of the channel flag word (usrchn.flags). */
#define CHF_INGAME  0x0001u /* set by a module while the caller plays a full-screen game */
#define CHF_PROMPT  0x0002u /* the host asks the module to show its prompt again */
#define CHF_ONLINE  0x0004u /* a caller is connected on the channel */
#define CHF_LEAVE   0x0010u /* the host asks the module to let the caller go */
#define CHF_MASTER  0x0040u /* the caller holds the master flag: every key is granted */
#define CHF_BREAK   0x8000u /* with CHF_PROMPT: the caller broke off long output */

/* Values of usrchn.modnum other than a registered module's number. */
#define MOD_NONE 0 /* the caller is with the host itself (login, goodbye) */

/*
 * One channel's record, shared by the host and its modules.  The byte
 * positions of flags, modnum, substt and chgrat are fixed: modules rely on
 * them.  The host writes modnum and substt only on its own thread; a
 * module's timer thread may read them through usroff.
 */
struct usrchn {
    uint32_t flags;     /* 0: CHF_* bits */
    int32_t chnum;      /* 4: the channel's own number */
    int32_t bps;        /* 8: emulated line speed in bits per second, 0 = none */
    int32_t ansi;       /* 12: 1 when the channel's output may hold ANSI escapes */
    int32_t xltmod;     /* 16: output translation in force (XLT_*) */
    int32_t logons;     /* 20: callers served on this channel since start-up */
    int32_t modnum;     /* 24: module the caller is in, MOD_NONE when with the host */
    int32_t substt;     /* 28: the module's dialogue state for this caller */
    int32_t cols;       /* 32: terminal width in columns */
    int32_t rows;       /* 36: terminal height in rows */
    uint32_t tmlogon;   /* 40: seconds since the epoch when the caller connected */
    int32_t inmax;      /* 44: longest input line accepted, in characters */
    char rsvd[28];      /* 48: reserved for the host */
    int16_t chgrat;     /* 76: charge rate, credits per minute (two's complement) */
    int16_t rsvd2;      /* 78: reserved */
    char rsvd3[48];     /* 80: reserved for the host */
};

/* Output translation modes (usracc.xltmod and usrchn.xltmod). */
#define XLT_TERM   0 /* as the caller's terminal wants it (CP437 or UTF-8) */
#define XLT_ASCII  1 /* 7-bit: CP437 graphics shown as ASCII look-alikes */
#define XLT_SCREEN 2 /* full-screen play: escapes and graphics pass unchanged */

/* Bits of usracc.ansflg. */
#define ACC_COLOR 0x01u /* the caller wants colour */

/*
 * The caller's account as modules see it.  Byte positions of userid,
 * ansflg and xltmod are fixed.
 */
struct usracc {
    char userid[30];    /* 0: user-id, at most 29 characters */
    char rsvd[178];     /* 30: reserved for the host */
    uint8_t ansflg;     /* 208: ACC_* bits */
    uint8_t rsvd2;      /* 209: reserved */
    uint8_t xltmod;     /* 210: the caller's own output translation (XLT_*) */
    uint8_t rsvd3[45];  /* 211: reserved for the host */
};

/* ------------------------------------------------------------------ */
/* Module record                                                       */
/* ------------------------------------------------------------------ */

#define MODDSC 25 /* size of a module's description, terminator included */

/*
 * A module's record, handed to register_module.  The host keeps a pointer
 * to it for the whole run, so it must stay in place.  Empty slots are NULL.
 */
struct modrec {
    char descrp[MODDSC];     /* display name */
    int (*logon)(void);      /* slot 1: a caller has logged on; 1 = go on */
    int (*input)(void);      /* slot 2: a line from a caller inside; 1 = stay, 0 = leave */
    void (*sttrou)(void);    /* slot 3: a status for a caller inside (status holds it) */
    void (*injrou)(void);    /* slot 4: a message from another channel arrived */
    void (*logoff)(void);    /* slot 5: a caller logs off normally */
    void (*hangup)(void);    /* slot 6: a caller's line dropped or was hung up */
    void (*midnit)(void);    /* slot 7: the date changed */
    void (*delacc)(const char *userid); /* slot 8: an account was deleted */
    void (*finrou)(void);    /* slot 9: system shutdown */
};

/* ------------------------------------------------------------------ */
/* Host server                                                         */
/* ------------------------------------------------------------------ */

/* Channel status codes reported to status routines. */
#define STS_BREAK  3   /* the caller broke off the output; default: queued output dropped */
#define STS_EMPTY  5   /* the channel's output buffer has emptied (see btuoes) */
#define STS_CARRIER 7  /* the caller's line dropped; default: the channel is hung up */

typedef struct msgfile MSGFILE; /* an open message file */
typedef struct dfafile DFAFILE; /* an open data file */

/* Current channel and its records; the host sets them before each call. */
extern int usrnum;                 /* current channel (writable) */
extern int nterms;                 /* number of channels; fixed once the host runs */
extern struct usrchn *usrptr;      /* current channel's record */
extern struct usracc *usaptr;      /* current caller's account */
extern struct modrec **module;     /* module records by number; [0] is the host */
extern int nmods;                  /* number of entries in module */
extern int status;                 /* status code handed to a status routine */
extern int eurmsk;                 /* mask applied to typed characters */
extern int outbsz;                 /* nominal size of a channel's output buffer */
extern void *vdaptr;               /* current channel's per-channel area */

struct usrchn *usroff(int chan);   /* any channel's record; safe from any thread */

/* Modules and text variables. */
int register_module(struct modrec *mod);                 /* returns the module number */
void register_textvar(const char *name, const char *(*rou)(void));
const char *gmdnam(const char *mdfname);                 /* display name from a description file */
char *stzcpy(char *dst, const char *src, size_t size);   /* copy, cut to size - 1, terminated */

/* Per-channel areas: one area of the declared size for every channel,
   zeroed when a caller takes the channel and when they enter a module. */
void dclvda(unsigned size);
void *vdaoff(int chan);

/* Real time, memory, operator console, fatal stop. */
void rtkick(int seconds, void (*rou)(void));             /* rou runs once, that many seconds later */
void *alcmem(size_t size);                               /* zeroed memory, never given back */
void shocst(const char *title, const char *detail);      /* console audit entry */
void catastro(const char *fmt, ...) HOST_PRINTF(1, 2);   /* stop the system with a message */

/* Prompt buffer.  prf and prfmsg never write past the buffer's end:
   text that does not fit is cut. */
extern char *prfbuf;               /* start of the prompt buffer */
extern char *prfptr;               /* end of the text collected so far */
extern int prfsiz;                 /* size of the prompt buffer in bytes */
void prf(const char *fmt, ...) HOST_PRINTF(1, 2);
void prfmsg(int msgno, ...);
void clrprf(void);
void outprf(int chan);             /* send the collected text to the channel, then empty it */

/* Message files. */
MSGFILE *opnmsg(const char *name);
void setmbk(MSGFILE *mf);
void clsmsg(MSGFILE *mf);
long numopt(int optno, long lo, long hi);
char *stgopt(int optno);           /* an allocated copy of a text option */
const char *getMsgBlk(int msgno);  /* the text of a message of the current file */
int hasmkey(int optno);            /* does the caller hold the key the option names? */
int haskey(const char *keyname);   /* does the current caller hold the key? */

/* Texts from the host, each in a buffer of its own kind that stays valid
   until the same call has been made eight more times. */
char *spr(const char *fmt, ...) HOST_PRINTF(1, 2);
char *l2as(long value);
char *ncdate(uint16_t date);       /* "MM/DD/YYYY" */
char *nctime(uint16_t time);       /* "HH:MM:SS" */
void xlttxv(char *buf, int size);  /* expand ${NAME} text variables in place */

/* Packed date and time, as on a FAT disk:
   date: year - 1980 in bits 15..9, month 8..5, day 4..0;
   time: hour 15..11, minute 10..5, seconds / 2 in 4..0. */
uint16_t today(void);
uint16_t now(void);

/* The caller's line, parsed into words.  The line stays whole in input;
   margv[i] points at the start of word i and margn[i] just past its end. */
#define MAXWRD 64
extern char input[256];
extern int inplen;
extern int margc;
extern char *margv[MAXWRD];
extern char *margn[MAXWRD];
extern char *nxtcmd;               /* where the next command of the line starts */
void bgncnc(void);                 /* start taking commands from the line */
int endcnc(void);                  /* 1 when the line has been used up */
int cncchr(void);                  /* next character, in capitals; 0 at the end */
long cncint(void);                 /* next number; -1 when the next word is none */
void cncall(void);                 /* drop the rest of the line */
int sameas(const char *a, const char *b);     /* equal, case-blind */
int sameto(const char *prefix, const char *s); /* s begins with prefix, case-blind */

/* Session state of the current channel. */
void dfsthn(void);                 /* the host's own handling of the status in status */
void stansi(void);                 /* the channel's ANSI setting back to the caller's own */
void rstrxf(void);                 /* the channel's output translation from the account */

/* Data files of fixed-length records, keyed by the text at their start. */
#define DFA_GETEQ  5               /* read the record whose key equals the given one */
#define DFA_RETAKE 12              /* take the current record again, for dfaUpdate */
#define DFA_HOLD   1               /* dfaAcqLock's lock: hold the record against other hosts
                                      until the dfaInsert or dfaUpdate that follows */
DFAFILE *dfaOpen(const char *name, unsigned reclen, int flags);
void dfaSetBlk(DFAFILE *df);
void dfaClose(DFAFILE *df);
int16_t dfaAcqLock(void *rec, const void *key, int keynum, int op, int lock);
int dfaInsert(const void *rec);    /* 1 when the record was added */
int dfaUpdate(const void *rec);    /* 1 when the current record was replaced */
int dfaShared(DFAFILE *df);        /* 1 when other hosts write the file too (a shared store) */

/* File information block for fndfile: 272 bytes. */
struct fndblk {
    uint32_t attr;                 /* 1 = folder, 0 = file */
    uint32_t size;                 /* size in bytes (the second 32-bit word) */
    uint16_t date;                 /* packed date of the last change */
    uint16_t time;                 /* packed time of the last change */
    char name[256];                /* the name as found */
    char rsvd[4];                  /* reserved */
};
int fndfile(struct fndblk *fb, const char *path, int attr);

/* ------------------------------------------------------------------ */
/* Channel library                                                     */
/* ------------------------------------------------------------------ */

int btuxmt(int chan, const char *text);   /* queue text for output */
int btuclo(int chan);                     /* discard the output still queued */
int btumil(int chan, int maxlen);         /* longest input line accepted */
int btucmd(int chan, const char *cmd);    /* channel command; "[" drops typed-ahead input */
int btuoba(int chan);                     /* free bytes in the output buffer */
int btuoes(int chan, int onoff);          /* report status 5 at every emptying */
int btuinj(int chan, int status);         /* deliver a status later, on the host's thread */
int btuchi(int chan, int (*rou)(int chan, int c)); /* key interceptor, or NULL */
int btuche(int chan, int onoff);          /* also call the interceptor with -1 at every emptying */
int chious(int chan, const char *text);   /* btuxmt from any thread */
int chiout(int chan, int byte);           /* one byte, from any thread */
int chiinj(int chan, int status);         /* btuinj from any thread */

/*
 * The bytes the host has sent to the caller of its own accord -- its line
 * editor's echo, its warnings and notices, anything that came through none
 * of the calls above -- counted since the channel was made, wrapping at
 * 2^32; 0 for a channel that does not exist.  A module that keeps track
 * of where the caller's cursor stands and which colours are set looks at
 * the count before it relies on them: when it has moved since the last
 * look, the host wrote in between and the terminal's state is not known.
 * Safe from any thread.
 */
uint32_t btuown(int chan);

/* ------------------------------------------------------------------ */
/* Operating-system services for a module's own thread                 */
/* ------------------------------------------------------------------ */

typedef void *HMODULE;
typedef void *HANDLE;
typedef uint32_t (*THREADPROC)(void *param);

HMODULE GetModuleHandleA(const char *libname);  /* the loaded library of that name, or NULL */
HANDLE CreateThread(void *security, size_t stacksize, THREADPROC proc, void *param,
                    uint32_t flags, uint32_t *threadid); /* NULL when none was made */
uint32_t GetLastError(void);
uint32_t SleepEx(uint32_t ms, int alertable);
uint32_t WaitForThread(HANDLE thread);          /* wait until the thread has ended; 0 = ended */

/* A lock that one thread may take again while it holds it (the host may
   call back into a module, to expand a text variable, while the module
   holds its own lock).  Every take is matched by one release. */
HANDLE CreateLock(void);                        /* NULL when none could be made */
void TakeLock(HANDLE lock);
void ReleaseLock(HANDLE lock);

#ifdef __cplusplus
}
#endif

/* The positions modules rely on. */
#ifdef __cplusplus
#define HOSTIF_ASSERT static_assert
#else
#define HOSTIF_ASSERT _Static_assert
#endif
HOSTIF_ASSERT(offsetof(struct usrchn, flags) == 0, "channel flag word at byte 0");
HOSTIF_ASSERT(offsetof(struct usrchn, modnum) == 24, "module number at byte 24");
HOSTIF_ASSERT(offsetof(struct usrchn, substt) == 28, "sub-state at byte 28");
HOSTIF_ASSERT(offsetof(struct usrchn, chgrat) == 76, "charge rate at byte 76");
HOSTIF_ASSERT(sizeof(((struct usrchn *)0)->chgrat) == 2, "charge rate is 16 bits");
HOSTIF_ASSERT(offsetof(struct usracc, userid) == 0, "user-id at byte 0");
HOSTIF_ASSERT(offsetof(struct usracc, ansflg) == 208, "colour wish at byte 208");
HOSTIF_ASSERT(offsetof(struct usracc, xltmod) == 210, "translation mode at byte 210");
HOSTIF_ASSERT(sizeof(struct fndblk) == 272, "file information block is 272 bytes");
HOSTIF_ASSERT(offsetof(struct fndblk, size) == 4, "file size is the second word");
HOSTIF_ASSERT(sizeof(((struct modrec *)0)->descrp) == 25, "description of 25 characters");

#endif /* HOSTIF_H */
