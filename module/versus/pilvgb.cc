/*
 * pilvgb.cc -- garbage: the rows a clear sends, whom they go to, the
 * rows waiting for a player, their cancelling, and their rise into the
 * well at the player's next landing.
 *
 * The rules, as the instructions tell them:
 *   - a landing that clears rows first cancels rows waiting for its
 *     player, one for one; the rows left over count as a clear of that
 *     many, and the table says what it sends (2 rows send 1, 3 send 2,
 *     4 send 4; one row sends nothing; five would send 6, though no
 *     piece of Pilo spans five rows);
 *   - each attack goes to one opponent still in, the next in the room's
 *     order after the last one this player sent to, round and round;
 *   - an attack's rows are full but for one hole, all in one column; the
 *     next attack a player receives has its hole in another column;
 *   - rows wait until their player's next landing has cleared what it
 *     clears, and then rise from the bottom, oldest attack uppermost;
 *     cells pushed over the top put the player out;
 *   - rows waiting for a player who goes out go on to the next player
 *     still in (never back to their sender), so no attack is lost.
 */
#include "module/versus/pilvrs.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/realtime/pilrtm.h"
#include "module/screen/pilscr.h"

#define XS_A 13           /* the hole generator's shifts: left, right, left */
#define XS_B 17
#define XS_C 5

static_assert(VS_ROWS == BRDROWS, "a rise covers the whole well");
static_assert(VS_COLS == BRDCOLS, "a picture is as wide as the well");

const struct pilvgt vsgtab[] = {
    {0, 0}, /* nothing cleared */
    {1, 0}, /* a single sends nothing */
    {2, 1}, /* a double */
    {3, 2}, /* a triple */
    {4, 4}, /* four at once */
    {5, 6}, /* five at once: no piece spans five rows, but the table is whole */
};
const int vsgtn = COUNTOF(vsgtab);

/* Return the rows a clear of cleared rows sends: the table's row, the
   last one for anything past it. */
int pilvgs(int cleared)
{
    if (cleared <= 0)
        return 0;
    if (cleared >= vsgtn)
        cleared = vsgtn - 1;
    return vsgtab[cleared].sent;
}

/* Return the rows waiting for the player of rec. */
int pilvwt(const struct pilrec *rec)
{
    int n = 0;
    for (int k = 0; k < rec->vs.natk; k++)
        n += rec->vs.atk[k].rows;
    return n;
}

/* The room's hole generator, one step: a number in 0..n-1. */
static int pilvhg(struct pilvrm *rm, int n)
{
    uint32_t x = rm->hgen;
    x ^= x << XS_A;
    x ^= x >> XS_B;
    x ^= x << XS_C;
    rm->hgen = x;
    return (int)(x % (uint32_t)n);
}

/*
 * Rows sent to the player of rec, by the player at seat from (-1: the
 * room itself): a new attack, its hole in a column other than the last
 * attack's, waiting for the player's next landing.  Never more than a
 * well's worth waits; past VS_ATKMAX attacks the rows join the newest.
 * The player is told, so the panel shows what waits.
 */
void pilvad(struct pilrec *rec, struct pilvrm *rm, int rows, int from)
{
    struct pilvpl *v = &rec->vs;
    int room = VS_ROWS - pilvwt(rec);
    if (rows > room)
        rows = room;
    if (rows <= 0)
        return;
    int hole = v->hole < 0 ? pilvhg(rm, VS_COLS) : (v->hole + 1 + pilvhg(rm, VS_COLS - 1)) % VS_COLS;
    if (v->natk >= VS_ATKMAX) {
        v->atk[VS_ATKMAX - 1].rows = (int8_t)(v->atk[VS_ATKMAX - 1].rows + rows);
    } else {
        struct pilvat *a = &v->atk[v->natk++];
        a->rows = (int8_t)rows;
        a->hole = (int8_t)hole;
        a->from = (int8_t)from;
        a->rsvd = 0;
        v->hole = hole;
    }
    pilvlk(rm, v->seat);
}

/* Cancel up to rows of the rows waiting for the player of rec, oldest
   first.  Return how many were cancelled. */
int pilvcn(struct pilrec *rec, int rows)
{
    struct pilvpl *v = &rec->vs;
    int done = 0;
    while (rows > 0 && v->natk > 0) {
        struct pilvat *a = &v->atk[0];
        int n = a->rows < rows ? a->rows : rows;
        a->rows = (int8_t)(a->rows - n);
        rows -= n;
        done += n;
        if (a->rows == 0) {
            v->natk--;
            memmove(&v->atk[0], &v->atk[1], (size_t)v->natk * sizeof v->atk[0]);
        }
    }
    return done;
}

/* Return 1 if the player at seat is still in the room's game. */
static int pilvpi(const struct pilvrm *rm, int seat)
{
    uint32_t f = rm->seat[seat].flags;
    return (f & (ST_HERE | ST_PLAY | ST_OUT)) == (ST_HERE | ST_PLAY) && piltab != NULL;
}

/* Return the seat of the first player still in after seat (in the
   room's order, round, seat itself last), skipping seat skip, or -1 when
   there is none. */
