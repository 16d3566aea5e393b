/*
 * pilvrs.h -- versus: callers play each other, two to six in a room.
 *
 * A room gathers callers from the menu's V choice, whatever way in they
 * use (they are all channels of this module), and starts a game for all
 * of them at once: when it is full, a while after its second player
 * came, or as soon as everyone in it has pressed Enter.  Everyone in a
 * room gets the same pieces, from a generator seeded for the room's
 * game; rows cleared two or more at once are sent as garbage rows into
 * an opponent's well; the pictures left of each well show the others'
 * wells; the last one in wins, and the room gathers again for the next
 * game.  Wins and games played are kept per player in the data file
 * TRENKO.VRS, with a table of the best players by wins.
 *
 * Everything here runs under the module lock.  The rooms and the
 * players' records are reached from every context: a landing in one
 * caller's game (engine context, the interceptor's drain call) adds rows
 * to another's record, the timer pass counts the rooms' clocks, and the
 * status routine (user context) draws.  A routine never draws on any
 * channel but the current one of its context; another player is only
 * ever told to look again, with STS_VERSUS, which the host delivers once
 * that player's output has drained -- so each screen stays paced by its
 * own caller's line.
 *
 * A single game is never touched: every hook in the engine, the timer,
 * the interceptor and the game's life tests the record's vs.room first.
 */
#ifndef PILVRS_H
#define PILVRS_H

#include <stdint.h>

#include "module/host/hostif.h"

struct pilrec;

/* ------------------------------------------------------------------ */
/* Rooms, seats and rules                                              */
/* ------------------------------------------------------------------ */

#define VS_SEATS 6       /* the most players a room holds */
#define VS_MINPLY 2      /* players a game needs */
#define VS_ATKMAX 8      /* attacks a player keeps waiting; more join the newest */
#define VS_ROWS 22       /* rows of a well (BRDROWS), for the rise */
#define VS_COLS 10       /* columns of a well (BRDCOLS) */
#define VS_UIDSZ 30      /* bytes of a user-id: at most 29 characters and NUL */
#define VS_LVLTOP 9      /* the highest level (LEVEL_MAX); past it the wells rise */
#define VS_GRBCLR 8      /* colour of garbage cells: grey, a colour no piece is dealt */
#define VS_OVERMS 3000   /* a finished game's wells stay this long before the room */
#define STS_VERSUS 241   /* the module's status that tells a player of the room to look again */

/* States of a room. */
#define VR_FREE 0        /* nobody in it */
#define VR_GATHER 1      /* callers gather; a countdown runs once two are in */
#define VR_PLAY 2        /* a game runs */
#define VR_OVER 3        /* the game has ended; the wells stay a moment, then the room gathers */

/* Bits of a seat's flags. */
#define ST_USED 0x01u    /* the seat has a player (here, or gone during a game) */
#define ST_HERE 0x02u    /* the player is in the room: chan is theirs */
#define ST_READY 0x04u   /* the player pressed Enter to start */
#define ST_PLAY 0x08u    /* the player plays (or played) the room's current game */
#define ST_OUT 0x10u     /* the player is out of the current game (or won it) */
#define ST_KEPT 0x20u    /* the current game is counted in the seat's wins and games */
#define ST_DIRTY 0x40u   /* the seat's wins and games are not in TRENKO.VRS yet */

/* Bits of a player's flags (pilvpl.flags). */
#define VF_START 0x001u  /* the room's game has started: the player's own game is to begin */
#define VF_OUT 0x002u    /* out of the game, or its winner: the well is frozen */
#define VF_SHOWN 0x004u  /* the out (or win) notice stands in the well */
#define VF_LOOK 0x008u   /* an STS_VERSUS is on its way to the player */
#define VF_QUIT 0x010u   /* the player pressed Q in the room: back to the menu */
#define VF_TOPPED 0x020u /* rising rows pushed cells out over the top */

/* Options of TRENKO.MCV and their defaults (a missing option takes it). */
#define OPN_VSROOMS 9    /* option: rooms in all */
#define OPN_VSSIZE 10    /* option: players a room holds, 2..6 */
#define OPN_VSWAIT 11    /* option: seconds from the second player to the start */
#define OPN_VSSEED 12    /* option: a fixed seed for every room's pieces, for tests; empty = none */
#define OPN_VSSTALL 13   /* option: seconds without a key or a drain before a player is out */
#define OPN_VSLEVEL 14   /* option: seconds per level of a versus game */
#define VS_ROOMSDEF 512L /* rooms in all when the option is left out */
#define VS_ROOMSMAX 4096L /* the most rooms an operator may ask for */
#define VS_WAITDEF 15L   /* seconds to the start when the option is left out */
#define VS_WAITMAX 600L  /* the longest wait */
#define VS_STALDEF 20L   /* stall limit when the option is left out */
#define VS_STALMIN 2L    /* the shortest stall limit */
#define VS_STALMAX 600L  /* the longest stall limit */
#define VS_LVLDEF 30L    /* seconds per level when the option is left out */
#define VS_LVLMIN 5L     /* the shortest level */
#define VS_LVLMAX 3600L  /* the longest level */
#define VS_SEEDMAX 2147483647L /* the largest fixed seed */

