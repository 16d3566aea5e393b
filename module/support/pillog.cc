/*
 * pillog.cc -- the module log and the console audit.
 *
 * pilaud writes one console audit entry through the host (shocst): a
 * title line "source: title" and a detail line of at most AUD_DETMAX
 * characters.  pillog appends one line to a plain text file, optionally
 * stamped with the date and time, optionally suppressed while a guard
 * file exists; the file is opened and closed for every line, so no handle
 * survives between calls.  A log passing its size limit is renamed to the
 * same name with ".1" after it (replacing an older one) and the next line
 * starts a new file, so the timer pass's line every 55 ms (written when
 * the operator asks for it) never fills the operator's disk.
 *
 * pillog is called by the timer thread under the module lock; its stamp
 * uses the text pool and the small buffers, which that lock keeps to one
 * thread at a time.  pilaud changes the host's usrnum for the length of
 * the shocst call, so it runs only on the host's thread.
 */
#include "module/support/pilsup.h"

#include <stdio.h>
#include <string.h>

#define AUD_DETFMT "%-.62s"    /* the detail line: its first 62 characters */
#define AUD_TTLFMT "%s: %s"    /* the title line: source and title */
#define LOG_STPFMT "%s:%s "    /* the stamp: date text, time text */
#define LOG_LINFMT "%s%s\n"    /* a log line: stamp and text */
#define LOG_OLDFMT "%s.1"      /* name the log is renamed to at its limit */
#define TIM_HMSFMT "%02d:%02d:%02d" /* the time text: hours, minutes, seconds */
#define DAT_MDYFMT "%02d%c%02d%c%s" /* the date text: month, day, year */
#define DAT_YRFMT "%04d"       /* the year of the date text */
#define DAT_SEP '-'            /* between month, day and year */
#define DAT_YRSIZ 8            /* room for the year's text */

/* The packed date and time of the host (a FAT disk's layout). */
#define PKD_YRSHF 9            /* date: years since PKD_YRBASE in bits 15..9 */
#define PKD_YRBASE 1980        /* date: the year of a year field of 0 */
#define PKD_MOSHF 5            /* date: month in bits 8..5 */
#define PKD_MOMSK 0x0F         /* date: width of the month field */
#define PKD_DYMSK 0x1F         /* date: day in bits 4..0 */
#define PKT_HRSHF 11           /* time: hour in bits 15..11 */
#define PKT_MISHF 5            /* time: minute in bits 10..5 */
#define PKT_MIMSK 0x3F         /* time: width of the minute field */
#define PKT_SCMSK 0x1F         /* time: seconds / 2 in bits 4..0 */
#define PKT_SCMUL 2            /* time: seconds per unit of the seconds field */

/*
 * Write one console audit entry: the title line "source: title" and the
 * detail line cut to its first 62 characters.  The host's current
 * channel is -1 for the call (the entry is nobody's), then put back.
 */
void pilaud(const char *title, const char *detail, const char *source)
{
    int keep = usrnum;
    usrnum = -1;
    const char *det = pilfmt(AUD_DETFMT, detail != NULL ? detail : "");
    const char *ttl = pilfmt(AUD_TTLFMT, source != NULL ? source : "", title != NULL ? title : "");
    shocst(ttl, det);
    usrnum = keep;
}

/*
 * Rename the log to its ".1" name, replacing an older one, when it has
 * grown past limit bytes; a limit of 0 or less leaves it to grow.
 */
static void pillgr(const char *file, long size, long limit)
{
    if (limit <= 0 || size <= limit)
        return;
    const char *old = pilfmt(LOG_OLDFMT, file);
    remove(old);
    rename(file, old);
}

/*
 * Append text and a newline to the file, after the date and time stamp
 * when stamp is nonzero.  Nothing is written while a guard is given (not
 * NULL, not empty) and pilexs finds it.  A file that cannot be opened
 * loses the line without a word.  When the line has taken the file past
 * limit bytes, the file is set aside under its ".1" name and the next
 * line starts a new one.
 */
void pillog(const char *text, const char *file, const char *guard, int stamp, long limit)
{
    if (guard != NULL && guard[0] != '\0' && pilexs(guard))
        return;
    FILE *fp = fopen(file, "a");
    if (fp == NULL)
        return;
    const char *stp = "";
    if (stamp)
        stp = pilfmt(LOG_STPFMT, pildat(DAT_MDY), piltim(TIM_HMS));
    fprintf(fp, LOG_LINFMT, stp, text);
    long size = -1;
    if (fseek(fp, 0L, SEEK_END) == 0)
        size = ftell(fp);
    fclose(fp);
    pillgr(file, size, limit);
}

/* Return 1 if a file of that name exists; 0 if not, and 0 for any name
   holding a wildcard character. */
int pilexs(const char *name)
{
    if (name == NULL || pilwld(name))
        return 0;
    struct fndblk fb;
    return fndfile(&fb, name, 0) != 0;
}

/* Return 1 if the text holds '*' or '?', else 0. */
int pilwld(const char *text)
{
    if (text == NULL)
        return 0;
    return strchr(text, '*') != NULL || strchr(text, '?') != NULL;
}

/*
 * Return the host's time of day (now) as "hh:mm:ss" on the 24-hour clock,
 * in the next small buffer.  TIM_HMS is the only layout; any other format
 * gets it too.
 */
char *piltim(int format)
{
    (void)format;
    return piltfm(now());
}

/* Return the packed time t as "hh:mm:ss" on the 24-hour clock, in the
   next small buffer. */
char *piltfm(unsigned t)
{
    int hour = (int)(t >> PKT_HRSHF);
    int min = (int)((t >> PKT_MISHF) & PKT_MIMSK);
    int sec = (int)(t & PKT_SCMSK) * PKT_SCMUL;
    char *buf = pilbuf();
    snprintf(buf, SMLSIZ, TIM_HMSFMT, hour, min, sec);
    return buf;
}

/*
 * Return the host's date (today) as "mm-dd-yyyy", in the next small
 * buffer.  DAT_MDY is the only layout; any other format gets it too.
 */
char *pildat(int format)
{
    (void)format;
    return pildfm(today());
}

/* Return the packed date d as "mm-dd-yyyy", in the next small buffer; a
   month or day field of 0 reads as 1. */
char *pildfm(unsigned d)
{
    int year = (int)(d >> PKD_YRSHF) + PKD_YRBASE;
    int month = (int)((d >> PKD_MOSHF) & PKD_MOMSK);
    int day = (int)(d & PKD_DYMSK);
    if (month == 0)
        month = 1;
    if (day == 0)
        day = 1;
    char yr[DAT_YRSIZ];
    snprintf(yr, sizeof yr, DAT_YRFMT, year);
    char *buf = pilbuf();
    snprintf(buf, SMLSIZ, DAT_MDYFMT, month, DAT_SEP, day, DAT_SEP, yr);
    return buf;
}
