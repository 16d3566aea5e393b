/*
 * pilbat.cc -- the cells of one step of the game, sent in the order that
 * costs the fewest bytes.
 *
 * A move, a turn, a drop, a piece's entry or one row of a collapse or a
 * repaint changes a handful of board cells.  Drawn between pilbgn and
 * pilfls, they wait in the batch below and go out together: each is
 * reached with the cheapest move from where the one before left the
 * cursor (pilcel.cc), so the order matters -- the cursor often stands at
 * one of them already, or nearer a later row than the first, and cells
 * of one colour sent together need one colour escape.  Outside a batch a
 * cell is sent at once.
 *
 * Engine family only: the batch is module-wide, like the escape buffer,
 * and used one piece of engine work at a time (pileng, pilech).
 */
#include "module/screen/pilscr.h"

#include <string.h>

#include "module/engine/pilrec.h"

/* A cell waiting in the batch. */
struct pilbat {
    int c, r;         /* its board column and row */
    int fg;           /* its foreground, below 0 for any; always on black */
    const char *text; /* its two characters, a text that stays */
};

static struct pilbat batcel[BATMAX]; /* the batch, in the order drawn; written by pildrw, pilsnb */
static int batlen;                    /* cells in the batch */
static int batdep;                    /* batches open (pilbgn not yet matched by pilfls) */

/* Send board cell (c, r) now: the cheapest move to it, its colour
   (foreground f, below 0: any, on black), then its two characters. */
static void pilcls(int c, int r, int f, const char *text)
{
    pilmov(c, r);
    pilsgr(f, CLR_BLACK);
    chious(pilech, text);
}

/* Where the cursor stands and which colours are set, as the batch's
   order is weighed. */
struct piltrm {
    int x, y;   /* the cursor's screen column and row; off the screen: not known */
    int fg, bg; /* the colours set, as in lstfg and lstbg */
};

/* Return the bytes batch cell k costs from terminal state t before its
   characters -- the move to it and its colour escape -- and bring t to
   the state its characters leave. */
static int pilbcc(struct piltrm *t, int k, int color)
{
    const struct pilbat *cel = &batcel[k];
    int x = SCR_CELLW * cel->c + SCR_BRDCOL, y = cel->r + SCR_BRDROW;
    int nf, cost = pilmvc(t->x, t->y, x, y);
    if (color) {
        cost += pilsgn(t->fg, t->bg, cel->fg, CLR_BLACK, &nf);
        t->fg = nf;
        t->bg = CLR_BLACK;
    }
    t->x = x + SCR_CELLW;
    t->y = y;
    return cost;
}

/* Return the bytes of sending the batch in order ord[0..batlen-1] from
   terminal state t, the characters left out. */
static int pilbco(struct piltrm t, const int *ord, int color)
{
    int cost = 0;
    for (int i = 0; i < batlen; i++)
        cost += pilbcc(&t, ord[i], color);
    return cost;
}

/* Put into ord the greedy order from t: each time the cell cheapest to
   reach next, of two as dear the one drawn first. */
static void pilbgd(struct piltrm t, int *ord, int color)
{
    int left[BATMAX], n = batlen;
    for (int i = 0; i < n; i++)
        left[i] = i;
    for (int k = 0; k < batlen; k++) {
        int pick = 0, best = -1;
        struct piltrm at = t;
        for (int i = 0; i < n && best != 0; i++) {
            struct piltrm u = t;
            int cost = pilbcc(&u, left[i], color);
            if (best < 0 || cost < best)
                pick = i, best = cost, at = u;
        }
        ord[k] = left[pick];
        memmove(&left[pick], &left[pick + 1], sizeof left[0] * (size_t)(n - pick - 1));
        n--;
        t = at;
    }
}

/* Return 1 if every block of the batch has one colour (blanks take any),
   so that only the moves depend on the order, 0 if not. */
static int pilbmo(void)
{
    int fg = CLR_ANY;
    for (int i = 0; i < batlen; i++) {
        if (batcel[i].fg < 0)
            continue;
        if (fg >= 0 && batcel[i].fg != fg)
            return 0;
        fg = batcel[i].fg;
    }
    return 1;
}

/*
 * Put into ord the order of the batch (at most BATEXACT cells) whose
 * moves from t cost the fewest bytes, searched over every order: the
 * cheapest way through each set of cells, ending at each of them, built
 * up from the smaller sets.  Of two as dear the one found first stays.
 */