/* Messages of TRENKO.MCV. */
#define MSG_VSROOM 50    /* the room screen, and the prompt of sub-state 50; arg: room number */
#define MSG_VSSEAT 51    /* a seat's line: seat number, user-id, the ready text */
#define MSG_VSREADY 52   /* the ready text of a seat's line: plain text */
#define MSG_VSCOUNT 53   /* the countdown line; arg: seconds */
#define MSG_VSALONE 54   /* the countdown line while one waits alone */
#define MSG_VSRHEAD 55   /* heading of the last game's places */
#define MSG_VSRLINE 56   /* a place of the last game: place, user-id */
#define MSG_VSRWIN 57    /* the winner's place line: place, user-id */
#define MSG_VSINT1 58    /* intro step 1 of a versus game: left of the well */
#define MSG_VSPANEL 59   /* intro step 2 of a versus game: the panel's labels */
#define MSG_VSINT4 60    /* intro step 4 of a versus game */
#define MSG_VSOUT 61     /* in the well of a player who is out; arg: place */
#define MSG_VSWIN 62     /* in the well of the winner */
#define MSG_VSFULL 63    /* error: every room is taken */
#define MSG_VSTHEAD 64   /* heading of the versus table (menu choice W) */
#define MSG_VSTLINE 65   /* a line of it: position, user-id, wins, games */
#define MSG_VSTMINE 66   /* the caller's own results: wins, games */
#define MSG_VSTNONE 67   /* nobody has played versus yet */
#define MSG_VSTAG 68     /* the tag of an opponent who is out, beside their name: 3 characters */

#define SUB_ROOM 50      /* sub-state: in a room, between games */

/* ------------------------------------------------------------------ */
/* The screen: the opponents' pictures left of the well               */
/* ------------------------------------------------------------------ */

#define VS_SLOTS (VS_SEATS - 1) /* pictures: every opponent a room can hold */
#define VS_SLTCOLS 3     /* pictures side by side */
#define VS_SLTW 13       /* columns of a picture's slot: its name line */
#define VS_SLTH 12       /* rows of a slot: the name line and the picture */
#define VS_SLTX 1        /* column of the first slot */
#define VS_SLTY 1        /* row of the first slot's name line */
#define VS_PICDX 1       /* a picture starts this far right of its slot */
#define VS_PICH 11       /* rows of a picture: two board rows in each */
#define VS_PICCELLS (VS_PICH * VS_COLS) /* character cells of a picture */
#define VS_NAMEW 8       /* characters of a user-id a name line shows */
#define VS_TAGW 3        /* characters of the out tag */
#define VS_PICFG 7       /* the pictures' colour, on black */
#define VS_NAMFG 14      /* the name lines' colour, on black */

/* A picture cell: bit 0 the upper board cell, bit 1 the lower. */
#define PC_UPPER 1u      /* the upper half is filled */
#define PC_LOWER 2u      /* the lower half is filled */
#define PC_UNKNOWN 0xFFu /* nothing known of what the screen shows there */

/* A slot's name line as shown. */
#define SL_DRAWN 0x01u   /* the line is drawn */
#define SL_TARGET 0x02u  /* the mark of the next target */
#define SL_OUT 0x04u     /* the out tag */

/* The room screen's lines. */
#define VS_SEATROW 6     /* row of the first seat's line */
#define VS_CNTROW 13     /* row of the countdown */
#define VS_RESROW 15     /* row of the last game's places: the heading */
#define VS_NOTSHOWN -2   /* a countdown or member list not drawn yet */

/* ------------------------------------------------------------------ */
/* Records                                                             */
/* ------------------------------------------------------------------ */

/* An attack waiting for a player. */
struct pilvat {
    int8_t rows;     /* rows of it still waiting */
    int8_t hole;     /* the column every one of its rows has its hole in */
    int8_t from;     /* seat of the player who sent it; -1 = the room itself */
    int8_t rsvd;     /* zero */
};

/*
 * A caller's side of versus, in their pilrec.  room is 0 for a caller in
 * no room, which is every single game; everything else is meaningful
 * only while room is set.
 */