static int pilvnx(const struct pilvrm *rm, int seat, int skip)
{
    for (int k = 1; k <= VS_SEATS; k++) {
        int s = (seat + k) % VS_SEATS;
        if (s != skip && pilvpi(rm, s))
            return s;
    }
    return -1;
}

/* Return the seat the next attack of the player of rec goes to, or -1
   when nobody is left to send to. */
int pilvnt(const struct pilrec *rec)
{
    const struct pilvrm *rm = pilvrr(rec);
    if (rm == NULL)
        return -1;
    return pilvnx(rm, (rec->vs.tgt + VS_SEATS - 1) % VS_SEATS, rec->vs.seat);
}

/* The rows waiting for the player at seat, who is out, go on: each
   attack to the next player still in that is not its sender. */
void pilvps(struct pilvrm *rm, int seat)
{
    const struct pilvst *st = &rm->seat[seat];
    if ((st->flags & ST_HERE) == 0 || piltab == NULL)
        return;
    struct pilrec *rec = piltab[st->chan];
    struct pilvpl *v = &rec->vs;
    for (int k = 0; k < v->natk; k++) {
        int to = pilvnx(rm, seat, v->atk[k].from);
        if (to >= 0)
            pilvad(piltab[rm->seat[to].chan], rm, v->atk[k].rows, v->atk[k].from);
    }
    v->natk = 0;
}

/* The well of rec: 1 if any cell of rows 0 .. n-1 is taken. */
static int pilvtk(const struct pilrec *rec, int n)
{
    for (int r = 0; r < n && r < BRDROWS; r++)
        for (int c = 0; c < BRDCOLS; c++)
            if (rec->board[r][c] != CELL_EMPTY)
                return 1;
    return 0;
}

/*
 * Engine context, at the end of pileng's row check (no full row left):
 * the rows this landing cleared cancel rows waiting, the rest is sent to
 * the next target, everyone watching is told the well has changed, and
 * whatever still waits begins to rise, its first step taken at once (the
 * row check sent nothing, so no drain would come for it).  Return 1 if a
 * rise begins (its other steps follow at the next drains), 0 if the
 * piece's life is over.
 */
int pilvln(void)
{
    struct pilrec *rec = pileng;
    struct pilvpl *v = &rec->vs;
    struct pilvrm *rm = pilvrr(rec);
    int cleared = v->clr;
    v->clr = 0;
    if (rm == NULL || rm->state != VR_PLAY || (v->flags & VF_OUT))
        return 0;
    int left = cleared - pilvcn(rec, cleared);
    int sent = pilvgs(left);
    if (sent > 0) {
        int to = pilvnt(rec);
        if (to >= 0) {
            pilvad(piltab[rm->seat[to].chan], rm, sent, v->seat);
            v->tgt = (to + 1) % VS_SEATS;
        }
        pilvlk(rm, v->seat); /* the mark of the next target moves */
    }
    pilvla(rm, v->seat);
    int n = 0;
    for (int k = 0; k < v->natk; k++)
        for (int r = 0; r < v->atk[k].rows && n < VS_ROWS; r++)
            v->rhol[n++] = v->atk[k].hole;
    v->natk = 0;
    if (n == 0)
        return 0;
    if (pilvtk(rec, n))
        v->flags |= VF_TOPPED;
    v->rise = n;
    rec->anirow = 0;
    rec->gflags |= GF_RISE;
    return pilvrs(); /* the first step at once: the row check sent nothing to drain */
}

/*
 * Engine context: one step of pileng's rise, at a drain.  The well's
 * rows are brought up from the top down, each to what the row rise
 * rows below holds (the rising rows at the bottom), drawing only the
 * cells that change; rows that do not change cost nothing, so a step
 * goes on until it has drawn something.  When every row is done the
 * cursor parks, the piece's life is over (STS_PILO: the next spawn),
 * and everyone watching is told.  Return 1: the step is taken.
 */
int pilvrs(void)
{
    struct pilrec *rec = pileng;
    struct pilvpl *v = &rec->vs;
    int k = v->rise;
    int drawn = 0;
    pilfrg();
    while (drawn == 0 && rec->anirow < BRDROWS) {
        int r = rec->anirow++;
        for (int c = 0; c < BRDCOLS; c++) {
            uint8_t want;
            if (r + k < BRDROWS)
                want = rec->board[r + k][c];
            else
                want = c == v->rhol[r - (BRDROWS - k)] ? CELL_EMPTY : CELLVAL(VS_GRBCLR);
            if (want == rec->board[r][c])
                continue;
            if (want == CELL_EMPTY) {
                pilclr(1, c, r);
            } else {
                rec->cur.color = CELLCLR(want);
                pilset(1, c, r);
            }
            drawn++;
        }
    }
    if (drawn > 0)
        return 1;
    v->rise = 0;
    rec->gflags &= ~(GF_RISE | GF_LIVE);
    pilprk();
    chiinj(pilech, STS_PILO);
    struct pilvrm *rm = pilvrr(rec);
    if (rm != NULL)
        pilvla(rm, v->seat);
    return 1;
}
