/*
 * pilrst.cc -- the reset of the high-score file from its virgin copy.
 *
 * A privileged caller empties the table from the menu.  The live file is
 * not cleared in place: it is replaced by a byte-for-byte copy of the
 * virgin file GCVIRDAT/TRENKO.VIR, reopened, and given the empty record.
 * The copy is made into a temporary file beside the live one and renamed
 * over it only when it is whole, so a failed reset leaves TRENKO.DAT as
 * it was; the module then reopens it, so no closed handle is ever used.
 */
#include <stdio.h>

#include "host/pilhst.h"
#include "scores/pilscs.h"
#include "support/pilsup.h"

#define VIRDIR "GCVIRDAT/" /* folder of the virgin copies */
#define EXT_VIR ".VIR"     /* extension of a virgin copy */
#define EXT_DAT ".DAT"     /* extension of a live data file */
#define EXT_TMP ".TMP"     /* extension of the copy being made */
#define AUD_MAINT "File Maintenance" /* title of the copy's failure entries */
#define AUD_RESET "FILE MAINTENANCE" /* title of the reset's success entry */
#define AUD_SOURCE "Pilo"            /* source of the reset's success entry */
#define SIZE_UNKNOWN -1L             /* the virgin copy's size could not be read */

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

/*
 * Menu choice R, for a privileged caller: replace the high-score file by
 * its virgin copy, reopen it with the empty record, and tell the operator
 * who did it.  Message 36 reports success, 37 failure.
 */
void pilrst(void)
{
    dfaClose(hsfile);
    hsfile = NULL;
    if (pilvir(HSBASE, HSBASE)) {
        pilaud(AUD_RESET, pilfmt("Pilo High Score file reset by %s", usaptr->userid), AUD_SOURCE);
        hsfile = dfaOpen(HSFILE, sizeof *hsrec, 0);
        pilhsz();
        prfmsg(MSG_RESET);
    } else {
        pilreo();
        prfmsg(MSG_RSTERR);
    }
}

/* Write the failure entry "text filled with base and ext" under source. */
static void pilvfa(const char *text, const char *base, const char *ext, const char *source)
{
    pilaud(AUD_MAINT, pilfmt(text, pilfmt("%s%s", base, ext)), source);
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
    struct fndblk fb;
    long size = SIZE_UNKNOWN;
    if (fndfile(&fb, vir, 0))
        size = (long)fb.size;
    if (size == SIZE_UNKNOWN) {
        pilvfa("Couldn't read size of %s file!", base, EXT_VIR, source);
        fclose(in);
        return 0;
    }
    char *tmp = pilfmt("%s%s", base, EXT_TMP);
    FILE *out = fopen(tmp, "wb");
    if (out == NULL) {
        pilvfa("Couldn't create new %s file!", base, EXT_DAT, source);
        fclose(in);
        return 0;
    }
    long count = 0;
    while (count < size) {
        int c = getc(in);
        if (c == EOF || putc(c, out) == EOF)
            break;
        count++;
    }
    int closed = fclose(out) == 0;
    fclose(in);
    if (count != size || !closed) {
        remove(tmp);
        pilvfa("Error copying new %s file!", base, EXT_DAT, source);
        return 0;
    }
    if (rename(tmp, pilfmt("%s%s", base, EXT_DAT)) != 0) {
        remove(tmp);
        pilvfa("Couldn't create new %s file!", base, EXT_DAT, source);
        return 0;
    }
    return 1;
}
