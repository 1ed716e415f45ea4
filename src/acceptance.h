/* acceptance.h: the candidate loop of the models of the acceptance
 * table, dminacc and dminacc_bd, compiled once per lane width with the
 * buckets' nearest-distance query inlined into it. */
#ifndef ROVIMAL_ACCEPTANCE_H
#define ROVIMAL_ACCEPTANCE_H

#include "rules.h"
#include "index.h"

#pragma GCC visibility push(hidden)

namespace rovimal {

/* A run of a simulator of the acceptance table over the buckets, in the
 * window [0, w] x [0, h]: dminacc, and dminacc_bd from its initial
 * pattern on. */
struct AcceptRun {
    Buckets &buckets;
    const AcceptTable &table;
    double w, h, dmax;
    int n;
    double *xpts, *ypts;
    int *nrejects;
};

/* Steps::run<V, Q>(run), the simulator's whole candidate loop, in the
 * widest lanes this CPU takes and with the 2 x 2 queries where the
 * buckets take them (run() is inlined into each, so that the loop takes
 * the lanes' instruction set); false when a point or birth reached the
 * candidate limit. */
#ifdef ROVIMAL_WIDE
template <class Steps>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) bool steps_wide(const AcceptRun &run)
{
    return run.buckets.quarters() ? Steps::template run<Quad, true>(run)
                                : Steps::template run<Quad, false>(run);
}
#endif

template <class Steps>
__attribute__((noinline)) bool steps_pair(const AcceptRun &run)
{
    return run.buckets.quarters() ? Steps::template run<Pair, true>(run)
                                : Steps::template run<Pair, false>(run);
}

template <class Steps>
bool steps_in_lanes(const AcceptRun &run)
{
#ifdef ROVIMAL_WIDE
    if (wide_lanes())
        return steps_wide<Steps>(run);
#endif
    return steps_pair<Steps>(run);
}

/* Whether a run for npts points within dmax takes the 2 x 2 queries: cells
 * about dmax wide, from the pattern size where that leaves few points to
 * a cell. */
inline bool quarters_for(int npts, double dmax, double w, double h)
{
    return npts >= BUCKET_QUARTER_CROSSOVER && dmax > 0.0 && dmax * dmax <= 2.25 * (w * h / npts);
}

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_ACCEPTANCE_H */
