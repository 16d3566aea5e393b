/*
 * pilctx.cc -- the channel context, the prompt conventions and the
 * privilege rule.
 *
 * Every routine the host calls for a channel first makes that channel's
 * context current (pilctx).  Every prompt follows one convention: the
 * prompt of a sub-state is the message with the same number, its last
 * character may be the default answer to an empty line, and an error
 * shows its message and then the current prompt again.
 */
#include <stdarg.h>

#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/scores/pilscs.h"
#include "module/support/pilsup.h"

/*
 * Make the current channel's context current: the module's message file
 * for every message and option call, the high-score file for every data
 * file call, and the channel's area as the user-side current record.
 */
void pilctx(void)
{
    setmbk(pilmsf);
    dfaSetBlk(hsfile);
    pilusr = (struct pilrec *)vdaptr;
}

/*
 * Return 1 if the current caller is privileged: the master flag is set,
 * or the privileged-key expression is not empty and grants it.  Asked
 * afresh every time.
 */
int pilpri(void)
{
    if (usrptr->flags & CHF_MASTER)
        return 1;
    if (pilpkx != NULL && pilpkx[0] != '\0' && pilkey(pilpkx))
        return 1;
    return 0;
}

/* Return the number of the menu prompt for the current caller. */
int pilmen(void)
{
    return pilpri() ? MSG_MENUP : MSG_MENU;
}

/* Return the number of the title for the current caller. */
int pilttl(void)
{
    return pilpri() ? MSG_TITLEP : MSG_TITLE;
}

/* Return 1 if c may be offered as a prompt's default answer. */
static int pildfc(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ':':
    case '\b':
        return 0;
    default:
        return 1;
    }
}

/*
 * Show prompt n and make it the channel's sub-state.  The titles (8, 9)
 * take the version text and leave the sub-state at the menu the caller
 * may use (11 or 10), whichever of the two was asked for.  A last
 * character that is no white space, ':' or backspace becomes defchr and
 * is cut from the text: overwritten with NUL, prfptr left behind it (the
 * host skips such bytes when it sends).
 */
void pilprm(int n)
{
    btumil(usrnum, INPMAX);
    int sub = n;
    if (n == MSG_TITLE || n == MSG_TITLEP) {
        prfmsg(n, pilver);
        sub = pilpri() ? SUB_MENUP : SUB_MENU;
    } else {
        prfmsg(n);
    }
    __atomic_store_n(&usrptr->substt, sub, __ATOMIC_RELAXED); /* the timer reads it unlocked */
    pilusr->defchr = 0;
    if (prfptr > prfbuf) {
        char c = prfptr[-1];
        if (pildfc(c)) {
            pilusr->defchr = c;
            prfptr[-1] = '\0';
        }
    }
}

/*
 * Show error n formatted with the arguments that follow, drop the rest of
 * the caller's line, and show the current sub-state's prompt again.
 */
void pilerr(int n, ...)
{
    va_list ap;
    va_start(ap, n);
    pilmsg(n, ap);
    va_end(ap);
    cncall();
    pilprm(usrptr->substt);
}

/*
 * Forget what the module knows of the terminal: the cursor, the colours
 * and what the panel and the preview show.  Called where the screen is
 * cleared or the attributes reset, and after a message of the intro (on
 * the screen it has just cleared), so the next cell drawn is positioned
 * absolutely, the next colour escape is sent in full and the panel and
 * the preview are drawn whole.
 */
void pilfgt(void)
{
    pilusr->lstcol = TRK_NONE;
    pilusr->lstrow = TRK_NONE;
    pilusr->lstfg = TRK_NONE;
    pilusr->lstbg = TRK_NONE;
    pilusr->shown = 0;
}
