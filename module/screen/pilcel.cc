/*
 * pilcel.cc -- drawing board cells with as few escape bytes as possible.
 *
 * The record remembers where the terminal's cursor stands (lstcol,
 * lstrow: a screen column and row, -1 when not known) and the colours
 * last set (lstfg, lstbg).  From a known position the next cell is
 * reached with the cheapest move, counted in bytes: nothing (already
 * there), the absolute position, or a vertical step (cursor up, cursor
 * down or line feeds) together with a horizontal one (cursor forward,
 * cursor back, backspaces or a carriage return), each escape's count left
 * out when it is 1.  A tie goes to the absolute position, and so does
 * every move from an unknown position.  No move can scroll or wrap: line
 * feeds only ever end on a screen row, and a text that reaches the last
 * column leaves the position unknown.
 *
 * A colour escape goes out only when the colours change, and then says
 * only what changes: the hue (3h), the background (4b), bold on (1) or
 * off (22) -- or, when that is shorter, a reset (0) and everything after
 * it.  From colours that are not known only the reset form is sent, which
 * is right whatever the terminal had set.
 *
 * The cursor stays where the last text left it, between one action and
 * the next as well, for as long as nothing else writes to the caller.
 * The module's own other texts forget it where they are sent; the host
 * says how many bytes it has written of its own accord (btuown), and
 * every routine here looks at that count before it relies on the cursor
 * or the colours: when it has moved, both are forgotten.
 *
 * Engine family: pileng/pilech; each escape is built byte by byte in the
 * one escape buffer below and sent with chious -- no formatting routine,
 * no allocation.  User family: pilusr/usrnum; the same builders write
 * into a buffer of the caller's, sent with btuxmt.  Each drawn cell goes
 * pilmov, then pilsgr, then one two-character cell text (pilbat.cc sends
 * the cells of one step in their cheapest order).
 */
#include "module/screen/pilscr.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/support/pilsup.h"

#define ESC 0x1B         /* the escape byte */
#define BS 0x08          /* backspace: one column left, never past the first */
#define CR '\r'          /* carriage return: to the first column */
#define LF '\n'          /* line feed: one row down, same column */
#define CSILEN 3         /* ESC [ and the final byte of an escape */
#define ESCNUM 99        /* largest number an escape carries: two digits */
#define DECIMAL 10       /* base of the numbers in escapes */
#define SGR_FG 30        /* colour escape: foreground 30 + hue */
#define SGR_BG 40        /* colour escape: background 40 + colour */
#define SGR_RESET 0      /* colour escape: every attribute off, the terminal's own colours */
#define SGR_BOLD 1       /* colour escape: bold on */
#define SGR_NOBOLD 22    /* colour escape: bold off */
#define SGR_MAXPRM 4     /* parameters of the longest colour escape: 0;1;3h;4b */

static char escbuf[ESCSIZ]; /* the escape being built; written by the engine escape routines */

/* Append ESC [ at p; return the end. */
static char *pilcsi(char *p)
{
    *p++ = ESC;
    *p++ = '[';
    return p;
}

/* Append n in decimal at p, one digit up to 9, else two; kept to 0..ESCNUM. */
static char *pilenm(char *p, int n)
{
    if (n < 0)
        n = 0;
    if (n > ESCNUM)
        n = ESCNUM;
    if (n >= DECIMAL)
        *p++ = (char)('0' + n / DECIMAL);
    *p++ = (char)('0' + n % DECIMAL);
    return p;
}

/* Bytes of n in an escape. */
static int pildig(int n)
{
    return n >= DECIMAL ? 2 : 1;
}

/* Bytes of a relative move of n > 0 along one axis: ESC [ n f, the count
   left out when it is 1. */
static int pilrlc(int n)
{
    return n == 1 ? CSILEN : CSILEN + pildig(n);
}

/* Append the relative move ESC [ n f (the count left out when 1), or n
   copies of the one-byte move one, when one is not 0. */
