/*
 * pilrst.cc -- the reset of the high-score file from its virgin copy.
 *
 * A privileged caller empties the table from the menu, once they have
 * answered the menu's question with Y.  The live file is not cleared in
 * place: it is replaced by a byte-for-byte copy of the virgin file
 * GCVIRDAT/TRENKO.VIR, reopened, and given the empty record.
 * The table being replaced is kept first as TRENKO.BAK (one generation:
 * the next reset replaces it), so an operator can put it back.  Every
 * copy is made into a temporary file beside its target and renamed over
 * it only when it is whole, so a failed reset leaves TRENKO.DAT (and an
 * older TRENKO.BAK) as it was; the module then reopens TRENKO.DAT, so no
 * closed handle is ever used.  A table that cannot be kept is not reset.
 */
#include <stdio.h>

#include "module/host/pilhst.h"
#include "module/scores/pilscs.h"
#include "module/support/pilsup.h"

#define VIRDIR "GCVIRDAT/" /* folder of the virgin copies */
#define EXT_VIR ".VIR"     /* extension of a virgin copy */
#define EXT_DAT ".DAT"     /* extension of a live data file */
#define EXT_TMP ".TMP"     /* extension of the copy being made */
#define EXT_BAK ".BAK"     /* extension of the table a reset replaced */
#define EXT_BKT ".BKT"     /* extension of the backup being made */
#define AUD_MAINT "File Maintenance" /* title of the copy's failure entries */
#define AUD_RESET "FILE MAINTENANCE" /* title of the reset's success entry */
#define AUD_SOURCE "Pilo"            /* source of the reset's success entry */
#define SIZE_UNKNOWN -1L             /* the virgin copy's size could not be read */

/* Results of pilcpy. */
#define CPY_DONE 1   /* the target holds every byte */
#define CPY_MAKE 0   /* the temporary file could not be made or renamed */
#define CPY_SHORT -1 /* the source ended early or a write failed */

/*
 * Reopen TRENKO.DAT as it is after a failed reset and make its record
 * current again, so later entries are written through an open handle.
 * The table in memory is kept; a file that has lost its record gets it.
 */
static void pilreo(void)
{
    struct pilhsc look;
    hsfile = dfaOpen(HSFILE, sizeof look, 0);
    if (dfaAcqLock(&look, HSKEY, 0, DFA_GETEQ, 0) == 0)
        dfaInsert(hsrec);
}

/* Write the failure entry "text filled with base and ext" under source. */
static void pilvfa(const char *text, const char *base, const char *ext, const char *source)
{
    pilaud(AUD_MAINT, pilfmt(text, pilfmt("%s%s", base, ext)), source);
}

/*
 * Copy size bytes of the open file in to the file tmp and rename that to
 * target.  tmp is removed on every failure; target is replaced only when
 * the copy is whole.  Return CPY_DONE, CPY_MAKE or CPY_SHORT.
 */
static int pilcpy(FILE *in, long size, const char *tmp, const char *target)
{
    FILE *out = fopen(tmp, "wb");
    if (out == NULL)
        return CPY_MAKE;
    long count = 0;
    while (count < size) {
        int c = getc(in);
        if (c == EOF || putc(c, out) == EOF)
            break;
        count++;
    }
    int closed = fclose(out) == 0;
    if (count != size || !closed) {
        remove(tmp);
        return CPY_SHORT;
    }
    if (rename(tmp, target) != 0) {
        remove(tmp);
        return CPY_MAKE;
    }
    return CPY_DONE;
}

/* Return the size of the file named path, or SIZE_UNKNOWN. */
static long pilfsz(const char *path)
{
    struct fndblk fb;
    if (fndfile(&fb, path, 0))
        return (long)fb.size;
    return SIZE_UNKNOWN;
}

/*
 * Keep BASE.DAT as BASE.BAK before it is replaced, by way of BASE.BKT,
 * so an older BASE.BAK is replaced only once the new one is whole.  A
 * failure writes one console entry under source.  Return 1 if BASE.BAK
 * now holds BASE.DAT, 0 if not.
 */
static int pilbak(const char *base, const char *source)
{
    char *dat = pilfmt("%s%s", base, EXT_DAT);
    FILE *in = fopen(dat, "rb");
    long size = pilfsz(dat);
    int done = in != NULL && size != SIZE_UNKNOWN &&
               pilcpy(in, size, pilfmt("%s%s", base, EXT_BKT), pilfmt("%s%s", base, EXT_BAK)) == CPY_DONE;
    if (in != NULL)
        fclose(in);
    if (!done)
        pilaud(AUD_MAINT, pilfmt("Couldn't keep %s as %s%s: not reset", dat, base, EXT_BAK), source);
    return done;
}

/*
 * Menu choice R, for a privileged caller who has confirmed it: keep the
 * table as TRENKO.BAK, replace the high-score file by its virgin copy,
 * reopen it with the empty record, and tell the operator who did it and
 * where the old table is.  A table that TRENKO.DAT lacks (an earlier
 * write failed) is written first; when it still cannot be, or the backup
 * cannot be made, nothing is reset: the operator was promised the old
 * table back.  Message 36 reports success, 37 failure.
 */
void pilrst(void)
{
    if (!pilhsf(0)) {
        pilaud(AUD_MAINT, pilfmt("%s lacks the table: not reset", HSFILE), HSBASE);
        prfmsg(MSG_RSTERR);
        return;
    }
    dfaClose(hsfile);
    hsfile = NULL;
    if (pilbak(HSBASE, HSBASE) && pilvir(HSBASE, HSBASE)) {
        pilaud(AUD_RESET, pilfmt("Reset by %s, old table in %s%s", usaptr->userid, HSBASE, EXT_BAK),
               AUD_SOURCE);
        hsfile = dfaOpen(HSFILE, sizeof *hsrec, 0);
        pilhsz();
        prfmsg(MSG_RESET);
    } else {
        pilreo();
        prfmsg(MSG_RSTERR);
    }
}

/*
 * Rewrite BASE.DAT from GCVIRDAT/BASE.VIR, byte for byte.  The bytes go
 * to BASE.TMP first, which is renamed over BASE.DAT only when every byte
 * has been copied and written; on any failure BASE.TMP is removed and
 * BASE.DAT is left untouched.  Each failure writes one console entry
 * under source.  Every file opened here is closed before the return.
 * Return 1 if BASE.DAT now holds the virgin copy, 0 if not.
 */
int pilvir(const char *base, const char *source)
{
    char *vir = pilfmt("%s%s%s", VIRDIR, base, EXT_VIR);
    FILE *in = fopen(vir, "rb");
    if (in == NULL) {
        pilvfa("%s file is missing!", base, EXT_VIR, source);
        return 0;
    }
    long size = pilfsz(vir);
    if (size == SIZE_UNKNOWN) {
        pilvfa("Couldn't read size of %s file!", base, EXT_VIR, source);
        fclose(in);
        return 0;
    }
    int res = pilcpy(in, size, pilfmt("%s%s", base, EXT_TMP), pilfmt("%s%s", base, EXT_DAT));
    fclose(in);
    if (res == CPY_SHORT)
        pilvfa("Error copying new %s file!", base, EXT_DAT, source);
    else if (res == CPY_MAKE)
        pilvfa("Couldn't create new %s file!", base, EXT_DAT, source);
    return res == CPY_DONE;
}