struct pilvpl {
    int32_t room;                        /* index of the room + 1; 0 = in no room */
    int32_t seat;                        /* the seat in the room */
    int32_t game;                        /* the room's game number the caller plays or played */
    uint32_t flags;                      /* VF_* bits */
    uint32_t gen;                        /* this caller's copy of the game's piece generator */
    int32_t idle;                        /* timer passes since the last key or drain, in a game */
    int32_t clr;                         /* rows cleared by the landing in progress */
    int32_t rise;                        /* rows of the rise in progress */
    int32_t hole;                        /* hole column of the last attack received */
    int32_t tgt;                         /* seat the next attack goes to */
    int32_t place;                       /* 1 .. once out or won; 0 while in */
    int32_t natk;                        /* attacks waiting */
    struct pilvat atk[VS_ATKMAX];        /* attacks waiting, oldest first */
    int8_t rhol[VS_ROWS];                /* during a rise: each rising row's hole, top first */
    int32_t mver;                        /* the room's member list as the room screen shows it */
    int32_t secs;                        /* the countdown as the room screen shows it */
    int32_t rver;                        /* the room's places as the room screen shows them */
    uint8_t pic[VS_SLOTS][VS_PICCELLS];  /* the opponents' pictures as shown, PC_* */
    uint8_t slt[VS_SLOTS];               /* each slot's name line as shown, SL_* */
};

/* A seat of a room. */
struct pilvst {
    int32_t chan;         /* the channel of the player in it; -1 once gone */
    uint32_t flags;       /* ST_* bits */
    int32_t place;        /* place in the current or last game; 0 while in */
    char uid[VS_UIDSZ];   /* the player's user-id, kept after they have gone */
    int32_t wins;         /* the player's versus wins, the file's and this room's */
    int32_t games;        /* ... and games played to their end */
    int32_t fwins;        /* the wins the file held when last read or written */
    int32_t fgames;       /* ... and the games */
};

/* A place of a room's last game, for the room screen. */
struct pilvpr {
    int32_t place;        /* 1 = the winner; 0 = no entry */
    char uid[VS_UIDSZ];   /* who */
};

/* A room.  The table of rooms is made at start-up, VSROOMS of them. */
struct pilvrm {
    int32_t state;                  /* VR_* */
    int32_t nseat;                  /* seats used: 0 .. size */
    int32_t count;                  /* timer passes left until the start (or, over, the room); -1 none */
    int32_t secs;                   /* seconds of the countdown as the players were told */
    int32_t mver;                   /* changes with every change of the seats */
    int32_t rver;                   /* changes with every new set of places */
    int32_t games;                  /* games started in the room */
    int32_t passes;                 /* timer passes since the game started */
    int32_t level;                  /* the game's level */
    int32_t alive;                  /* players still in the game */
    uint32_t seed;                  /* the piece generator's seed of the running game */
    uint32_t hgen;                  /* the generator of garbage holes */
    struct pilvst seat[VS_SEATS];   /* the seats */
    struct pilvpr res[VS_SEATS];    /* the last game's places, best first */
};

/* ------------------------------------------------------------------ */
/* pilvrm.cc -- rooms: joining, starting, leaving, the end            */
/* ------------------------------------------------------------------ */

extern struct pilvrm *vsrms;  /* the rooms; made by pilvin at start-up */
extern int vsnrm;             /* rooms in the table, option 9; written by pilvin */
extern int vssiz;             /* players a room holds, option 10; written by pilvin */
extern int vswtp;             /* timer passes from the second player to the start; written by pilvin */
extern int vsstp;             /* timer passes of a stall; written by pilvin */
extern int vslvp;             /* timer passes per level; written by pilvin */
extern uint32_t vssed;        /* the fixed seed, option 12; 0 = none; written by pilvin */
extern int vsbsy;             /* rooms not free; written by the room routines */

void pilvin(void);            /* start-up: the options, the rooms, the results file */
void pilvjn(void);            /* menu choice V: the caller into a room */
struct pilvrm *pilvrr(const struct pilrec *rec); /* the caller's room, or NULL */
void pilvlk(struct pilvrm *rm, int seat); /* tell a seat's player to look again */
void pilvla(struct pilvrm *rm, int except); /* tell every player here but one to look again */
void pilvgo(struct pilvrm *rm);   /* start the room's game */
void pilvot(struct pilvrm *rm, int seat); /* a player is out of the game */
void pilvlv(void);            /* user: the current caller leaves their room */
void pilvfn(struct pilvrm *rm); /* user: a finished game's results kept, the room gathers */
void pilvrt(void);            /* timer: every room's clock, one pass */
int pilvid(struct pilrec *rec, int chan); /* timer: 1 if a stalled player was put out */
int pilvki(int chan, int c);  /* the room's key interceptor */

/* ------------------------------------------------------------------ */
/* pilvgm.cc -- a player's versus game                                 */
/* ------------------------------------------------------------------ */

