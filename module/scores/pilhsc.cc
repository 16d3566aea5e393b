/*
 * pilhsc.cc -- the high-score table: the record of TRENKO.DAT, the list
 * the menu shows, the text variables TRENKO_HGHSCR and TRENKO_HSCREC,
 * and the entry of a finished game.
 *
 * hsrec is the table.  The stored record is read at start-up and read
 * again -- held against other hosts (DFA_HOLD) when a write follows --
 * before a game's score is entered, before every write, and for every
 * list and text variable, so that hosts sharing one store (the host keeps
 * TRENKO.DAT there) each enter their scores into the table as every host
 * left it, and each shows the others' entries.  With one host the stored
 * record is hsrec's own copy and nothing changes.  Entries hsrec holds
 * that the file lacks (hspend) are merged into what is read, never lost.
 * Every entry writes the whole record back at once.  A caller's new
 * entry removes that caller's lower entries, and a score that does not
 * beat the caller's own entry is refused, so a caller holds one place at
 * most.  After a game that entered it, the caller is shown the list with
 * their entry marked before the menu.
 *
 * A score is reported as recorded only once TRENKO.DAT holds it.  When
 * the write fails (the disk is full, the store is out of reach), the entry stays in hsrec, where
 * every caller's list shows it (and the host's web page, which reads the
 * table through TRENKO_HSCREC), hspend says so, and the caller and the
 * operator are told.  The record is written again at the next chance:
 * the next game over of any caller, the next list a caller asks for,
 * and shutdown, where a table that still cannot be written is printed
 * on the console, one entry a line.  When the file is the shared store's,
 * a real-time kick also tries again every HSRETRY seconds until the
 * write succeeds, so a store that returns gets the table even when no
 * caller plays or looks; a file of the data folder waits for the next
 * chance as it always has.
 */
#include "module/scores/pilscs.h"

#include <string.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/support/pilsup.h"

#define AUD_KEPT "HIGH SCORE NOT SAVED"   /* title: a game's entry is in memory only */
#define AUD_SAVED "HIGH SCORES SAVED"     /* title: the table reached TRENKO.DAT again */
#define AUD_LOST "HIGH SCORES NOT SAVED"  /* title: an entry left unwritten at shutdown */
#define AUD_KPTFMT "%ld by %s, kept in memory"  /* detail of AUD_KEPT: score, user-id */
#define AUD_SVDFMT "%s holds the table again"   /* detail of AUD_SAVED: the file's name */
/* Detail of AUD_LOST: position, score, user-id, date, time.  It keeps
   within the console's 62 characters unless a ten-digit score meets a
   29-character user-id, when the time loses its seconds. */
#define AUD_LSTFMT "%d. %ld %s %s %s"

struct pilhsc *hsrec;  /* the table; from alcmem at start-up, written by pilhse and pilrst */
DFAFILE *hsfile;       /* TRENKO.DAT; written by pilhso, pilrst and pilfin */
char hsvbuf[HSVBSZ];   /* the text variable's result; written by pilhsv */
static char hsxbuf[HSXBSZ]; /* the record variable's result; written by pilhsd */
int hspend;            /* 1 while hsrec holds what TRENKO.DAT lacks; written by pilhsz and pilhsf */
static char *hssave;   /* the prompt buffer's pending text while pilhsv renders; from alcmem */
static int hsnew;      /* 1 while pilhsi's entry is in hsrec and not yet written; written by pilhsi */
static int hskick;     /* 1 while pilhsk's kick is due; written by pilhsf and pilhsk */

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
   current data file, which holds no record yet (or, in a shared store,
   replace the record there); a write that fails leaves the record to be
   written at the next chance. */
