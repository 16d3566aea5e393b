/*
 * pilrnd.cc -- the module's random numbers.
 *
 * A lagged generator: it keeps the last 55 words it made and makes each
 * new one from two of them, w(t) = (ror1(w(t - 26)) XOR w(t - 55)) + 1.
 * The table is filled from the host's packed time of day, so two start-ups
 * at the same clock value deal the same pieces.  It serves the game alone:
 * start-up fills it, pilnew draws from it, both on the host's thread.
 * All arithmetic on words is unsigned 32-bit with wrap-around.
 */
#include "module/support/pilsup.h"

#define RNDLAG 29         /* slot ahead of rndidx holding the word made 26 draws ago */
#define RNDKEY 0x659F1BB3u /* mixed into the clock value for the first word */

uint32_t rndtab[RNDLEN]; /* the last RNDLEN words; written by pilrng only */
int32_t rndidx;          /* slot of the next word replaced; written by pilrng only */
int32_t rndsed;          /* 1 once rndtab was filled; written by pilrng only */

/* Return x rotated right by n bits, one bit at a time; n <= 0 leaves x. */
uint32_t pilror(uint32_t x, int16_t n)
{
    for (int k = 0; k < n; k++)
        x = (x >> 1) | (x << 31);
    return x;
}

/* Fill rndtab from the clock; rndidx keeps its place. */
static void pilfil(void)
{
    rndsed = 1;
    uint32_t c = (uint32_t)(uint16_t)now();
    rndtab[0] = (c ^ RNDKEY) + 1;
    for (int k = 1; k < RNDLEN; k++)
        rndtab[k] = (pilror(rndtab[k - 1], 1) ^ rndtab[0]) + 1;
}

/* Make the next word and return it modulo range + 1 (the whole word when
   range + 1 wraps to 0). */
static uint32_t pildrw(uint32_t range)
{
    int32_t j = (rndidx + RNDLAG) % RNDLEN;
    uint32_t v = (pilror(rndtab[j], 1) ^ rndtab[rndidx]) + 1;
    rndtab[rndidx] = v;
    rndidx = (rndidx + 1) % RNDLEN;
    if (range == UINT32_MAX)
        return v;
    return v % (range + 1);
}

/*
 * Return a number in 0..n.  The first call, and every call with n < 0,
 * fills the table from the clock first; a negative n then acts as -n.
 * The negation is done unsigned, so n = INT32_MIN asks for 0..2^31.
 */
int32_t pilrng(int32_t n)
{
    uint32_t range = (uint32_t)n;
    if (rndsed == 0 || n < 0)
        pilfil();
    if (n < 0)
        range = 0u - (uint32_t)n;
    return (int32_t)pildrw(range);
}

/*
 * Return a number in lo..hi, both ends included, using one word.  The
 * width hi - lo is taken unsigned, so a range wider than INT32_MAX never
 * reads as a refill request; hi < lo is taken as lo..lo.
 */
int32_t pilrnd(int32_t lo, int32_t hi)
{
    uint32_t range = hi < lo ? 0u : (uint32_t)hi - (uint32_t)lo;
    if (rndsed == 0)
        pilfil();
    return (int32_t)((uint32_t)lo + pildrw(range));
}