int32_t pilvrn(int32_t lo, int32_t hi); /* user: the next number of pilusr's generator */
void pilvbg(void);            /* user: pilusr's game of the room begins */
int pilvtp(void);             /* user: 1 if pilusr is out at a spawn */
void pilvss(void);            /* user: STS_VERSUS, the room's news for pilusr */
int pilvky(int c);            /* engine: 1 if a versus rule used up the key */
void pilvqt(void);            /* user: a finished game, back to the room screen */
void pilvlr(void);            /* user: from the room screen back to the menu */

/* ------------------------------------------------------------------ */
/* pilvgb.cc -- garbage                                                */
/* ------------------------------------------------------------------ */

struct pilvgt {
    int32_t cleared;  /* rows cleared at once */
    int32_t sent;     /* rows they send */
};

extern const struct pilvgt vsgtab[]; /* the garbage table */
extern const int vsgtn;              /* its rows */

int pilvgs(int cleared);      /* rows a clear of that many rows sends */
int pilvwt(const struct pilrec *rec); /* rows waiting for the player */
void pilvad(struct pilrec *rec, struct pilvrm *rm, int rows, int from); /* rows sent to a player */
int pilvcn(struct pilrec *rec, int rows); /* rows cancelled; returns how many */
int pilvnt(const struct pilrec *rec); /* the seat the next attack goes to, or -1 */
void pilvps(struct pilvrm *rm, int seat); /* an out player's waiting rows passed on */
int pilvln(void);             /* engine: the landing's rows sent; 1 if a rise begins */
int pilvrs(void);             /* engine: one step of the rise; 1 while it goes on */

/* ------------------------------------------------------------------ */
/* pilvpc.cc -- the opponents' pictures                                */
/* ------------------------------------------------------------------ */

void pilvpf(void);            /* user: forget what pilusr's pictures show */
void pilvpd(void);            /* user: bring pilusr's pictures up to date */

/* ------------------------------------------------------------------ */
/* pilvsc.cc -- the room screen                                        */
/* ------------------------------------------------------------------ */

void pilvsh(void);            /* user: the room screen, whole */
void pilvsu(void);            /* user: the room screen's lines that changed */

/* ------------------------------------------------------------------ */
/* pilvrc.cc -- results: wins and games per player                     */
/* ------------------------------------------------------------------ */

#define VR_FILE "TRENKO.VRS"  /* the results data file */
#define VR_RECSZ 512          /* bytes of every record of it */
#define VR_TOPKEY "#TOP"      /* key of the table of the best: no user-id begins with '#' */
#define VR_TOPCNT 10          /* players in that table */
#define VR_TXVSZ (2 * VR_RECSZ + 1) /* bytes of the table's text variable: hex digits, NUL */
#define VR_TXVREC "TRENKO_VSREC"    /* the table of the best as hex, for the host */
#define VR_TXVRMS "TRENKO_VSROOMS"  /* the rooms gathering and playing, for the host */

/* A player's record: wins and games, keyed by user-id. */
struct pilvrp {
    char uid[VS_UIDSZ];   /* 0: the user-id and its NUL: key 0 */
    char rsvd0[2];        /* 30: zero */
    int32_t wins;         /* 32: games won */
    int32_t games;        /* 36: games played to their end */
    uint16_t date;        /* 40: packed date of the last game */
    uint16_t time;        /* 42: packed time of the last game */
    char rsvd[VR_RECSZ - 44]; /* 44: zero */
};

/* One entry of the table of the best. */
struct pilvte {
    char uid[VS_UIDSZ];   /* 0: user-id; empty = no entry */
    char rsvd0[2];        /* 30: zero */
    int32_t wins;         /* 32: games won */
    int32_t games;        /* 36: games played */
};

/* The table of the best: the record keyed VR_TOPKEY. */
struct pilvtp {
    char key[8];                    /* 0: "#TOP" and zeros: key 0 */
    struct pilvte top[VR_TOPCNT];   /* 8: the best by wins, then by fewer games */
    char rsvd[VR_RECSZ - 8 - VR_TOPCNT * 40]; /* 408: zero */
};

extern DFAFILE *vrfile;       /* TRENKO.VRS, or NULL; written by pilvin and pilfin */
extern struct pilvtp *vrtop;  /* the table of the best; written by pilvro, pilvrk, pilvwr, pilvtr */

void pilvro(void);            /* start-up: open TRENKO.VRS, load the table */
void pilvrg(struct pilvst *st); /* user: a joining player's wins and games from the file */
void pilvrk(struct pilvst *st); /* one finished game of a seat's player counted, in memory */
void pilvwr(struct pilvst *st); /* user: a leaving player's counts written to the file */
void pilvsv(void);            /* user, shutdown: every seat's counts not yet written */
void pilvrl(void);            /* menu choice W: the table and the caller's own line */
const char *pilvrx(void);     /* the text variable TRENKO_VSREC */
const char *pilvrv(void);     /* the text variable TRENKO_VSROOMS */

#endif /* PILVRS_H */
