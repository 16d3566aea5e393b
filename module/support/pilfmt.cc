/*
 * pilfmt.cc -- the formatted-text pool and the prompt helpers.
 *
 * pilfmt formats into one rotating 4096-byte pool, so callers can build a
 * text and pass it on without allocating or freeing anything.  A text
 * always starts at most TXTWRP bytes into the pool; one of n bytes (its
 * terminator included) stays intact at least until the texts made after
 * it add up to more than TXTWRP - n bytes.  pilbuf hands out small scratch
 * buffers in rotation.  pilprf and pilmsg append to the host's prompt
 * buffer, never past its end; pilcat stops the system naming the module.
 */
#include "module/support/pilsup.h"

#include <stdio.h>

int pilmno;                  /* the module number from register_module; written by start-up */
char *txtpool;               /* the text pool; written by the first pilfmt */
char *txtcur;                /* start of the next text; written by pilfmt */
int16_t txttot;              /* bytes used since the pool last wrapped; written by pilfmt */
char smlbuf[SMLCNT][SMLSIZ]; /* the small buffers; written by whoever pilbuf gave them to */
int smlidx;                  /* small buffer handed out last; written by pilbuf */

/*
 * Return the formatted text, written at txtcur.  A text that would not
 * fit in the rest of the pool is cut there (callers keep texts below
 * TXTWRP characters, which always fit).
 */
char *pilfmt(const char *fmt, ...)
{
    if (txtpool == NULL) {
        txtpool = (char *)alcmem(TXTSIZ);
        txtcur = txtpool;
        txttot = 0;
    }
    char *text = txtcur;
    int room = TXTSIZ - (int)(txtcur - txtpool);
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(text, (size_t)room, fmt, ap);
    va_end(ap);
    if (len < 0) {
        len = 0;
        text[0] = '\0';
    }
    if (len > room - 1)
        len = room - 1;
    int used = txttot + len + 1;
    if (used <= TXTWRP) {
        txttot = (int16_t)used;
        txtcur += len + 1;
    } else {
        txttot = 0;
        txtcur = txtpool;
    }
    return text;
}

/* Return the next small buffer: 1, 2, ..., 9, 0, 1, ... from load. */
char *pilbuf(void)
{
    smlidx = (smlidx + 1) % SMLCNT;
    return smlbuf[smlidx];
}

/*
 * Append the formatted text to the prompt buffer at prfptr and move
 * prfptr to its terminator.  The text is cut at the end of the buffer
 * (prfbuf + prfsiz); nothing is ever written past it, and nothing at all
 * while prfptr lies outside the buffer.
 */
void pilprf(const char *fmt, va_list ap)
{
    if (prfptr < prfbuf)
        return;
    int room = prfsiz - (int)(prfptr - prfbuf);
    if (room <= 0)
        return;
    int len = vsnprintf(prfptr, (size_t)room, fmt, ap);
    if (len < 0) {
        *prfptr = '\0';
        return;
    }
    if (len > room - 1)
        len = room - 1;
    prfptr += len;
}

/* Append message msgno of the current message file, formatted with ap. */
void pilmsg(int msgno, va_list ap)
{
    const char *fmt = getMsgBlk(msgno);
    if (fmt == NULL)
        return;
    pilprf(fmt, ap);
}

/* Stop the system with "name: text", the name being this module's. */
void pilcat(const char *fmt, ...)
{
    clrprf();
    const char *name = "";
    if (module != NULL && pilmno > 0 && pilmno < nmods && module[pilmno] != NULL)
        name = module[pilmno]->descrp;
    prf("%s: ", name);
    va_list ap;
    va_start(ap, fmt);
    pilprf(fmt, ap);
    va_end(ap);
    catastro("%s", prfbuf);
}
