/*
 * pilrec.h -- the game engine: the channel game record, pieces, movement,
 * rows and scoring.
 *
 * Every channel has one pilrec in the host's per-channel area.  It is
 * reached in one of two ways, and every routine belongs to one of them:
 *
 *   user context   -- the host's input, status, hang-up and text-variable
 *                     routines; they act on pilusr and send to usrnum.
 *   engine context -- the key interceptor and the timer pass; they act on
 *                     pileng and send to pilech with chious/chiout/chiinj.
 *
 * The two current pairs are separate variables: user-context code never
 * touches pileng/pilech and engine code never touches pilusr.
 *
 * The board is 10 columns by 22 rows, row 0 at the top.  A board cell byte
 * is 0 when empty, else colour * 16 + 1.  A piece is a 4x4 cell mask, bit
 * 15 the top-left cell, row by row, and a colour.
 */
#ifndef PILREC_H
#define PILREC_H

#include <stdint.h>
#include <stdio.h>

#include "module/host/hostif.h"

#define COUNTOF(a) ((int)(sizeof(a) / sizeof((a)[0]))) /* entries of a table */

/* ------------------------------------------------------------------ */
/* Board and piece geometry                                            */
/* ------------------------------------------------------------------ */

#define BRDCOLS 10      /* board columns, 0 at the left */
#define BRDROWS 22      /* board rows, 0 at the top */
#define BOXSIZ 4        /* a piece's box is BOXSIZ x BOXSIZ cells */
#define BOXCELLS 16     /* cells in a piece's box, one mask bit each */
#define BOXTOP 15       /* mask bit of box row 0, column 0 */
#define PCE_STARTCOL 3  /* box column of a newly spawned piece */
#define PCE_STARTROW -4 /* box row of a newly spawned piece: wholly above the board */

/* A board cell byte: 0 empty, else the colour in the high nibble and 1 low. */
#define CELL_EMPTY 0                                  /* an empty board cell */
#define CELL_SHIFT 4                                  /* colour sits in the high nibble */
#define CELL_LOW 1                                    /* low nibble of every occupied cell */
#define CELLVAL(clr) ((uint8_t)(((clr) << CELL_SHIFT) + CELL_LOW)) /* cell byte of a colour */
#define CELLCLR(cel) ((int)((cel) >> CELL_SHIFT))     /* colour of a cell byte */

#define LEVEL_MAX 9     /* highest level */

/* Points and the level rule. */
#define PTS_DROP 10     /* points per row fallen in a drop */
#define PTS_CELL 5      /* points per cell of a landed piece */
#define PTS_ROW 1000    /* points per cleared row */
#define ROWS_LEVEL 5    /* cleared rows per level step */

/* The module's own status, injected to hand work to the status routine. */
#define STS_PILO 240

/* ------------------------------------------------------------------ */
/* The record                                                          */
/* ------------------------------------------------------------------ */

/* Bits of pilrec.opts. */
#define OPT_LEAVE 0x001u /* the caller chose to leave the module */
#define OPT_COLOR 0x002u /* colour escapes are sent */
#define OPT_SOUND 0x004u /* sound effects are sent (key S) */
#define OPT_ASCII 0x008u /* the caller's terminal is 7-bit: the play screen is drawn in ASCII */

/* Bits of pilrec.gflags. */
#define GF_INTRO 0x001u    /* the intro sequence is running */
#define GF_BUSY 0x002u     /* a key action is in progress; keys are dropped */
#define GF_PAUSED 0x004u   /* paused, or waiting for a key after game over */
#define GF_HOLD 0x008u     /* gravity is held: the timer leaves the channel alone */
#define GF_DRAIN 0x010u    /* a new piece waits for the output to drain */
#define GF_REDRAW 0x020u   /* a repaint of the playfield is requested or running */
#define GF_ENTER 0x040u    /* the new piece waits to be brought in by the timer */
#define GF_CHKROW 0x080u   /* at the next drain, look for a full row */
#define GF_COLLAPSE 0x100u /* a cleared row is collapsing, one row per drain */
#define GF_OVER 0x200u     /* the game is ending (game over or quit) */
#define GF_LIVE 0x400u     /* a piece is in play; drain calls are acted on */
#define GF_GUARD 0x800u    /* game over: the timer counts the wait before a key is taken */
#define GF_LISTED 0x1000u  /* game over: the score entered the table, shown before the menu */

/* Bits of pilrec.shown: what the screen is known to show. */
#define SHW_PANEL 0x001u   /* the panel shows the values of shwval */
#define SHW_PREVIEW 0x002u /* the preview shows shwnxt */

#define PNL_VALUES 5    /* values of the statistics panel: score, level, pieces, cells, rows */

/* A piece: its cells inside the 4x4 box and their colour. */
struct pilpce {
    uint16_t mask;  /* box cell (r, c) is bit 15 - (4r + c); 0 = no piece */
    int32_t color;  /* colour number 1..15 of the piece's cells */
};

/*
 * One channel's game, and the module's conversation with its caller.
 * Lives in the host's per-channel area; the module never allocates one.
 * Invariants: every occupied board cell is CELLVAL(1..15); while a piece
 * is in play its cells inside the board are set in board, so the board
 * alone tells what is on screen; score, pieces, cells, lines only grow
 * during a game; level never exceeds LEVEL_MAX.
 */
