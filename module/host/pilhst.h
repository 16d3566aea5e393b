/*
 * pilhst.h -- host integration: the module's registration, start-up and
 * shutdown, the channel context every host-called routine makes current,
 * the prompt conventions and the privilege rule, the menu and its
 * sub-states, the life of one game, and the instructions viewer.
 *
 * Every routine here runs in user context on the host's thread, on the
 * user-side current record pilusr and the host's current channel usrnum.
 * The routines the host calls (pilinp, pilstt, pilhup, pilfin and start-up)
 * take the module-wide lock of the real-time subsystem around their work,
 * so they never overlap a timer pass or a key-interceptor call.
 */
#ifndef PILHST_H
#define PILHST_H

#include <stdio.h>

#include "module/host/hostif.h"

#if defined(__GNUC__)
#define PIL_EXPORT __attribute__((visibility("default"))) /* seen by the host's loader */
#else
#define PIL_EXPORT
#endif

/* ------------------------------------------------------------------ */
/* Message and option numbers of TRENKO.MCV                            */
/* ------------------------------------------------------------------ */

#define MSG_ENTRY 0      /* prompt of sub-state 0, when it is repeated */
#define MSG_TITLE 8      /* title and menu, ordinary caller; arg: version */
#define MSG_TITLEP 9     /* title and menu, privileged caller; arg: version */
#define MSG_MENU 10      /* menu prompt, ordinary caller */
#define MSG_MENUP 11     /* menu prompt, privileged caller */
#define MSG_LEVEL 13     /* level prompt */
#define MSG_BADLVL 14    /* error: the level is not 0..9 */
#define MSG_CHGON 15     /* notice: the charge is put on; arg: the charge */
#define MSG_CHGOFF 16    /* notice: the charge is taken off */
#define MSG_NOSCRS 17    /* error: the high-score table is empty */
#define MSG_HSHEAD 18    /* heading of the high-score list */
#define MSG_HSFRST 19    /* line of entry 1; args: position, score, date, time, user-id */
#define MSG_HSLINE 20    /* line of every further entry; args as MSG_HSFRST */
#define MSG_BYE 21       /* notice: the caller leaves with "x" at the menu */
#define MSG_NOCHC 22     /* error: no menu choice, nothing follows; arg: the character */
#define MSG_NOCHCM 23    /* error: no menu choice, more follows; arg: the character */
#define MSG_NOINS 25     /* error: TRENKO.INS cannot be opened */
#define MSG_NOKEY 26     /* error: PLAY without the play key */
#define MSG_PLAYNG 28    /* prompt of sub-state 28, asked for by the host during a game */
#define MSG_INSTR 29     /* shown ahead of the instructions' text */
#define MSG_INTRO1 30    /* intro step 1 */
#define MSG_INTRO4 31    /* intro step 4 */
#define MSG_INTRO2 32    /* intro step 2 */
#define MSG_OVER 33      /* game over; the score did not enter the table */
#define MSG_OVERHS 35    /* game over; the score entered the table */
#define MSG_RESET 36     /* notice: the high-score file was reset */
#define MSG_RSTERR 37    /* notice: the reset of the high-score file failed */
#define MSG_NOTRDY 38    /* error: PLAY before the game's timer has started */
#define MSG_OVERNS 39    /* game over; the score entered the table but could not be saved */
#define MSG_RSTASK 40    /* prompt of sub-state 40: empty the high-score table?  Y/N */
#define MSG_RSTKPT 41    /* notice: the reset was not confirmed, the table is kept */
#define MSG_PAUSED 42    /* the pause notice: one line of plain text, read at start-up */
#define MSG_OVRKEY 43    /* game over, a second after its text: asks for a key */
#define MSG_HSMINE 44    /* the line of the caller's own entry after a game; args as MSG_HSFRST */

#define OPN_PLAYKEY 4    /* option: the key a caller needs to play */
#define OPN_CHARGE 5     /* option: the charge while playing, -32767..32767 */
#define OPN_PRIVKEY 6    /* option: the privileged-key expression */
#define OPN_LOGKB 7      /* option: size limit of PILO.LOG in KiB, 1..1048576; may be left out */
#define OPN_LOGPASS 8    /* option: 1 writes each timer pass's line to PILO.LOG, 0 not; may be left out */

#define CHG_MIN -32767L  /* lowest charge */
#define CHG_MAX 32767L   /* highest charge */
#define LOGKB_MIN 1L     /* smallest log limit in KiB */
#define LOGKB_MAX 1048576L /* largest log limit in KiB */
#define LOGKB_DEF 1024L  /* log limit in KiB when option 7 is left out or empty */
#define KIB 1024L        /* bytes in a KiB */

/* ------------------------------------------------------------------ */
/* Sub-states: the host's per-channel sub-state is the dialogue state, */
/* and the prompt of a sub-state is the message of the same number.    */
/* ------------------------------------------------------------------ */

