/*
 * pilrec.cc -- the current records.
 *
 * The module reaches a channel's pilrec in one of two ways: user context
 * through pilusr, engine context through pilech and pileng.  The two pairs
 * are separate, so neither context can disturb the other's choice.
 */
#include "module/engine/pilrec.h"

struct pilrec *pilusr; /* user-side current record; written by pilctx before any user-context work */
int pilech;            /* engine-side current channel; written by the interceptor and the timer pass */
struct pilrec *pileng; /* engine-side current record; written by the interceptor and the timer pass */
