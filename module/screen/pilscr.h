/*
 * pilscr.h -- terminal output: cell drawing with the fewest escape bytes,
 * sound effects, the play screen and the pause notice.
 *
 * Two families draw cells.  The engine family acts on the engine-side
 * current record and channel (pileng, pilech), builds each escape byte by
 * byte in the one module-wide escape buffer and sends it with chious.  The
 * user family acts on the user-side current record (pilusr) and sends to
 * the host's current channel (usrnum) with btuxmt, formatting its colour
 * escapes; both build their cursor moves with the same routine.
 * Both share the record's tracked cursor (lstcol, lstrow: the screen
 * position the cursor stands at) and colours (lstfg, lstbg), so a
 * position or colour set by one is known to the other.  Both look at the
 * host's count of its own output (btuown) before they rely on either.
 */
#ifndef PILSCR_H
#define PILSCR_H

/* ------------------------------------------------------------------ */
/* Screen geometry (rows and columns count from 1)                     */
/* ------------------------------------------------------------------ */

#define SCR_BRDCOL 43 /* screen column of board column 0's first character */
#define SCR_BRDROW 2  /* screen row of board row 0 */
#define SCR_CELLW 2   /* screen columns per board cell */
#define SCR_ROWS 24   /* rows of the caller's screen; a line feed from the last would scroll */
#define SCR_COLS 80   /* columns of the caller's screen; text reaching past it would wrap */

/* Colours: 0..7 the ANSI colours, 8..15 the same hues bright (bold). */
#define CLR_BLACK 0   /* the background of every cell the engine draws */
#define CLR_HUES 8    /* normal hues; a colour above CLR_HUES - 1 is bold */
#define CLR_ANY -1    /* a foreground asked for a blank: any, it does not show */
#define CLR_PLAIN -2  /* lstfg, lstbg: the terminal's own colour, bold off (after a reset) */
#define TRK_LOST -1   /* lstcol, lstrow, lstfg, lstbg: not known */

/* ------------------------------------------------------------------ */
/* pilcel.cc -- cell drawing, both families                            */
/* ------------------------------------------------------------------ */

#define ESCSIZ 16 /* escape buffer: the longest escape is 12 bytes (0;1;3h;4b), plus NUL */

struct pilrec;

int pilmvc(int x0, int y0, int x1, int y1); /* bytes of the cheapest move between two positions */
int pilsgn(int f0, int b0, int f, int b, int *nf); /* bytes of the shortest colour escape between two pairs */
void pilhck(struct pilrec *rec, int chan); /* forget rec's cursor and colours if the host wrote on chan */
void pilfrg(void);                  /* forget the tracked cursor of pileng */
void pilmov(int c, int r);          /* cursor to board cell (c, r), cheapest move */
void pilsgr(int f, int b);          /* colour escape of what changes, unless off or unchanged */
void pilprk(void);                  /* park: a carriage return, for a drain step that draws nothing */
void pileat(int x, int y, const char *attr, const char *text); /* text at (x, y) after attr */
void pilufg(void);                  /* user: forget the tracked cursor of pilusr */
void pilatc(int x, int y, const char *text);        /* user: text at (x, y), cheapest move */
void pilctr(int x, int y, int w, const char *text); /* user: text centred in a field */
const char *pilclx(int f, int b);   /* user: colour escape text, or "" */

/* ------------------------------------------------------------------ */
/* pilbat.cc -- the cells of one step, sent in the cheapest order      */
/* ------------------------------------------------------------------ */

#define BATMAX 32  /* cells a batch holds: more than a collapse row or a drop draws */
#define BATEXACT 6 /* a batch of one colour up to this many cells is sent in its cheapest order */

void pildrw(int c, int r, int f, const char *text); /* board cell drawn, or queued in a batch */
void pilbgn(void);                  /* open a batch of cells, sent in the cheapest order */
void pilfls(void);                  /* close a batch; the outermost sends its cells */

/* ------------------------------------------------------------------ */
/* pilsnd.cc -- sound effects                                          */
/* ------------------------------------------------------------------ */

/* Tune numbers. */
#define SND_FALL 0 /* the piece moved down a row, drawn */
#define SND_LAND 1 /* a piece landed */
#define SND_DROP 2 /* a drop moved the piece at least one row */
#define SND_ROW 3  /* a full row was found */
#define SND_TURN 4 /* a turn or flip succeeded */

void pilsnd(int n); /* play tune n on pilech when OPT_SOUND is set */

/* ------------------------------------------------------------------ */
/* pilply.cc -- the play screen: frame, statistics panel, preview      */
/* ------------------------------------------------------------------ */

#define FRM_COL 41    /* frame: first column of its bars and of its left side */
#define FRM_RCOL 63   /* frame: first column of its right side */
#define FRM_TOP 1     /* frame: row of the top bar */
#define FRM_BOT 24    /* frame: row of the bottom bar */
#define FRM_BAR 22    /* frame: half blocks in each bar, between two spaces */
#define FRM_FG 14     /* frame: foreground */
#define FRM_BG 1      /* frame: background */
#define PNL_FG 14     /* panel: foreground, on CLR_BLACK */
#define PNL_SCRCOL 68 /* panel: first column of the nine-digit score */
#define PNL_SCRROW 3  /* panel: row of the score */
#define PNL_SCRW 9    /* panel: digits of the score */
#define PNL_LVLCOL 71 /* panel: field of the level, first column */
#define PNL_LVLW 3    /* panel: field of the level, width */
#define PNL_LVLROW 6  /* panel: row of the level */
#define PNL_CNTCOL 67 /* panel: field of each counter, first column */
#define PNL_CNTW 11   /* panel: field of each counter, width */
#define PNL_PCSROW 9  /* panel: row of the pieces landed */
#define PNL_CLSROW 12 /* panel: row of the cells landed */
#define PNL_LINROW 15 /* panel: row of the rows cleared */
#define PRV_COL 68    /* preview: column of box column 0 */
#define PRV_ROW 19    /* preview: row of box row 0 */

void pilfrm(void); /* user: draw the frame around the board */
void pilpnl(void); /* user: draw the five values of the statistics panel */
void pilprv(void); /* user: draw pilusr's nxt in the preview */

/* ------------------------------------------------------------------ */
/* pilpau.cc -- the pause notice                                       */
/* ------------------------------------------------------------------ */

#define PAU_COL 3     /* notice: first column of its field, left of the frame */
#define PAU_WIDTH 38  /* notice: columns of its field (3..40); a longer text is cut */
#define PAU_ROW 10    /* notice: its row, between the game's name and the keys box */

void pilpsi(const char *text, int n); /* start-up: keep the notice's text, one line of it */
int pilpsn(void);  /* engine: show the notice; 1 if one was sent */
void pilpsx(void); /* engine: take the notice away, the cells as they were */

#endif /* PILSCR_H */
