/*
 * pilsnd.cc -- sound effects as ANSI music.
 *
 * A tune goes out as ESC [, the tune's text, and the byte SO that ends
 * the music sequence, on the engine-side channel, and only while the
 * caller has switched sound on (OPT_SOUND, key S).
 */
#include "module/screen/pilscr.h"

#include "module/engine/pilrec.h"

#define MUSEND 14 /* SO: ends a music sequence */

/* A row of the tune table. */
struct piltun {
    const char *txt; /* the music text, sent as written */
};

static const struct piltun tuntab[] = {
    {"MLO0B100"},                         /* SND_FALL: moved down a row */
    {"MLO5G100"},                         /* SND_LAND: landed */
    {"MLO5G100F100E100D100C100B100A100"}, /* SND_DROP: a drop fell */
    {"MLO5A200B200C200D200E200F200G200"}, /* SND_ROW: a full row */
    {"MLO3A200B200C200D200E200F200G200"}, /* SND_TURN: turned or flipped */
};

/* Play tune n on pilech if sound is on; an unknown tune plays nothing. */
void pilsnd(int n)
{
    if ((pileng->opts & OPT_SOUND) == 0)
        return;
    if (n < 0 || n >= COUNTOF(tuntab))
        return;
    chious(pilech, "\x1b[");
    chious(pilech, tuntab[n].txt);
    chiout(pilech, MUSEND);
}