#define SUB_ENTRY 0      /* the caller has just entered the module */
#define SUB_MENU 10      /* menu, ordinary caller */
#define SUB_MENUP 11     /* menu, privileged caller */
#define SUB_LEVEL 13     /* level prompt */
#define SUB_PLAYING 28   /* a game is in progress */
#define SUB_INSTR 29     /* the instructions are being shown */
#define SUB_RSTASK 40    /* the reset of the high-score table waits for its Y or N */

#define LVL_MIN 0        /* lowest starting level */
#define LVL_MAX 9        /* highest starting level */
#define INPMAX 127       /* longest input line a prompt accepts */

/* Files and names. */
#define MODCODE "TRENKO"           /* the module code every file is named from */
#define MODLIB "TRENKO.DLL"        /* the module's library, as the host knows it */
#define MODMDF "TRENKO.MDF"        /* the description file */
#define MODINS "TRENKO.INS"        /* the instructions file */
#define MODTXV "TRENKO_HGHSCR"     /* the high-score text variable */
#define MODTXR "TRENKO_HSCREC"     /* the high-score record as hex, for the host's web page */

/* Escapes user context sends where the terminal's state is reset. */
#define ESC_RESET "\x1b[0m"        /* attributes off */
#define ESC_CLEAR "\x1b[2J"        /* clear the screen */
#define TRK_NONE -1                /* a tracked cursor or colour that is not known */

/* ------------------------------------------------------------------ */
/* pilini.cc -- registration, start-up and shutdown                    */
/* ------------------------------------------------------------------ */

extern const char pilver[];   /* the version text, "1.00" */
extern MSGFILE *pilmsf;       /* TRENKO.MCV, or NULL; written by start-up and pilfin */
extern int pilchg;            /* the charge, option 5; written by start-up */
extern char *pilpkx;          /* the privileged-key expression, option 6; written by start-up */
extern struct modrec pilmod;  /* the module record handed to the host */

extern "C" PIL_EXPORT void _init__trenko(void); /* start-up, called once by the host */
void pilfin(void);            /* shutdown (slot 9) */

/* ------------------------------------------------------------------ */
/* pilctx.cc -- channel context, prompts, errors and privilege         */
/* ------------------------------------------------------------------ */

void pilctx(void);            /* make the current channel's context current */
void pilprm(int n);           /* show prompt n; sets the sub-state and defchr */
void pilerr(int n, ...);      /* show error n, drop the line, prompt again */
int pilpri(void);             /* 1 if the current caller is privileged */
int pilmen(void);             /* the menu prompt's number for the current caller */
int pilttl(void);             /* the title's number for the current caller */
void pilfgt(void);            /* forget the terminal's tracked cursor and colours */

/* ------------------------------------------------------------------ */
/* pilins.cc -- the instructions viewer                                */
/* ------------------------------------------------------------------ */

#define PAGMAX 1024  /* most bytes of file text a page takes */
#define PAGMIN 256   /* a page is filled while more room than this is left */
#define LINSIZ 256   /* the line buffer: 255 characters and NUL */

FILE *pilins(const char *name);         /* open the file and start paging, or NULL */
int pilpag(FILE **slot);                /* 1 while more is to come, 0 at the end */
void pilfcl(FILE **slot);               /* close the file in the slot, if any */
int pilrdl(char *buf, int n, FILE *fp); /* characters of one line read into buf */

/* ------------------------------------------------------------------ */
/* pilgam.cc -- the life of one game                                   */
/* ------------------------------------------------------------------ */

/* Intro steps, as intstp counts them after its increment. */
#define INT_TITLE 1  /* message 30 */
#define INT_PANEL 2  /* message 32 */
#define INT_FRAME 3  /* the frame around the playfield */
#define INT_KEYS 4   /* message 31 */
#define INT_DONE 5   /* the intro is over: first piece, or the redraw */

void pilcon(void);   /* put the charge on */
void pilcof(void);   /* take the charge off */
void pilbeg(void);   /* start a game at the level in pilusr->level */
void pilint(void);   /* start the intro (again) */
void pilans(void);   /* the channel's translation for play */
void pilnis(void);   /* the next intro step */
void pilspn(void);   /* bring on the next piece, or end the game */
void pilovr(void);   /* game over */
void pilfso(void);   /* leave the full screen: the line editor, the own translation, a clear screen */
void pilqit(void);   /* end the game and return to the menu */
void pilstt(void);   /* the status routine (slot 3) */
void pilhup(void);   /* the hang-up routine (slot 6) */

/* ------------------------------------------------------------------ */
/* pilmnu.cc -- the menu and its sub-states                            */
/* ------------------------------------------------------------------ */

int pilinp(void);    /* the input routine (slot 2): 1 = stay, 0 = leave */
void pilsel(void);   /* act on a menu choice */
void pillvl(void);   /* act on the answer to the level prompt */
void pilrsa(void);   /* act on the answer to the reset's question */
void pilent(void);   /* a caller at the module's door: options and file clear */

#endif /* PILHST_H */
