/*
 * pilkey.cc -- access-key expressions.
 *
 * Who may do something is configured by naming one of the host's access
 * keys in an option of the message file.  The option may carry a prefix
 * of at most one '!' and at most one '*', in either order, before the
 * key name: '!' turns the test round, '*' asks that the caller hold the
 * key in their own right, not merely through the channel's master flag.
 * Whatever follows the prefix -- further '!' or '*' included -- is the
 * key name handed to the host.
 */
#include "module/support/pilsup.h"

#define KEY_NOT '!' /* prefix: the test is negated */
#define KEY_OWN '*' /* prefix: the key must be held without the master flag */

/*
 * Return nonzero if the current caller satisfies the expression.  Without
 * '!' the answer is the host's own, unchanged; with '!' it is exactly 1
 * or 0.
 */
int pilkey(const char *expr)
{
    int neg = 0;
    int own = 0;
    if (expr[0] == KEY_NOT) {
        neg = 1;
        expr++;
        if (expr[0] == KEY_OWN) {
            own = 1;
            expr++;
        }
    } else if (expr[0] == KEY_OWN) {
        own = 1;
        expr++;
        if (expr[0] == KEY_NOT) {
            neg = 1;
            expr++;
        }
    }
    int ans = own ? pilhkm(expr) : haskey(expr);
    if (neg)
        return ans == 0 ? 1 : 0;
    return ans;
}

/*
 * Return the host's answer whether the current caller holds the key, asked
 * while the channel's master flag is cleared.  The flag is put back as it
 * was at once; no other bit of the flag word is touched.
 */
int pilhkm(const char *key)
{
    uint32_t master = usrptr->flags & CHF_MASTER;
    usrptr->flags &= ~CHF_MASTER;
    int ans = haskey(key);
    usrptr->flags |= master;
    return ans;
}