void pilhsz(void)
{
    struct pilhsc look;
    memset(hsrec, 0, sizeof *hsrec);
    stzcpy(hsrec->key, HSKEY, sizeof hsrec->key);
    /* A store several hosts share keeps its record through a reset of
       the file: it is emptied in place. */
    hspend = !dfaInsert(hsrec) && !(dfaShared(hsfile) &&
                                    dfaAcqLock(&look, HSKEY, 0, DFA_GETEQ, DFA_HOLD) &&
                                    dfaUpdate(hsrec));
}

/* Return entry i of table t's user-id, cut to 29 characters, in buf
   (HSUIDSZ bytes): a stored record is taken on trust, its terminators
   included. */
static const char *pilhtd(const struct pilhsc *t, int i, char *buf)
{
    return stzcpy(buf, t->userids[i], HSUIDSZ);
}

/* Return entry i's user-id of the table hsrec, as pilhtd does. */
static const char *pilhid(int i, char *buf)
{
    return pilhtd(hsrec, i, buf);
}

static void pilhst(struct pilhsc *t, int pos, int mode);

/*
 * Enter one entry into table t: the caller uid's score, made at date and
 * time.  Return 1 if it was entered, 0 if not: it does not beat uid's
 * own entry, or no entry is lower.  An entry uid holds lower down goes.
 */
static int pilhsn(struct pilhsc *t, const char *uid, int32_t score, uint16_t date, uint16_t time)
{
    char id[HSUIDSZ];
    for (int i = 0; i < HSCNT; i++) {
        if (sameas(pilhtd(t, i, id), uid)) {
            if (score <= t->scores[i])
                return 0;
            break;
        }
    }
    int pos = 0;
    while (pos < HSCNT && t->scores[pos] >= score)
        pos++;
    if (pos == HSCNT)
        return 0;
    pilhst(t, pos, HSS_GAP);
    memset(t->userids[pos], 0, HSUIDSZ);
    stzcpy(t->userids[pos], uid, HSUIDSZ);
    t->scores[pos] = score;
    t->dates[pos] = date;
    t->times[pos] = time;
    for (int q = pos + 1; q < HSCNT;) {
        if (sameas(pilhtd(t, q, id), uid))
            pilhst(t, q, HSS_REMOVE);
        else
            q++;
    }
    return 1;
}

/* Return 1 if table t holds entry i of hsrec as it is, 0 if not. */
static int pilhsh(const struct pilhsc *t, int i)
{
    for (int q = 0; q < HSCNT; q++) {
        if (t->scores[q] == hsrec->scores[i] && t->dates[q] == hsrec->dates[i] &&
            t->times[q] == hsrec->times[i] &&
            memcmp(t->userids[q], hsrec->userids[i], HSUIDSZ) == 0)
            return 1;
    }
    return 0;
}

/*
 * When other hosts write TRENKO.DAT too (dfaShared), read the stored
 * record again and make it the table, holding it against
 * other hosts when hold is DFA_HOLD (until the write that follows, or
 * pilhsu).  While hsrec holds entries the file lacks (hspend, or the
 * entry pilhsi is writing) they are
 * entered into what was read, in their order, so none is lost.  Return 1
 * if the record was read, 0 if not (this host alone writes the file, none
 * is stored, or the file cannot be read now): the table stays as it was.
 */
static int pilhsg(int hold)
{
    struct pilhsc look;
    char uid[HSUIDSZ];
    if (hsfile == NULL || hsrec == NULL || !dfaShared(hsfile))
        return 0;
    dfaSetBlk(hsfile);
    if (!dfaAcqLock(&look, HSKEY, 0, DFA_GETEQ, hold))
        return 0;
    if (hspend || hsnew) {
        for (int i = 0; i < HSCNT && hsrec->scores[i] > 0; i++) {
            if (!pilhsh(&look, i))
                pilhsn(&look, pilhid(i, uid), hsrec->scores[i], hsrec->dates[i], hsrec->times[i]);
        }
    }
    memcpy(hsrec, &look, sizeof look);
    return 1;
}