struct pilrec {
    struct pilpce cur;               /* the falling piece; mask 0 = none dealt yet */
    int32_t col;                     /* board column of the left edge of cur's box */
    int32_t row;                     /* board row of the top edge of cur's box; < 0 while entering */
    struct pilpce nxt;               /* the piece in the preview, cur at the next spawn */
    uint8_t board[BRDROWS][BRDCOLS]; /* the playfield, [row][column]; 0 or CELLVAL */
    int32_t score;                   /* score of the current game */
    int32_t level;                   /* level 0..9; sets the fall speed */
    int32_t pieces;                  /* pieces landed in this game */
    int32_t cells;                   /* cells landed in this game */
    int32_t lines;                   /* rows cleared in this game */
    int32_t anirow;                  /* row cursor of the collapse and the repaint */
    int32_t intstp;                  /* intro steps taken since the intro started */
    int32_t ticks;                   /* timer ticks since the piece last fell, or of the wait after game over */
    int32_t lstcol;                  /* screen column the cursor stands at; -1 = not known */
    int32_t lstrow;                  /* screen row the cursor stands at; -1 = not known */
    int32_t lstfg;                   /* foreground the terminal has set; -1 = not known, -2 = its own */
    int32_t lstbg;                   /* background the terminal has set; -1 = not known, -2 = its own */
    uint32_t ownseen;                /* the host's count of its own output (btuown) at the last look */
    int32_t shwval[PNL_VALUES];      /* the panel's values as shown, when SHW_PANEL */
    struct pilpce shwnxt;            /* the piece the preview shows, when SHW_PREVIEW */
    uint32_t shown;                  /* SHW_* bits; 0 after the screen is cleared */
    char defchr;                     /* default command cut from the last prompt; 0 = none */
    FILE *insfp;                     /* the instructions file while shown, else NULL */
    uint32_t opts;                   /* OPT_* bits */
    uint32_t gflags;                 /* GF_* bits */
};

/* ------------------------------------------------------------------ */
/* pilrec.cc -- the current records                                    */
/* ------------------------------------------------------------------ */

extern struct pilrec *pilusr; /* user-side current record; written by pilctx */
extern int pilech;            /* engine-side current channel; written by the interceptor and the timer pass */
extern struct pilrec *pileng; /* engine-side current record; written by the interceptor and the timer pass */

/* ------------------------------------------------------------------ */
/* pilpce.cc -- pieces and piece generation                            */
/* ------------------------------------------------------------------ */

/* A row of the shape table. */
struct pilshr {
    const char *pat; /* sixteen '0'/'1' characters, bit 15 first */
    const char *nam; /* what the shape looks like */
};

#define SHP_FIRST 1  /* index of the first shape */
#define PAL_FIRST 1  /* index of the first dealt colour */

extern const struct pilshr pilshp[]; /* the nine shapes; shape s is pilshp[s - SHP_FIRST] */
extern const int pilshn;             /* number of shapes, so the highest shape index */
extern const int pilpal[];           /* the thirteen dealt colours; index k is pilpal[k - PAL_FIRST] */
extern const int pilpan;             /* number of colours, so the highest colour index */

uint16_t pilmsk(const char *pat); /* the mask of a sixteen-character pattern */
void pilnew(void);                /* deal pilusr->nxt */
void pilrot(void);                /* pileng->cur turned a quarter anticlockwise */
void pilflp(void);                /* pileng->cur flipped top to bottom */

/* ------------------------------------------------------------------ */
/* pilbrd.cc -- board cells and the whole piece                        */
/* ------------------------------------------------------------------ */

int pilbit(uint16_t mask, int i, int j); /* 1 if mask has box cell (i, j) */
int pilinb(int x, int y);          /* 1 if (x, y) is a board cell */
int pilfit(int c, int r);          /* 1 if cur fits with its box at (c, r) */
int pilset(int draw, int x, int y); /* 1 if the cell was set to cur's colour */
int pilclr(int draw, int x, int y); /* 1 if the cell was emptied */
int pilput(int draw);              /* cells of cur written into the board */
void pilera(int draw);             /* cur's cells taken out of the board */
int pilcnt(void);                  /* cells of cur's mask */
void pilclb(void);                 /* pilusr's board emptied, nothing drawn */
int piltop(void);                  /* 1 if pilusr's row 0 holds a cell */

/* ------------------------------------------------------------------ */
/* pilmov.cc -- moves, turns, drop and landing                         */
/* ------------------------------------------------------------------ */

/* Kinds of piltrn. */
#define TRN_LEFT 1  /* a quarter turn anticlockwise */
#define TRN_RIGHT 2 /* a quarter turn clockwise */
#define TRN_FLIP 3  /* flipped top to bottom */

int pildwn(int silent); /* 1 if cur moved down a row */
int pillft(void);       /* 1 if cur moved a column left */
int pilrgt(void);       /* 1 if cur moved a column right */
int piltrn(int kind);   /* 1 if cur was turned or flipped */
void pildrp(void);      /* cur dropped as far as it goes, then landed */
void pillnd(void);      /* cur landed: points, counters, the row phase begins */

/* ------------------------------------------------------------------ */
/* pilrow.cc -- full rows, collapse, repaint, scoring                  */
/* ------------------------------------------------------------------ */

int pilful(void); /* 1 if a full row was found; anirow set to it */
int pilcol(void); /* cells moved down into anirow by one collapse step */
int pilrdr(void); /* cells painted by one repaint step */
void pilcrd(void); /* credit one cleared row: points, rows, level */
int pilrdn(void); /* 1 if a row check, collapse or repaint step was taken */

#endif /* PILREC_H */
