/*
 * pilcel.cc -- drawing board cells with as few escape bytes as possible.
 *
 * The record remembers where the terminal's cursor was left (lstcol,
 * lstrow: the board cell last drawn; the cursor stands just right of it)
 * and the colour pair last set (lstfg, lstbg).  From these a cell is
 * reached with no move at all (the next cell on the row), a cursor-forward
 * (a jump right on the row) or an absolute position (anything else), and
 * a colour escape goes out only when the pair changes.
 *
 * Engine family: pileng/pilech; each escape is built byte by byte in the
 * one escape buffer below and sent with chious -- no formatting routine,
 * no allocation.  User family: pilusr/usrnum; escapes are formatted with
 * spr or pilfmt and sent with btuxmt.  Each drawn cell goes pilmov, then
 * pilsgr, then one two-character cell text.
 */
#include "screen/pilscr.h"

#include <string.h>

#include "engine/pilrec.h"
#include "support/pilsup.h"

#define ESC 0x1B         /* the escape byte */
#define ESCNUM 99        /* largest number an escape carries: two digits */
#define DECIMAL 10       /* base of the numbers in escapes */
#define SGR_FG 30        /* colour escape: foreground 30 + hue */
#define SGR_BG 40        /* colour escape: background 40 + colour */
#define SGR_BOLD 1       /* colour escape: reset, then bold */
#define SGR_NORMAL 0     /* colour escape: reset, then normal */
#define TRK_LOST -1      /* lstcol/lstrow once the cursor is forgotten */

static char escbuf[ESCSIZ]; /* the escape being built; written by the engine escape routines */
static int escpos;          /* next byte of escbuf; written by the engine escape routines */

/* Start an escape: ESC [ at the start of the buffer. */
static void pilebg(void)
{
    escpos = 0;
    escbuf[escpos++] = ESC;
    escbuf[escpos++] = '[';
}

/* Append n in decimal, one digit up to 9, else two; kept to 0..ESCNUM. */
static void pilenm(int n)
{
    if (n < 0)
        n = 0;
    if (n > ESCNUM)
        n = ESCNUM;
    if (n >= DECIMAL)
        escbuf[escpos++] = (char)('0' + n / DECIMAL);
    escbuf[escpos++] = (char)('0' + n % DECIMAL);
}

/* Append one byte. */
static void pileby(char c)
{
    escbuf[escpos++] = c;
}

/* End the escape with NUL and send it on the engine-side channel. */
static void pilesn(void)
{
    escbuf[escpos] = '\0';
    chious(pilech, escbuf);
}

/* Forget the tracked cursor, so the next cell gets an absolute move. */
void pilfrg(void)
{
    pileng->lstcol = TRK_LOST;
    pileng->lstrow = TRK_LOST;
}

/* Send ESC [ n C: cursor forward n columns. */
void pilcuf(int n)
{
    pilebg();
    pilenm(n);
    pileby('C');
    pilesn();
}

/* Send ESC [ y ; x H: cursor to screen column x, row y. */
void pilcup(int x, int y)
{
    pilebg();
    pilenm(y);
    pileby(';');
    pilenm(x);
    pileby('H');
    pilesn();
}

/*
 * Put the cursor on board cell (c, r) and track it as the cell drawn:
 * nothing when it is the next cell on the tracked row, a cursor-forward
 * for a jump right on that row, else an absolute position.
 */
void pilmov(int c, int r)
{
    struct pilrec *rec = pileng;
    if (r != rec->lstrow || c <= rec->lstcol)
        pilcup(SCR_CELLW * c + SCR_BRDCOL, r + SCR_BRDROW);
    else if (c != rec->lstcol + 1)
        pilcuf(SCR_CELLW * (c - rec->lstcol) - SCR_CELLW);
    rec->lstcol = c;
    rec->lstrow = r;
}

/* Send ESC [ a ; 3h ; 4b m for foreground f, background b, unless colour
   is off or (f, b) is the pair last sent; tracks the pair it sends. */
void pilsgr(int f, int b)
{
    struct pilrec *rec = pileng;
    if ((rec->opts & OPT_COLOR) == 0)
        return;
    if (f == rec->lstfg && b == rec->lstbg)
        return;
    rec->lstfg = f;
    rec->lstbg = b;
    pilebg();
    pilenm(f >= CLR_HUES ? SGR_BOLD : SGR_NORMAL);
    pileby(';');
    pilenm(SGR_FG + (f & (CLR_HUES - 1)));
    pileby(';');
    pilenm(SGR_BG + (b & (CLR_HUES - 1)));
    pileby('m');
    pilesn();
}

/* Park the cursor above the board's first column; the tracked cell stays. */
void pilprk(void)
{
    pilcup(SCR_PRKCOL, SCR_PRKROW);
}

/* User context: send the cursor position (x, y), then text, to usrnum. */
void pilatc(int x, int y, const char *text)
{
    btuxmt(usrnum, spr("\x1b[%d;%dH", y, x));
    btuxmt(usrnum, text);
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

/* User context: return the colour escape for (f, b) as text, or the
   empty text when colour is off or the pair is the one last sent; the
   caller sends it.  Tracks the pair it returns. */
const char *pilclx(int f, int b)
{
    struct pilrec *rec = pilusr;
    if ((rec->opts & OPT_COLOR) == 0)
        return "";
    if (f == rec->lstfg && b == rec->lstbg)
        return "";
    rec->lstfg = f;
    rec->lstbg = b;
    return pilfmt("\x1b[%d;%d;%dm", f >= CLR_HUES ? SGR_BOLD : SGR_NORMAL,
                  SGR_FG + (f & (CLR_HUES - 1)), SGR_BG + (b & (CLR_HUES - 1)));
}
