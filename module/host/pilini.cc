/*
 * pilini.cc -- the module's registration, start-up and shutdown.
 *
 * The host loads the module once and calls _init__trenko: the message
 * file is opened, the module and its text variable registered, the
 * options read, the pause notice's text kept for the key interceptor
 * (which cannot read messages), the high-score file opened (its record
 * made when it has none), the per-channel record declared, and the first
 * real-time kick asked for, which later builds the record-pointer table
 * and starts the timer thread.  At system shutdown pilfin writes a
 * high-score table the data file still lacks (or prints it on the
 * console), closes both files and stops the thread between two passes.
 */
#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/realtime/pilrtm.h"
#include "module/scores/pilscs.h"
#include "module/screen/pilscr.h"
#include "module/support/pilsup.h"

#define KICK_SECS 1 /* seconds from start-up to the first real-time kick */

const char pilver[] = "1.00"; /* the version text */
MSGFILE *pilmsf;              /* TRENKO.MCV; written by start-up, cleared by pilfin */
int pilchg;                   /* the charge while playing; written by start-up */
char *pilpkx;                 /* the privileged-key expression; written by start-up */

/* The module record; the host keeps a pointer to it for the whole run. */
struct modrec pilmod = {
    "",     /* description: the display name, filled at start-up */
    NULL,   /* slot 1: logon */
    pilinp, /* slot 2: input */
    pilstt, /* slot 3: status */
    NULL,   /* slot 4: injected message */
    NULL,   /* slot 5: logoff */
    pilhup, /* slot 6: hang-up */
    NULL,   /* slot 7: midnight */
    NULL,   /* slot 8: account deleted */
    pilfin, /* slot 9: shutdown */
};

/*
 * The size limit of PILO.LOG in bytes: option 7 in KiB, or LOGKB_DEF KiB
 * when an operator's message file leaves the option out or empty.  A value
 * that is there but no number in range stops the system (numopt names the
 * file and line).
 */
static long pillgo(void)
{
    const char *text = stgopt(OPN_LOGKB);
    if (text == NULL || text[0] == '\0')
        return LOGKB_DEF * KIB;
    return numopt(OPN_LOGKB, LOGKB_MIN, LOGKB_MAX) * KIB;
}

/*
 * Whether each timer pass writes its line to PILO.LOG: option 8, 1 for
 * yes and 0 for no; a message file that leaves it out or empty means no,
 * so an operator's older file starts as before, with a quiet log.  A
 * value that is there but neither 0 nor 1 stops the system.
 */
static int pillpo(void)
{
    const char *text = stgopt(OPN_LOGPASS);
    if (text == NULL || text[0] == '\0')
        return RT_LOGOFF;
    return numopt(OPN_LOGPASS, RT_LOGOFF, RT_LOGON) == RT_LOGON ? RT_LOGON : RT_LOGOFF;
}

/*
 * Start-up, called once by the host when it loads the module.  Start-up
 * looks at no result of the host's calls but the record lookup: a message
 * file, data file or memory that cannot be had is the host's to report.
 */
extern "C" PIL_EXPORT void _init__trenko(void)
{
    pillck();
    pilmsf = opnmsg(pilfmt("%s.MCV", MODCODE));
    setmbk(pilmsf);
    pilrng(-1);
    stzcpy(pilmod.descrp, gmdnam(MODMDF), sizeof pilmod.descrp);
    pilmno = register_module(&pilmod);
    register_textvar(MODTXV, pilhsv);
    register_textvar(MODTXR, pilhsd);
    pilchg = (int)numopt(OPN_CHARGE, CHG_MIN, CHG_MAX);
    pilpkx = stgopt(OPN_PRIVKEY);
    pillgx = pillgo();
    pillgp = pillpo();
    clrprf(); /* the prompt buffer formats the pause notice, as every message */
    prfmsg(MSG_PAUSED);
    pilpsi(prfbuf, (int)(prfptr - prfbuf));
    clrprf();
    pilhso();
    dclvda(sizeof(struct pilrec));
    rtkick(KICK_SECS, pilkck);
    usrnum = -1;
    shocst(pilfmt("%s v%s", pilmod.descrp, pilver),
           pilfmt("Module %d ready; charge %d, log limit %ld KiB", pilmno, pilchg,
                  pillgx / KIB));
    pilulk();
}

/*
 * Shutdown, called once by the host: a high-score table TRENKO.DAT lacks
 * is written, or printed on the console when it still cannot be; the
 * message file and the data file are closed when they are open (after a
 * failed reset the data file was reopened, so its handle is always the
 * live one), then the timer thread is stopped between two passes and
 * waited for.  The lock is not held while waiting: the thread needs it
 * to finish its pass.  Only a thread that was started and has ended is
 * reported.
 */
void pilfin(void)
{
    pillck();
    if (pilmsf != NULL) {
        clsmsg(pilmsf);
        pilmsf = NULL;
    }
    pilhsx();
    if (hsfile != NULL) {
        dfaClose(hsfile);
        hsfile = NULL;
    }
    pilulk();
    if (pilstp()) {
        pillck();
        pilaud("THEAD STOPPED", pilfmt("Thread ID [%d]", (int)pilthi), MODCODE);
        pilulk();
    }
}