static char *pilrel(char *p, int n, char f, char one)
{
    if (one != 0) {
        while (n-- > 0)
            *p++ = one;
        return p;
    }
    p = pilcsi(p);
    if (n != 1)
        p = pilenm(p, n);
    *p++ = f;
    return p;
}

/* Return 1 if (x, y) is a position the cursor can be known to stand at. */
static int pilknw(int x, int y)
{
    return x >= 1 && x <= SCR_COLS && y >= 1 && y <= SCR_ROWS;
}

/*
 * The cheapest move from (x0, y0) to (x1, y1), screen columns and rows
 * counted from 1; (x0, y0) off the screen means the cursor's place is not
 * known.  Write it NUL-terminated into buf (at least ESCSIZ bytes) unless
 * buf is NULL, and return its length in bytes, 0 when the cursor is
 * already there.
 */
static int pilmvw(char *buf, int x0, int y0, int x1, int y1)
{
    char *p = buf;
    int cost = x1 == 1 && y1 == 1 ? CSILEN : CSILEN + 1 + pildig(y1) + pildig(x1);
    if (pilknw(x0, y0)) {
        int dx = x1 - x0, dy = y1 - y0;
        int vn = dy < 0 ? -dy : dy, hn = dx < 0 ? -dx : dx; /* counts of the two steps */
        int vc = 0, hc = 0;      /* bytes of the vertical and horizontal step */
        char vf = 0, hf = 0;     /* their final bytes, 0 = no step */
        char vo = 0, ho = 0;     /* their one-byte form when it is cheaper, else 0 */
        if (dy < 0) {
            vc = pilrlc(vn), vf = 'A';
        } else if (dy > 0) {
            vc = pilrlc(vn), vf = 'B';
            if (vn < vc && y1 <= SCR_ROWS)
                vc = vn, vo = LF;
        }
        if (dx > 0) {
            hc = pilrlc(hn), hf = 'C';
        } else if (dx < 0) {
            hc = pilrlc(hn), hf = 'D';
            if (x1 == 1)
                hc = hn = 1, ho = CR;
            else if (hn < hc)
                hc = hn, ho = BS;
        }
        if (vc + hc < cost) {
            if (buf == NULL)
                return vc + hc;
            if (vf != 0)
                p = pilrel(p, vn, vf, vo);
            if (hf != 0)
                p = pilrel(p, hn, hf, ho);
            *p = '\0';
            return (int)(p - buf);
        }
    }
    if (buf == NULL)
        return cost;
    p = pilcsi(p);
    if (x1 != 1 || y1 != 1) {
        p = pilenm(p, y1);
        *p++ = ';';
        p = pilenm(p, x1);
    }
    *p++ = 'H';
    *p = '\0';
    return (int)(p - buf);
}

/* Return the bytes of the cheapest move from (x0, y0) to (x1, y1); a
   position off the screen as (x0, y0) stands for one not known. */
int pilmvc(int x0, int y0, int x1, int y1)
{
    return pilmvw(NULL, x0, y0, x1, y1);
}

/* Track the cursor at (x, y) after a text of n columns written there:
   unknown once the text has reached the last column (the terminal may
   be about to wrap). */
static void piltrk(struct pilrec *rec, int x, int y, int n)
{
    if (x + n > SCR_COLS) {
        rec->lstcol = TRK_LOST;
        rec->lstrow = TRK_LOST;
    } else {
        rec->lstcol = x + n;
        rec->lstrow = y;
    }
}

/*
 * Forget rec's cursor and colours when the host has written to chan of
 * its own accord since the last look (btuown's count has moved): its text
 * went wherever the cursor stood and may have set attributes.
 */
void pilhck(struct pilrec *rec, int chan)
{
    uint32_t n = btuown(chan);
    if (n == rec->ownseen)
        return;
    rec->ownseen = n;
    rec->lstcol = rec->lstrow = TRK_LOST;
    rec->lstfg = rec->lstbg = TRK_LOST;
}

