/*
 * pilmnu.cc -- the menu and its sub-states.
 *
 * Every line a caller types inside the module reaches pilinp.  It shows
 * the title and menu, runs the menu's choices (instructions, play, reset,
 * scores), asks for the starting level, asks a reset to be confirmed and
 * lets the caller leave.  One
 * line may hold several commands ("P 5": PLAY, then level 5); each is
 * taken in the sub-state the one before left.  On top of the prompt
 * conventions of pilctx.cc, "?" shows help and "x" goes back or leaves.
 * During a game the keys go to the interceptor and lines are left alone;
 * while the instructions scroll, any line stops them.
 */
#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/scores/pilscs.h"
#include "module/support/pilsup.h"

/* Menu choices, as cncchr delivers them (capitals). */
#define CHC_INSTR 'I' /* instructions */
#define CHC_PLAY 'P'  /* play */
#define CHC_RESET 'R' /* reset the high-score file (privileged) */
#define CHC_SCORE 'S' /* the high-score list */
#define CHC_YES 'Y'   /* the answer that confirms the reset */

/*
 * A caller at the module's door (sub-state 0): no option bit and no
 * instructions file may be left from an earlier visit.  The host clears
 * the area on entry; this makes sure of it, without closing a handle that
 * cannot be open here.
 */
void pilent(void)
{
    pilusr->opts = 0;
    pilusr->insfp = NULL;
}

/*
 * The caller's line was empty: offer the prompt's default answer as a
 * one-character line, or show the prompt again when it has none.
 */
static void pildef(void)
{
    char c = pilusr->defchr;
    if (c == 0) {
        pilprm(usrptr->substt);
        return;
    }
    input[0] = c;
    input[1] = '\0';
    margv[0] = input;
    margn[0] = input + 1;
    margc = 1;
    inplen = 1;
    bgncnc();
}

/* "?": the title at the menu, the current prompt anywhere else. */
static void pilhlp(void)
{
    int sub = usrptr->substt;
    if (sub == SUB_MENU || sub == SUB_MENUP)
        pilprm(pilttl());
    else
        pilprm(sub);
    cncall();
}

/* "x": leave from the menu, back to the menu from the level prompt or the
   door; at the reset's question it is a no. */
static void pilxit(void)
{
    int sub = usrptr->substt;
    if (sub == SUB_MENU || sub == SUB_MENUP) {
        prfmsg(MSG_BYE);
        pilusr->opts |= OPT_LEAVE;
    } else if (sub == SUB_LEVEL) {
        pilcof();
        pilprm(pilmen());
    } else if (sub == SUB_ENTRY) {
        pilprm(pilmen());
    } else if (sub == SUB_RSTASK) {
        prfmsg(MSG_RSTKPT);
        pilprm(pilmen());
    }
    cncall();
}

/* One command of the line, in the current sub-state. */
static void pilcmd(void)
{
    switch (usrptr->substt) {
    case SUB_ENTRY:
        cncchr();
        pilprm(pilttl());
        if (usaptr->ansflg & ACC_COLOR)
            pilusr->opts |= OPT_COLOR;
        break;
    case SUB_MENU:
    case SUB_MENUP:
        pilsel();
        break;
    case SUB_LEVEL:
        pillvl();
        break;
    case SUB_RSTASK:
        pilrsa();
        break;
    default:
        pilcat("Sub-state Error");
        cncall();
        break;
    }
}

/*
 * Take the commands of the line one after another until it is used up,
 * each in the sub-state the one before it left.
 */
static void pilrun(void)
{
    do {
        bgncnc();
        if (margc == 0) {
            pildef();
            if (margc == 0)
                break; /* no default: the prompt was shown again */
        } else if (sameto("?", nxtcmd)) {
            pilhlp();
        } else if (sameas(nxtcmd, "x")) {
            pilxit();
        } else {
            pilcmd();
        }
    } while (!endcnc());
}

/* The input routine's work, under the module lock. */
static int pillin(void)
{
    if (usrptr->flags & CHF_LEAVE) {
        pilhup();
        btuxmt(usrnum, ESC_CLEAR);
        return 0;
    }
    pilctx();
    if (usrptr->substt == SUB_ENTRY)
        pilent();
    if (usrptr->flags & CHF_PROMPT) {
        pilprm(usrptr->substt);
        if ((usrptr->flags & CHF_BREAK) && usrptr->substt == SUB_INSTR) {
            pilfcl(&pilusr->insfp);
            pilprm(pilmen());
        }
    } else if (usrptr->substt == SUB_PLAYING) {
        /* keys go to the interceptor; a line here changes nothing */
    } else if (usrptr->substt == SUB_INSTR) {
        btuclo(usrnum);
        pilfcl(&pilusr->insfp);
        pilprm(pilmen());
    } else {
        pilrun();
    }
    outprf(usrnum);
    return (pilusr->opts & OPT_LEAVE) ? 0 : 1;
}

/*
 * The input routine: act on the caller's line.  Return 1 to keep the
 * caller in the module, 0 to let them leave.
 */
int pilinp(void)
{
    pillck();
    int stay = pillin();
    pilulk();
    return stay;
}

/*
 * Act on a menu choice: the next character of the line.  R is a choice
 * for privileged callers only, and it only asks whether the table is to
 * be emptied (prompt 40); the answer does it.  Anything that is no choice
 * is answered with message 23 when more follows on the line, else 22.
 * PLAY waits for the timer's first start, which builds the table through
 * which the interceptor and the timer reach each game.
 */
void pilsel(void)
{
    int c = cncchr();
    switch (c) {
    case CHC_INSTR: {
        FILE *fp = pilins(MODINS);
        if (fp != NULL) {
            pilusr->insfp = fp;
            pilprm(MSG_INSTR);
        } else {
            pilerr(MSG_NOINS);
        }
        return;
    }
    case CHC_PLAY:
        if (!hasmkey(OPN_PLAYKEY)) {
            pilerr(MSG_NOKEY);
        } else if (piltab == NULL) {
            pilerr(MSG_NOTRDY);
        } else {
            pilcon();
            pilprm(MSG_LEVEL);
        }
        return;
    case CHC_RESET:
        if (pilpri()) {
            pilprm(MSG_RSTASK);
            return;
        }
        break;
    case CHC_SCORE:
        pilhsl();
        return;
    default:
        break;
    }
    if (*nxtcmd != '\0')
        pilerr(MSG_NOCHCM, c);
    else
        pilerr(MSG_NOCHC, c);
}

/*
 * Act on the answer to the level prompt: a number 0..9 becomes the game's
 * level and the game starts; anything else is error 14.
 */
void pillvl(void)
{
    long lvl = cncint();
    if (lvl < LVL_MIN || lvl > LVL_MAX) {
        pilerr(MSG_BADLVL);
        return;
    }
    pilusr->level = (int32_t)lvl;
    pilbeg();
}

/*
 * Act on the answer to the reset's question: a word that begins with Y
 * empties the high-score table; anything else -- N, an empty line (the
 * prompt's default), another word -- keeps it untouched and says so.
 * The rest of the line is dropped, and the menu prompt follows.
 */
void pilrsa(void)
{
    if (cncchr() == CHC_YES)
        pilrst();
    else
        prfmsg(MSG_RSTKPT);
    cncall();
    pilprm(pilmen());
}
