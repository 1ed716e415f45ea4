/* index.h: the neighbour index of the simulators, and from which size
 * each kind of query asks it.  A uniform grid of cells over the field or
 * box (cells.h) carries the storage each access pattern takes: bins of
 * float copies for the sequential simulators, which only add points
 * (bins.h), slots that a query gathers whole, for the interaction
 * products and the bivariate conflict test (slots.h), and the cache-line
 * buckets of the relocation and acceptance models, whose queries ask for
 * one point or the nearest (buckets.h). */
#ifndef ROVIMAL_INDEX_H
#define ROVIMAL_INDEX_H

#include "rules.h"
#include "cells.h"
#include "scratch.h"
#include "bins.h"
#include "slots.h"
#include "buckets.h"

#pragma GCC visibility push(hidden)

namespace rovimal {

/* Fewer points than a crossover are scanned, which is faster there than
 * the grid: the scans screen points in SIMD lanes at a fraction of a
 * nanosecond each, a grid query costs its set-up and a list walk per
 * point.  Measured per kind of query (ranges of two to three mean
 * spacings): the d_min tests, which stop at the first hit, in the plane
 * and in a box, and the same test of fixed points, whose bins are built
 * once for all its queries; and the bivariate conflict test and the
 * interaction products, which see every point within reach through
 * Slots, whose query reads a cell's points in lanes (the products stop
 * at a hard core's pair).
 * (The buckets have crossovers of their own, below.)  A build with
 * ROVIMAL_SCAN_BELOW=k uses k for all of them (the tests use 1, so that
 * small cases go through the grid too). */
#ifndef ROVIMAL_SCAN_BELOW
#define ROVIMAL_SCAN_BELOW 0
#endif
constexpr int crossover(int measured)
{
    return ROVIMAL_SCAN_BELOW > 0 ? ROVIMAL_SCAN_BELOW : measured;
}
constexpr int DMIN_CROSSOVER = crossover(256);
constexpr int BOX_CROSSOVER = crossover(512);
constexpr int FIXED_CROSSOVER = crossover(128);
constexpr int PRODUCT_CROSSOVER = crossover(512);
constexpr int SLOTS_CROSSOVER = crossover(256);

/* Pattern sizes from which the simulators ask the buckets: the d_min
 * test of dminlulbd and the nearest distance of dminacc_bd, whose forty
 * relocation steps a point pay for the buckets from some 15 to 20
 * points on (below, a query's set-up costs more than the few points it
 * spares), and the nearest distance of dminacc, which places each point
 * once. */
constexpr int BUCKET_DMIN_CROSSOVER = crossover(20);
constexpr int BUCKET_NEAREST_CROSSOVER = crossover(15);
constexpr int BUCKET_PLACEMENT_CROSSOVER = crossover(80);
/* Below this many points dminlulbd's test, where the buckets do not
 * serve, is a plain loop, as fast as the plain transcription; the scan in
 * lanes is slower there, by up to a quarter at 10 to 60 points.  Kept
 * apart from ROVIMAL_SCAN_BELOW, which asks the buckets first. */
constexpr int PLAIN_DMIN_BELOW = 20;
/* Pattern size from which the nearest-distance queries' cells are about
 * dmax wide, a line to each, and the queries take the 2 x 2 cells first:
 * below, the 3 x 3 cells, cached, are the faster. */
constexpr int BUCKET_QUARTER_CROSSOVER = crossover(60000);

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_INDEX_H */
