/*
 * pilins.cc -- the instructions viewer.
 *
 * The menu's INSTRUCTIONS choice shows TRENKO.INS page by page.  A page
 * is sent only once the channel's output buffer has emptied completely,
 * so at most one page is ever queued and a line typed by the caller stops
 * the text at once.  The viewer is driven by the module's own status 240:
 * opening the file injects the first, every page step injects the next,
 * and the status routine calls the page step for each one that arrives in
 * sub-state 29.
 *
 * Lines: a carriage return ends a line and belongs to it; a line feed
 * right after it is dropped; any other line feed is an ordinary character;
 * a run of 255 characters without a carriage return is a line by itself.
 */
#include "module/engine/pilrec.h"
#include "module/host/pilhst.h"
#include "module/support/pilsup.h"

/*
 * Open the instructions file for the current channel, as bytes.  When it
 * opened, the first page step is requested (status 240) and the rest of
 * the caller's line is dropped.  Return the open file, or NULL.
 */
FILE *pilins(const char *name)
{
    FILE *fp = fopen(name, "rb");
    if (fp != NULL) {
        btuinj(usrnum, STS_PILO);
        cncall();
    }
    return fp;
}

/*
 * One page step.  While the channel still has output queued it sends
 * nothing and only asks to be called again; once the buffer is empty it
 * sends as many lines as fit in the page room (the free space, at most
 * PAGMAX), filling until no more than PAGMIN bytes of room are left.
 * A "%" in the file is shown as it is.  The host expands text variables
 * in the page before it goes out.  Return 1 while more is to come, 0 once
 * the file has been shown (then it is closed).
 */
int pilpag(FILE **slot)
{
    if (*slot == NULL)
        return 0;
    int avail = btuoba(usrnum);
    if (avail == outbsz - 1) {
        int room = avail < PAGMAX ? avail : PAGMAX;
        if (room > PAGMIN) {
            char line[LINSIZ];
            int got = 0;
            clrprf();
            while (room > PAGMIN) {
                int n = pilrdl(line, LINSIZ, *slot);
                if (n == 0)
                    break;
                prf("%s", line);
                room -= n;
                got += n;
            }
            if (got == 0) {
                pilfcl(slot);
                return 0;
            }
            xlttxv(prfbuf, outbsz);
            outprf(usrnum);
        }
    }
    btuinj(usrnum, STS_PILO);
    return 1;
}

/* Close the file in the slot, if one is there, and empty the slot. */
void pilfcl(FILE **slot)
{
    if (*slot != NULL) {
        fclose(*slot);
        *slot = NULL;
    }
}

/*
 * Read one line into buf, at most n - 1 characters, and terminate it.
 * A carriage return is stored and ends the line; the character after it
 * is read too and put back unless it is a line feed.  A read error counts
 * as the end of the file.  Return the number of characters stored, the
 * carriage return counted; 0 at the end of the file.
 */
int pilrdl(char *buf, int n, FILE *fp)
{
    int len = 0;
    while (len < n - 1) {
        int c = getc(fp);
        if (c == EOF)
            break;
        buf[len++] = (char)c;
        if (c == '\r') {
            int after = getc(fp);
            if (after != '\n' && after != EOF)
                ungetc(after, fp);
            break;
        }
    }
    buf[len] = '\0';
    return len;
}
