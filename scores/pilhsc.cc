/*
 * pilhsc.cc -- the high-score table: the record of TRENKO.DAT, the list
 * the menu shows, the text variable TRENKO_HGHSCR, and the entry of a
 * finished game.
 *
 * The stored record is read only at start-up; from then on hsrec is the
 * table, and every entry writes the whole record back at once.  A
 * caller's new entry removes that caller's lower entries, and a score
 * that does not beat the caller's own entry is refused, so a caller holds
 * one place at most.
 */
#include "scores/pilscs.h"

#include <string.h>

#include "engine/pilrec.h"
#include "host/pilhst.h"
#include "realtime/pilrtm.h"
#include "support/pilsup.h"

struct pilhsc *hsrec;  /* the table; from alcmem at start-up, written by pilhsi and pilrst */
DFAFILE *hsfile;       /* TRENKO.DAT; written by pilhso, pilrst and pilfin */
char hsvbuf[HSVBSZ];   /* the text variable's result; written by pilhsv */
static char *hssave;   /* the prompt buffer's pending text while pilhsv renders; from alcmem */

/*
 * Open the high-score file at start-up and load its record, or create
 * the record when the file has none.  dfaOpen leaves the file current.
 */
void pilhso(void)
{
    hsrec = (struct pilhsc *)alcmem(sizeof *hsrec);
    hsfile = dfaOpen(HSFILE, sizeof *hsrec, 0);
    if (dfaAcqLock(hsrec, HSKEY, 0, DFA_GETEQ, 0) == 0)
        pilhsz();
}

/* Empty the table to the zero record with its key and insert it into the
   current data file, which holds no record yet. */
void pilhsz(void)
{
    memset(hsrec, 0, sizeof *hsrec);
    stzcpy(hsrec->key, HSKEY, sizeof hsrec->key);
    dfaInsert(hsrec);
}

/* Return entry i's user-id, cut to 29 characters, in buf (HSUIDSZ bytes):
   a stored record is taken on trust, its terminators included. */
static const char *pilhid(int i, char *buf)
{
    return stzcpy(buf, hsrec->userids[i], HSUIDSZ);
}

/*
 * Append the list to the prompt buffer: the heading, then one line per
 * entry, stopping before the first entry whose score is not positive.
 */
static void pilhsr(void)
{
    char uid[HSUIDSZ];
    prfmsg(MSG_HSHEAD);
    for (int i = 0; i < HSCNT && hsrec->scores[i] > 0; i++) {
        prfmsg(i == 0 ? MSG_HSFRST : MSG_HSLINE, i + 1, l2as(hsrec->scores[i]),
               ncdate(hsrec->dates[i]), nctime(hsrec->times[i]), pilhid(i, uid));
    }
}

/*
 * The text variable TRENKO_HGHSCR: the list as the menu shows it, cut to
 * HSVBSZ - 1 characters, or the empty text while the table is empty.  The
 * module's own message file is made current for the messages, and the
 * prompt buffer is used as scratch: whatever was pending in it (with any
 * default character cut into it) is put back exactly as it was.  Return
 * hsvbuf.
 */
const char *pilhsv(void)
{
    pillck();
    memset(hsvbuf, 0, sizeof hsvbuf);
    if (hsrec != NULL && hsrec->scores[0] > 0) {
        if (hssave == NULL)
            hssave = (char *)alcmem((size_t)prfsiz);
        int held = (int)(prfptr - prfbuf);
        if (held < 0 || held >= prfsiz)
            held = 0;
        memcpy(hssave, prfbuf, (size_t)held);
        setmbk(pilmsf);
        clrprf();
        pilhsr();
        int len = (int)(prfptr - prfbuf);
        if (len > HSVBSZ - 1)
            len = HSVBSZ - 1;
        if (len > 0)
            memcpy(hsvbuf, prfbuf, (size_t)len);
        memcpy(prfbuf, hssave, (size_t)held);
        prfptr = prfbuf + held;
        *prfptr = '\0';
    }
    pilulk();
    return hsvbuf;
}

/*
 * Menu choice S: the list, then the menu prompt; error 17 while the
 * table is empty.  The list follows whatever the prompt buffer holds.
 */
void pilhsl(void)
{
    if (hsrec->scores[0] <= 0) {
        pilerr(MSG_NOSCRS);
        return;
    }
    pilhsr();
    pilprm(pilmen());
}

/*
 * Offer the finished game of the current caller to the table.  Return 1
 * if the score was entered (and the record written back), 0 if not: it
 * does not beat the caller's own entry, or no entry is lower.
 */
int pilhsi(void)
{
    int32_t score = pilusr->score;
    const char *me = usaptr->userid;
    char uid[HSUIDSZ];
    for (int i = 0; i < HSCNT; i++) {
        if (sameas(pilhid(i, uid), me)) {
            if (score <= hsrec->scores[i])
                return 0;
            break;
        }
    }
    int pos = 0;
    while (pos < HSCNT && hsrec->scores[pos] >= score)
        pos++;
    if (pos == HSCNT)
        return 0;
    pilhss(pos, HSS_GAP);
    memset(hsrec->userids[pos], 0, HSUIDSZ);
    stzcpy(hsrec->userids[pos], me, HSUIDSZ);
    hsrec->scores[pos] = score;
    hsrec->dates[pos] = today();
    hsrec->times[pos] = now();
    for (int q = pos + 1; q < HSCNT;) {
        if (sameas(pilhid(q, uid), me))
            pilhss(q, HSS_REMOVE);
        else
            q++;
    }
    dfaAcqLock(NULL, NULL, 0, DFA_RETAKE, 0);
    dfaUpdate(hsrec);
    return 1;
}

/*
 * Shift the entries at pos (0..9): HSS_GAP moves entries pos..8 down one
 * place, losing entry 10 and leaving pos as it was for the caller to
 * overwrite; HSS_REMOVE moves entries pos+1..9 up one place and empties
 * entry 10.
 */
void pilhss(int pos, int mode)
{
    struct pilhsc *t = hsrec;
    int n = HSCNT - 1 - pos;
    if (mode != HSS_REMOVE) {
        memmove(&t->scores[pos + 1], &t->scores[pos], (size_t)n * sizeof t->scores[0]);
        memmove(t->userids[pos + 1], t->userids[pos], (size_t)n * HSUIDSZ);
        memmove(&t->dates[pos + 1], &t->dates[pos], (size_t)n * sizeof t->dates[0]);
        memmove(&t->times[pos + 1], &t->times[pos], (size_t)n * sizeof t->times[0]);
        return;
    }
    if (n > 0) {
        memmove(&t->scores[pos], &t->scores[pos + 1], (size_t)n * sizeof t->scores[0]);
        memmove(t->userids[pos], t->userids[pos + 1], (size_t)n * HSUIDSZ);
        memmove(&t->dates[pos], &t->dates[pos + 1], (size_t)n * sizeof t->dates[0]);
        memmove(&t->times[pos], &t->times[pos + 1], (size_t)n * sizeof t->times[0]);
    }
    t->scores[HSCNT - 1] = 0;
    memset(t->userids[HSCNT - 1], 0, HSUIDSZ);
    t->dates[HSCNT - 1] = 0;
    t->times[HSCNT - 1] = 0;
}