/* Let go of a record pilhsg held, writing nothing. */
static void pilhsu(void)
{
    struct pilhsc look;
    if (hsfile == NULL || !dfaShared(hsfile))
        return;
    dfaSetBlk(hsfile);
    dfaAcqLock(&look, HSKEY, 0, DFA_GETEQ, 0);
}

/*
 * Append the list to the prompt buffer: the heading, then one line per
 * entry, stopping before the first entry whose score is not positive.
 * The entry of the user-id mine (NULL: none) has a line of its own
 * (message 44), which marks it in a way every terminal shows; a caller
 * holds one entry at most.  A message file without message 44 (an
 * operator's older one) shows that entry as any other.
 */
static void pilhsr(const char *mine)
{
    char uid[HSUIDSZ];
    prfmsg(MSG_HSHEAD);
    if (mine != NULL && getMsgBlk(MSG_HSMINE)[0] == '\0')
        mine = NULL;
    for (int i = 0; i < HSCNT && hsrec->scores[i] > 0; i++) {
        int n = i == 0 ? MSG_HSFRST : MSG_HSLINE;
        if (mine != NULL && sameas(pilhid(i, uid), mine))
            n = MSG_HSMINE;
        prfmsg(n, i + 1, l2as(hsrec->scores[i]), ncdate(hsrec->dates[i]), nctime(hsrec->times[i]),
               pilhid(i, uid));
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
    pilhsg(0);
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
        pilhsr(NULL);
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
 * The text variable TRENKO_HSCREC: the table's record as it stands in
 * hsrec, read again first, byte for byte as TRENKO.DAT holds it when the file is up to
 * date, each byte as two capital hex digits.  The host's web page reads
 * the table from it, so it shows what every caller's list shows, also
 * while the file lacks an entry.  Until start-up has made the table the
 * text is empty.  Return hsxbuf.
 */
const char *pilhsd(void)
{
    static const char digits[] = "0123456789ABCDEF";
    pillck();
    pilhsg(0);
    hsxbuf[0] = '\0';
    if (hsrec != NULL) {
        const unsigned char *b = (const unsigned char *)hsrec;
        for (int i = 0; i < HSRECSZ; i++) {
            hsxbuf[2 * i] = digits[b[i] >> 4];
            hsxbuf[2 * i + 1] = digits[b[i] & 0x0F];
        }
        hsxbuf[2 * HSRECSZ] = '\0';
    }
    pilulk();
    return hsxbuf;
}

/*
 * Menu choice S: the list, then the menu prompt; error 17 while the
 * table is empty.  The list follows whatever the prompt buffer holds.
 * A table TRENKO.DAT lacks is written first, else the stored one is read
 * again; the list shows the table in memory either way.
 */
void pilhsl(void)
{
    if (!hspend)
        pilhsg(0);
    pilhsf(0);
    if (hsrec->scores[0] <= 0) {
        pilerr(MSG_NOSCRS);
        return;
    }
    pilhsr(NULL);
    pilprm(pilmen());
}

/*
 * After a game whose score entered the table: the list, with the current
 * caller's entry marked, into the prompt buffer, for the menu prompt to
 * follow.  Nothing while the table is empty (a reset came between).
 */
void pilhsm(void)
{
    if (hsrec->scores[0] > 0)
        pilhsr(usaptr->userid);
}

/*
 * Enter the finished game of the current caller into the table in
 * memory.  Return 1 if it was entered, 0 if not: it does not beat the
 * caller's own entry, or no entry is lower.
 */
static int pilhse(void)
{
    return pilhsn(hsrec, usaptr->userid, pilusr->score, today(), now());
}

/*
 * Offer the finished game of the current caller to the table.  Return
 * HSI_SAVED (1) if the score was entered and TRENKO.DAT holds it,
 * HSI_KEPT if it was entered but the record could not be written (the
 * entry stays in the table, and the operator is told), HSI_NONE (0) if
 * it was not entered; a table the file still lacks is written then.  The
 * stored table is read again first and held until the write, so a score
 * entered on another host meanwhile is kept beside this one.  In a shared
 * store most games end below the table: a score that would not enter the
 * table as last read (at most a moment ago) is refused without holding
 * the table, which would make every other host's game over wait.
 */
int pilhsi(void)
{
    struct pilhsc look;
    if (!hspend && dfaShared(hsfile)) {
        pilhsg(0);
        memcpy(&look, hsrec, sizeof look);
        if (!pilhsn(&look, usaptr->userid, pilusr->score, today(), now()))
            return HSI_NONE;
    }
    pilhsg(DFA_HOLD);
    if (!pilhse()) {
        if (hspend)
            pilhsf(0);
        else
            pilhsu();
        return HSI_NONE;
    }
    hsnew = 1;
    int saved = pilhsf(1);
    hsnew = 0;
    if (saved)
        return HSI_SAVED;
    pilaud(AUD_KEPT, pilfmt(AUD_KPTFMT, (long)pilusr->score, usaptr->userid), MODCODE);
    return HSI_KEPT;
}

/*
 * Write the table as the record of TRENKO.DAT, read again and held first
 * (entries the file lacks merged into it); a file that has lost its
 * record gets it again.  Return 1 if the record was written, 0 if not
 * (the file is closed, or the write failed).
 */
static int pilhsw(void)
{
    struct pilhsc look;
    if (pilhsg(DFA_HOLD))
        return dfaUpdate(hsrec);
    dfaSetBlk(hsfile);
    if (!dfaShared(hsfile) && dfaAcqLock(&look, HSKEY, 0, DFA_GETEQ, 0))
        return dfaUpdate(hsrec);
    return dfaInsert(hsrec);
}

/*
 * Write the table to TRENKO.DAT when the file lacks it (hspend), or in
 * any case when force is nonzero.  A failed write sets hspend, so the
 * next chance writes it again; the first write that succeeds after one
 * tells the operator.  Return 1 if the file holds the table, 0 if not.
 */
int pilhsf(int force)
{
    if (!force && !hspend)
        return 1;
    if (!pilhsw()) {
        hspend = 1;
        if (!hskick && dfaShared(hsfile)) {
            hskick = 1;
            rtkick(HSRETRY, pilhsk);
        }
        return 0;
    }
    if (hspend)
        pilaud(AUD_SAVED, pilfmt(AUD_SVDFMT, HSFILE), MODCODE);
    hspend = 0;
    return 1;
}

/*
 * The real-time kick of a table the shared store lacks: it is written
 * again, and a write that fails once more brings the next kick.  After
 * shutdown has closed TRENKO.DAT the kick does nothing.
 */
void pilhsk(void)
{
    pillck();
    hskick = 0;
    if (hsfile != NULL && hsrec != NULL)
        pilhsf(0);
    pilulk();
}

/*
 * At shutdown, before TRENKO.DAT is closed: a table the file lacks is
 * written once more, and when that fails too each filled entry is
 * printed on the console, so no score is lost without a trace.
 */
void pilhsx(void)
{
    char uid[HSUIDSZ];
    if (hsrec == NULL || pilhsf(0))
        return;
    for (int i = 0; i < HSCNT; i++) {
        if (hsrec->scores[i] <= 0)
            continue;
        pilaud(AUD_LOST,
               pilfmt(AUD_LSTFMT, i + 1, (long)hsrec->scores[i], pilhid(i, uid),
                      pildfm(hsrec->dates[i]), piltfm(hsrec->times[i])),
               MODCODE);
    }
}

/*
 * Shift the entries at pos (0..9): HSS_GAP moves entries pos..8 down one
 * place, losing entry 10 and leaving pos as it was for the caller to
 * overwrite; HSS_REMOVE moves entries pos+1..9 up one place and empties
 * entry 10.
 */
void pilhss(int pos, int mode)
{
    pilhst(hsrec, pos, mode);
}

/* pilhss on table t. */
static void pilhst(struct pilhsc *t, int pos, int mode)
{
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