/* Track a carriage return: the first column of a known row, else lost. */
static void piltcr(struct pilrec *rec)
{
    if (pilknw(rec->lstcol, rec->lstrow))
        rec->lstcol = 1;
    else
        rec->lstcol = rec->lstrow = TRK_LOST;
}

/* Forget the tracked cursor, so the next cell gets an absolute move. */
void pilfrg(void)
{
    pileng->lstcol = TRK_LOST;
    pileng->lstrow = TRK_LOST;
}

/*
 * Put the cursor on board cell (c, r) with the cheapest move from where
 * it is tracked, and track it where the cell's two characters will leave
 * it: the caller sends them next.
 */
void pilmov(int c, int r)
{
    struct pilrec *rec = pileng;
    int x = SCR_CELLW * c + SCR_BRDCOL, y = r + SCR_BRDROW;
    pilhck(rec, pilech);
    if (pilmvw(escbuf, rec->lstcol, rec->lstrow, x, y) > 0)
        chious(pilech, escbuf);
    piltrk(rec, x, y, SCR_CELLW);
}

/* Return 1 if (f, b) are tracked colours (the terminal's own after a
   reset among them), 0 if the colours are not known. */
static int pilclk(int f, int b)
{
    return f != TRK_LOST && b != TRK_LOST;
}

/* Append the parameters n[0..k-1] as a colour escape at p; return the end. */
static char *pilsgp(char *p, const int *n, int k)
{
    p = pilcsi(p);
    for (int i = 0; i < k; i++) {
        if (i > 0)
            *p++ = ';';
        p = pilenm(p, n[i]);
    }
    *p++ = 'm';
    return p;
}

/* Bytes of a colour escape with the parameters n[0..k-1]. */
static int pilsgl(const int *n, int k)
{
    int len = CSILEN + k - 1;
    for (int i = 0; i < k; i++)
        len += pildig(n[i]);
    return len;
}

/*
 * The shortest colour escape that takes the terminal from foreground f0
 * on background b0 (the colours tracked) to foreground f (0..15, bright
 * ones bold; below 0: any, for a blank, whose foreground does not show)
 * on background b (0..7).  Write it NUL-terminated into buf (at least
 * ESCSIZ bytes) unless buf is NULL, put the foreground it leaves in *nf,
 * and return its length, 0 when nothing changes.
 *
 * From known colours it names only what changes: bold on or off, the hue,
 * the background.  The reset form -- 0, then bold, hue and background --
 * is taken when it is shorter (bold off with both colours changing), and
 * always from colours that are not known, since a reset is right whatever
 * the terminal had: a reset also turns bold off, so a bright colour after
 * it says bold again.  A blank after a reset keeps the terminal's own
 * foreground, CLR_PLAIN.
 */
static int pilsgc(char *buf, int f0, int b0, int f, int b, int *nf)
{
    int chg[SGR_MAXPRM], rst[SGR_MAXPRM]; /* the parameters of the two forms */
    int nc = 0, nr = 0;
    int bold = f >= CLR_HUES, known = pilclk(f0, b0);
    if (known) {
        if (f >= 0 && bold != (f0 >= CLR_HUES))
            chg[nc++] = bold ? SGR_BOLD : SGR_NOBOLD;
        if (f >= 0 && (f0 < 0 || (f & (CLR_HUES - 1)) != (f0 & (CLR_HUES - 1))))
            chg[nc++] = SGR_FG + (f & (CLR_HUES - 1));
        if (b != b0)
            chg[nc++] = SGR_BG + (b & (CLR_HUES - 1));
        if (nc == 0) {
            *nf = f0;
            if (buf != NULL)
                buf[0] = '\0';
            return 0;
        }
    }
    rst[nr++] = SGR_RESET;
    if (bold)
        rst[nr++] = SGR_BOLD;
    if (f >= 0)
        rst[nr++] = SGR_FG + (f & (CLR_HUES - 1));
    rst[nr++] = SGR_BG + (b & (CLR_HUES - 1));
    const int *n = rst;
    int k = nr;
    *nf = f >= 0 ? f : CLR_PLAIN;
    if (known && pilsgl(chg, nc) < pilsgl(rst, nr)) {
        n = chg, k = nc;
        *nf = f >= 0 ? f : f0;
    }
    if (buf != NULL)
        *pilsgp(buf, n, k) = '\0';
    return pilsgl(n, k);
}

