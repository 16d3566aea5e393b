/*
 * pilpce.cc -- pieces: the shape and colour tables, dealing the next
 * piece, and the quarter turn and flip of the falling piece's mask.
 *
 * Box rows and columns count 0..3 from the top left; box cell (r, c) is
 * mask bit 15 - (4r + c).  Nothing here tests a fit, touches the board or
 * draws.
 */
#include "module/engine/pilrec.h"

#include "module/support/pilsup.h"

#define MIRROR_LO 1     /* mirror draw: lowest value */
#define MIRROR_HI 100   /* mirror draw: highest value */
#define MIRROR_AT 50    /* mirror draw: above this the shape is flipped */
#define TURNS_MAX 3     /* quarter turns drawn: 0..TURNS_MAX */
#define MASKBITS 0xFFFFu /* a mask is kept to 16 bits */
#define ROWBITS 0xFu    /* the four bits of one box row */

const struct pilshr pilshp[] = {
    {"0000011001100000", "square"},              /* 1: 0x0660 */
    {"0010011100100000", "plus"},                /* 2: 0x2720 */
    {"0000010101110000", "U, open side up"},     /* 3: 0x0570 */
    {"0000001101100000", "S (skew)"},            /* 4: 0x0360 */
    {"0000011100100000", "T, stem down"},        /* 5: 0x0720 */
    {"0000011101000000", "L"},                   /* 6: 0x0740 */
    {"0000111100000000", "straight, in row 1"},  /* 7: 0x0F00 */
    {"0000011001000000", "three-cell corner"},   /* 8: 0x0640 */
    {"0000011000000000", "two-cell bar"},        /* 9: 0x0600 */
};
const int pilshn = COUNTOF(pilshp);

const int pilpal[] = {
    4,  /* 1: blue */
    12, /* 2: bright blue */
    2,  /* 3: green */
    10, /* 4: bright green */
    9,  /* 5: bright red */
    14, /* 6: bright cyan */
    5,  /* 7: magenta */
    13, /* 8: bright magenta */
    3,  /* 9: yellow */
    11, /* 10: bright yellow */
    7,  /* 11: white */
    15, /* 12: bright white */
    1,  /* 13: red */
};
const int pilpan = COUNTOF(pilpal);

/* Return the mask of a pattern: each '0'/'1' shifted in, bit 15 first. */
uint16_t pilmsk(const char *pat)
{
    uint32_t mask = 0;
    for (const char *p = pat; *p != '\0'; p++)
        mask = ((mask << 1) + (uint32_t)(*p - '0')) & MASKBITS;
    return (uint16_t)mask;
}

/* Return mask turned a quarter anticlockwise: new (r, c) = old (c, 3 - r). */
static uint16_t pilqtr(uint16_t mask)
{
    uint16_t out = 0;
    for (int r = 0; r < BOXSIZ; r++)
        for (int c = 0; c < BOXSIZ; c++)
            if (mask & (1u << (BOXTOP - (BOXSIZ * c + (BOXSIZ - 1) - r))))
                out |= (uint16_t)(1u << (BOXTOP - (BOXSIZ * r + c)));
    return out;
}

/* Return mask with its box rows reversed; columns stay. */
static uint16_t pilrev(uint16_t mask)
{
    uint16_t out = 0;
    for (int r = 0; r < BOXSIZ; r++) {
        uint32_t bits = (mask >> (BOXSIZ * (BOXSIZ - 1 - r))) & ROWBITS;
        out |= (uint16_t)(bits << (BOXSIZ * r));
    }
    return out;
}

/*
 * Deal pilusr's next piece with four draws, in this order: shape 1..9,
 * mirror 1..100 (above 50 flipped), quarter turns 0..3, colour 1..13.
 * A single game draws from the module's generator; a versus game from
 * the player's copy of the room's, so everyone in the room is dealt the
 * same pieces.  Writes nxt only.
 */
void pilnew(void)
{
    int32_t (*drw)(int32_t lo, int32_t hi) = pilusr->vs.room != 0 ? pilvrn : pilrnd;
    int s = drw(SHP_FIRST, pilshn);
    uint16_t mask = pilmsk(pilshp[s - SHP_FIRST].pat);
    if (drw(MIRROR_LO, MIRROR_HI) > MIRROR_AT)
        mask = pilrev(mask);
    int t = drw(0, TURNS_MAX);
    for (int k = 0; k < t; k++)
        mask = pilqtr(mask);
    pilusr->nxt.mask = mask;
    int k = drw(PAL_FIRST, pilpan);
    pilusr->nxt.color = pilpal[k - PAL_FIRST];
}

/* Turn pileng's falling piece a quarter anticlockwise. */
void pilrot(void)
{
    pileng->cur.mask = pilqtr(pileng->cur.mask);
}

/* Flip pileng's falling piece top to bottom. */
void pilflp(void)
{
    pileng->cur.mask = pilrev(pileng->cur.mask);
}