static void pilbex(struct piltrm t, int *ord)
{
    int n = batlen, full = (1 << n) - 1;
    int cst[BATEXACT + 1][BATEXACT];       /* bytes of the move from cell i's end (n: from t) to cell j */
    uint8_t dp[1 << BATEXACT][BATEXACT];   /* cheapest moves through a set of cells, ending at a cell */
    int8_t prv[1 << BATEXACT][BATEXACT];   /* the cell before the last on that way, -1 for none */
    for (int i = 0; i <= n; i++) {
        for (int j = 0; j < n; j++) {
            struct piltrm u = t;
            if (i < n)
                pilbcc(&u, i, 0);
            cst[i][j] = pilbcc(&u, j, 0);
        }
    }
    memset(dp, 0xFF, sizeof dp);
    for (int j = 0; j < n; j++) {
        dp[1 << j][j] = (uint8_t)cst[n][j];
        prv[1 << j][j] = -1;
    }
    for (int set = 1; set <= full; set++) {
        for (int i = 0; i < n; i++) {
            if ((set & (1 << i)) == 0 || dp[set][i] == 0xFF)
                continue;
            for (int j = 0; j < n; j++) {
                if (set & (1 << j))
                    continue;
                int cost = dp[set][i] + cst[i][j], to = set | (1 << j);
                if (cost < dp[to][j]) {
                    dp[to][j] = (uint8_t)cost;
                    prv[to][j] = (int8_t)i;
                }
            }
        }
    }
    int last = 0;
    for (int j = 1; j < n; j++)
        if (dp[full][j] < dp[full][last])
            last = j;
    for (int k = n - 1, set = full; k >= 0; k--) {
        ord[k] = last;
        int before = prv[set][last];
        set &= ~(1 << last);
        last = before;
    }
}

/*
 * Send the batch in the order that costs the fewest bytes before the
 * cells' characters, and empty it.  A piece's cells come in reading
 * order, but the cursor often stands at one of them already, or nearer
 * to a later row than to the first.  A batch of up to BATEXACT cells in
 * one colour (a move, a turn, a drop's, a piece's entry) is searched
 * over every order; a larger one or one of several colours (a row of a
 * collapse) goes in reading order or in the greedy one, whichever is
 * cheaper.
 */
static void pilsnb(void)
{
    struct pilrec *rec = pileng;
    int ord[BATMAX], alt[BATMAX];
    if (batlen == 0)
        return;
    pilhck(rec, pilech);
    struct piltrm t = {rec->lstcol, rec->lstrow, rec->lstfg, rec->lstbg};
    int color = (rec->opts & OPT_COLOR) != 0;
    for (int i = 0; i < batlen; i++)
        ord[i] = i;
    if (batlen <= BATEXACT && (!color || pilbmo())) {
        pilbex(t, ord);
    } else {
        pilbgd(t, alt, color);
        if (pilbco(t, alt, color) < pilbco(t, ord, color))
            memcpy(ord, alt, sizeof ord[0] * (size_t)batlen);
    }
    for (int i = 0; i < batlen; i++)
        pilcls(batcel[ord[i]].c, batcel[ord[i]].r, batcel[ord[i]].fg, batcel[ord[i]].text);
    batlen = 0;
}

/* Open a batch: the cells drawn until the matching pilfls are sent
   together, in the cheapest order.  Batches nest; the outermost sends. */
void pilbgn(void)
{
    batdep++;
}

/* Close a batch; the outermost sends its cells. */
void pilfls(void)
{
    if (batdep > 0)
        batdep--;
    if (batdep == 0)
        pilsnb();
}

/*
 * Draw board cell (c, r) as text (two characters) in foreground f (below
 * 0: any, for a blank) on black: at once, or inside a batch when it is
 * sent.  A cell drawn twice in one batch is sent once, as drawn last; a
 * full batch is sent and the cell begins the next.
 */
void pildrw(int c, int r, int f, const char *text)
{
    if (batdep == 0) {
        pilcls(c, r, f, text);
        return;
    }
    for (int i = 0; i < batlen; i++) {
        if (batcel[i].c == c && batcel[i].r == r) {
            memmove(&batcel[i], &batcel[i + 1], sizeof batcel[0] * (size_t)(batlen - i - 1));
            batlen--;
            break;
        }
    }
    if (batlen == BATMAX)
        pilsnb();
    batcel[batlen].c = c;
    batcel[batlen].r = r;
    batcel[batlen].fg = f;
    batcel[batlen].text = text;
    batlen++;
}