/* Return the bytes of the shortest colour escape from (f0, b0) to (f, b),
   as pilsgc, and put the foreground it leaves in *nf. */
int pilsgn(int f0, int b0, int f, int b, int *nf)
{
    return pilsgc(NULL, f0, b0, f, b, nf);
}

/* Write into buf the colour escape that takes rec's terminal to (f, b),
   as pilsgc, and track the colours it leaves; return its length. */
static int pilsgw(char *buf, struct pilrec *rec, int f, int b)
{
    int nf, len = pilsgc(buf, rec->lstfg, rec->lstbg, f, b, &nf);
    rec->lstfg = nf;
    rec->lstbg = b;
    return len;
}

/* Send the colour escape for foreground f (below 0: any), background b,
   unless colour is off or nothing changes; tracks the colours it sets. */
void pilsgr(int f, int b)
{
    struct pilrec *rec = pileng;
    if ((rec->opts & OPT_COLOR) == 0)
        return;
    pilhck(rec, pilech);
    if (pilsgw(escbuf, rec, f, b) > 0)
        chious(pilech, escbuf);
}

/*
 * Park the cursor: a carriage return, to the first column of its row,
 * the one byte that changes nothing on the screen.  A drain step that
 * draws nothing sends it, so that the drain call that takes the next
 * step comes; everywhere else the cursor stays where the last cell left
 * it.
 */
void pilprk(void)
{
    pilhck(pileng, pilech);
    chious(pilech, "\r");
    piltcr(pileng);
}

/*
 * Engine context: send the cheapest move to screen position (x, y), then
 * attr (an attribute escape, which takes no column; may be empty), then
 * text (one column a byte), to pilech, and track where the text leaves
 * the cursor.
 */
void pileat(int x, int y, const char *attr, const char *text)
{
    struct pilrec *rec = pileng;
    pilhck(rec, pilech);
    if (pilmvw(escbuf, rec->lstcol, rec->lstrow, x, y) > 0)
        chious(pilech, escbuf);
    if (attr[0] != '\0')
        chious(pilech, attr);
    chious(pilech, text);
    piltrk(rec, x, y, (int)strlen(text));
}

/* User context: forget the tracked cursor, so the next text is positioned
   absolutely. */
void pilufg(void)
{
    pilusr->lstcol = TRK_LOST;
    pilusr->lstrow = TRK_LOST;
}

/* User context: send the cheapest move to (x, y), then text (one column
   a byte), to usrnum. */
void pilatc(int x, int y, const char *text)
{
    struct pilrec *rec = pilusr;
    char mov[ESCSIZ];
    pilhck(rec, usrnum);
    if (pilmvw(mov, rec->lstcol, rec->lstrow, x, y) > 0)
        btuxmt(usrnum, mov);
    btuxmt(usrnum, text);
    piltrk(rec, x, y, (int)strlen(text));
}

/* User context: text centred in the field of width w that starts at
   column x of row y; a text wider than the field starts at x. */
void pilctr(int x, int y, int w, const char *text)
{
    int pad = w - (int)strlen(text);
    if (pad < 0)
        pad = 0;
    pilatc(x + pad / 2, y, text);
}

/* User context: return the colour escape for foreground f (below 0:
   any), background b as text, or the empty text when colour is off or
   nothing changes; the caller sends it.  Tracks the colours it returns. */
const char *pilclx(int f, int b)
{
    struct pilrec *rec = pilusr;
    char sgr[ESCSIZ];
    if ((rec->opts & OPT_COLOR) == 0)
        return "";
    pilhck(rec, usrnum);
    if (pilsgw(sgr, rec, f, b) == 0)
        return "";
    return pilfmt("%s", sgr);
}
