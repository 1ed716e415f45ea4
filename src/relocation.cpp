/* relocation.cpp: the birth-and-death relocation simulators and the
 * bivariate d_min model.
 *
 * dminlulbd and dminacc_bd start from a uniform pattern and make
 * STEPS_PER_POINT * npts + 1 relocation steps: each step removes a random
 * point (its slot receives the birth slot 0) and retries a birth in slot 0
 * until the model's test accepts it.  bdmin_bd sweeps over a two-type
 * pattern the caller supplies, relocating every point in turn. */
#include "rovimal.h"
#include "rules.h"
#include "index.h"
#include "acceptance.h"

#include <climits>

using namespace rovimal;

namespace {

/* A wide running total as the int an output holds, held at INT_MAX
 * rather than wrapped round once it grows past it. */
inline int saturated(long long total)
{
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

/* Outcome of the bivariate conflict test: constraint +1 when the first
 * conflicting point has the cell's type, -1 when it has the other, 0 (id
 * -1) when none conflicts. */
struct Conflict {
    int constraint;
    int id;
};

/* Conflict test of cell `cell` of a two-type pattern (type 1 at indices
 * below n1): the first point in index order, the cell skipped, lying
 * strictly closer than dsame (same type) or d12 (other type).  Distances
 * are compared squared, so a negative distance acts as its absolute
 * value and a pair at exactly the distance does not conflict.  The
 * indices are scanned in order as runs of one threshold each: the type-1
 * points, then the type-2 points, each without the cell. */
Conflict first_conflict(const double *xpts, const double *ypts, int n1,
                        int n2, int cell, double dsame, double d12)
{
    const int n = n1 + n2 > 0 ? n1 + n2 : 0;
    /* the cell's coordinates are read only when some other point is
     * tested against them: none are there with no points, or with the
     * cell the only one */
    if (n == 0 || (n == 1 && cell == 0))
        return Conflict{0, -1};
    const bool cell_type1 = cell < n1;
    const PlaneSq sq{xpts, ypts, xpts[cell], ypts[cell]};
    /* where the types part within 0..n-1, so that a negative count makes
     * no run reach outside it */
    const int split = n1 < 0 ? 0 : n1 > n ? n : n1;
    /* a cell index outside 0..n-1 skips nothing */
    const int before = cell < 0 ? 0 : cell > n ? n : cell;
    const int after = cell < 0 ? 0 : cell >= n ? n : cell + 1;
    const struct {
        int from, to;
        bool same;
    } runs[] = {{0, cell_type1 ? before : split, cell_type1},
                {cell_type1 ? after : split, cell_type1 ? split : before, true},
                {cell_type1 ? split : after, n, !cell_type1}};
    for (const auto &run : runs) {
        const double threshold = run.same ? dsame * dsame : d12 * d12;
        const int j = first_hit(run.from, run.to, threshold, sq,
                                [threshold](double s) { return s < threshold; });
        if (j >= 0)
            return Conflict{run.same ? 1 : -1, j};
    }
    return Conflict{0, -1};
}

/* first_conflict, asking the slots, which hold every point of the
 * pattern, where they can: the first conflict in index order is the least
 * index of the points that conflict, and only points whose squares are
 * below the larger square can (invariant 13 of EXACTNESS.md).  The
 * slots' squares are those of the pattern's coordinates (copies of them,
 * but for the cell's own, which is skipped). */
Conflict first_conflict(const Slots &slots, const double *xpts,
                        const double *ypts, int n1, int n2, int cell,
                        double dsame, double d12)
{
    const double same = dsame * dsame, cross = d12 * d12;
    if (n1 >= 0 && n2 >= 0 && slots.serves(static_cast<long long>(n1) + n2 - 1) &&
        (same == 0.0 || searchable(same)) &&
        (cross == 0.0 || searchable(cross))) {
        const bool cell_type1 = cell < n1;
        const double c[2] = {xpts[cell], ypts[cell]};
        const double far = same > cross ? same : cross;
        const auto sq_at = [&](const double *xs, const double *ys) {
            return PlaneSq{xs, ys, c[0], c[1]};
        };
        Conflict first{0, -1};
        const Found f = slots.find_within(c, std::sqrt(far), far, sq_at, [&](int k, double s) {
            const bool is_same = (k < n1) == cell_type1;
            if (k != cell && (first.id < 0 || k < first.id) && s < (is_same ? same : cross))
                first = Conflict{is_same ? 1 : -1, k};
            return false;
        });
        if (f != Found::scan)
            return first;
    }
    return first_conflict(xpts, ypts, n1, n2, cell, dsame, d12);
}

/* Initial pattern of the relocation simulators: npts uniform points in
 * [x0, x0 + w] x [y0, y0 + h], x drawn before y, point by point. */
void uniform_pattern(double *xpts, double *ypts, int npts, double x0,
                     double w, double y0, double h)
{
    for (int i = 0; i < npts; ++i) {
        xpts[i] = uniform_in(x0, w);
        ypts[i] = uniform_in(y0, h);
    }
}

/* The buckets of a relocation run over slots 1..npts-1 of a pattern in
 * the window: slot 0, the birth slot, stays out of them.  None where
 * its queries, over npts - 1 points, would not ask them: kept up to
 * date for nothing, they would cost every step a move. */
Buckets slot_buckets(const double *xpts, const double *ypts, int npts, double x0,
                     double w, double y0, double h, double reach, int below,
                     bool quarters = false)
{
    if (npts - 1 < below)
        return Buckets();
    const double origin[2] = {x0, y0}, side[2] = {w, h};
    Buckets buckets(origin, side, npts, reach, below, quarters);
    for (int k = 1; k < npts; ++k)
        buckets.insert(k, xpts[k], ypts[k]);
    return buckets;
}

/* The removal of one relocation step (remove_into_birth_slot), the
 * buckets following it: the point that stood in slot k leaves, the former
 * slot-0 point enters at k.  Returns k. */
int removal_followed(Buckets &buckets, double *xpts, double *ypts, int npts)
{
    const int k = remove_into_birth_slot(xpts, ypts, npts);
    if (k != 0)
        buckets.move(k, xpts[k], ypts[k]);
    return k;
}

/* A birth of dminlulbd passes when the candidate in slot 0 lies at least
 * d from every other slot; the scan stops at the first that is closer. */
bool birth_clear(const Buckets &buckets, const double *xpts, const double *ypts,
                 int npts, double d)
{
    const double dd = d * d;
    const PlaneSq sq{xpts, ypts, xpts[0], ypts[0]};
    if (buckets.serves(npts - 1)) {
        const double c[2] = {xpts[0], ypts[0]};
        const Found f = buckets.closer(c, dd);
        if (f != Found::scan)
            return f == Found::no;
    }
    /* few points: the plain loop, which stops at the first point closer,
     * where the scan in lanes screens a block of them first */
    if (npts - 1 < PLAIN_DMIN_BELOW) {
        for (int k = 1; k < npts; ++k)
            if (dd > sq(k))
                return false;
        return true;
    }
    return first_hit(1, npts, dd, sq, [dd](double s) { return dd > s; }) < 0;
}

/* Distance from the candidate in slot 0 to the nearest of slots
 * 1..npts-1 (npts > 1), as sqrt(least_sq) gives it, by the scan. */
double nearest_other(const double *xpts, const double *ypts, int npts)
{
    return std::sqrt(least_sq(1, npts, PlaneSq{xpts, ypts, xpts[0], ypts[0]}));
}

/* The sweeps of bdmin_bd.  Returns false when the run stopped early: the
 * reject cap of a cell, or a distance draw at its retry limit.  The
 * totals are carried wide and written back by the caller. */
bool bdmin_sweeps(const double *field, int n1, int n2, const double *params,
                  int nsweeps, bool verbose, double *xpts, double *ypts,
                  long long &same_rejects, long long &cross_rejects)
{
    const double x0 = field[0], w = field[1] - field[0];
    const double y0 = field[2], h = field[3] - field[2];
    const bool regen = params[5] > 0;
    const double lower = params[6], upper = params[7];
    const int n = n1 + n2;
    const double origin[2] = {x0, y0}, side[2] = {w, h};
    /* the widest of the three distances */
    double reach = typical_reach(params[0], params[1]);
    for (int t = 2; t <= 4; t += 2) {
        const double r = typical_reach(params[t], params[t + 1]);
        if (r > reach)
            reach = r;
    }
    Slots slots(origin, side, false, n, reach, PRODUCT_CROSSOVER);
    for (int k = 0; k < n; ++k) {
        const double p[2] = {xpts[k], ypts[k]};
        slots.insert(k, p);
    }

    /* counted from nsweeps down, so that no nsweeps can overflow the
     * counter; sweep is the number of sweeps still to come */
    for (int left = nsweeps; left > 0; --left) {
        const int sweep = left - 1;
        if (verbose)
            Rprintf("sweep %d\n", sweep);
        for (int i = 0; i < n; ++i) {
            const double mean = i < n1 ? params[0] : params[2];
            const double sd = i < n1 ? params[1] : params[3];
            int rejected = 0;
            for (;;) {
                /* d12 is redrawn above lower only; no upper bound */
                double d12 = params[4];
                if (regen && !bounded_normal(params[4], params[5], lower, -1.0, d12)) {
                    limit_message("bdmin_bd", MAX_DRAW_PASSES,
                                  "draws of d12 in a row fell at or below lower");
                    return false;
                }
                double d;
                if (!bounded_normal(mean, sd, lower, upper, d)) {
                    limit_message("bdmin_bd", MAX_DRAW_PASSES, BOUNDS_CAUSE);
                    return false;
                }
                xpts[i] = uniform_in(x0, w);
                ypts[i] = uniform_in(y0, h);
                const Conflict c = first_conflict(slots, xpts, ypts, n1, n2, i, d, d12);
                if (verbose)
                    Rprintf("cell %d pos %f %f constraint %d id %d\n", i, xpts[i],
                            ypts[i], c.constraint, c.id);
                if (c.constraint == 0) {
                    const double p[2] = {xpts[i], ypts[i]};
                    slots.move(i, p);
                    break;
                }
                if (c.constraint > 0)
                    ++same_rejects;
                else
                    ++cross_rejects;
                if (++rejected > MAX_CELL_REJECTS) {
                    Rprintf("egg %d\n", rejected);
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

/* ---- Relocating d_min simulator ------------------------------------ */

/* Each birth draws its position, one uniform it throws away, and its own
 * inhibition distance (bounded normal); it must lie at least that far
 * from every other point.  dmins[k] receives the accepted birth's
 * distance at the slot k of the point it replaced. */
void dminlulbd(const double *field, const int *npts, const double *mean,
               const double *sd, const double *lower, const double *upper,
               double *xpts, double *ypts, double *dmins)
{
    RandomState rng;
    const double x0 = field[0], w = field[1] - field[0];
    const double y0 = field[2], h = field[3] - field[2];
    const double m = *mean, s = *sd, lo = *lower, up = *upper;
    const int n = *npts;
    if (n <= 0)  /* no slot 0 to give birth in */
        return;

    uniform_pattern(xpts, ypts, n, x0, w, y0, h);
    Buckets buckets = slot_buckets(xpts, ypts, n, x0, w, y0, h, typical_reach(m, s),
                                 BUCKET_DMIN_CROSSOVER);
    const long long steps = relocation_steps(n);
    for (long long step = 0; step < steps; ++step) {
        const int k = removal_followed(buckets, xpts, ypts, n);
        long rejected = 0;
        double d;
        for (;;) {
            xpts[0] = uniform_in(x0, w);
            ypts[0] = uniform_in(y0, h);
            (void) unif_rand();  /* drawn and discarded by every attempt */
            if (!bounded_normal(m, s, lo, up, d)) {
                stop_at_limit("dminlulbd", MAX_DRAW_PASSES, BOUNDS_CAUSE, xpts);
                return;
            }
            if (birth_clear(buckets, xpts, ypts, n, d))
                break;
            if (++rejected >= MAX_CANDIDATES) {
                stop_at_limit("dminlulbd", MAX_CANDIDATES, BIRTH_CAUSE, xpts);
                return;
            }
        }
        dmins[k] = d;
    }
}

/* ---- Relocating acceptance-probability simulator ------------------- */

namespace {

/* The relocation steps of dminacc_bd, the queries in lanes V. */
struct Relocations {
    template <class V, bool Q>
    static ROVIMAL_LANES bool run(const AcceptRun &run);
};

template <class V, bool Q>
ROVIMAL_LANES bool Relocations::run(const AcceptRun &run)
{
    Buckets &buckets = run.buckets;
    const double w = run.w, h = run.h;
    const int n = run.n;
    double *const xpts = run.xpts, *const ypts = run.ypts;
    const Buckets::Within within = buckets.within(run.dmax);
    /* the buckets answer for slots 1..n-1 (a NaN first square, which
     * would be the scan's minimum, cannot arise: the window is finite
     * where they are ready, and every slot and candidate lies in it) */
    const bool indexed = n > 1 && buckets.serves(n - 1) && within.ok;
    long long total = 0;
    const long long steps = relocation_steps(n);
    for (long long step = 0; step < steps; ++step) {
        /* the buckets follow the removal at the first proposal, once its
         * position is drawn: those draws do not depend on them, and the
         * wait for point k's entry overlaps them */
        const int k = remove_into_birth_slot(xpts, ypts, n);
        buckets.prefetch_point(k);
        bool moved = k == 0;
        long rejected = 0;
        for (;;) {
            const double x = uniform_in(0.0, w);
            xpts[0] = x;
            const double y = uniform_in(0.0, h);
            ypts[0] = y;
            /* the candidate's cells are asked for ahead of the move and
             * the discarded draw, which hide the wait; a run the buckets
             * do not serve needs none */
            Buckets::Spot spot{};
            if (indexed) {
                spot = buckets.spot<Q>(x, y);
                buckets.prefetch<Q>(spot);
            }
            if (!moved) {
                buckets.move(k, xpts[k], ypts[k]);
                moved = true;
            }
            (void) unif_rand();  /* drawn and discarded by every proposal */
            /* the nearest other slot; with none the rule's empty result, 0 */
            const double r = nearest_in<V, Q>(buckets, indexed, spot, within, [&] {
                return n > 1 ? nearest_other(xpts, ypts, n) : 0.0;
            });
            if (run.table.accept(r))
                break;
            ++total;
            if (++rejected >= MAX_CANDIDATES)
                return false;
        }
        run.nrejects[k] = saturated(total);
    }
    return true;
}

}  // namespace

/* Each birth draws its position in [0, width] x [0, height] and one
 * uniform it throws away, and passes the acceptance test at the distance
 * to its nearest other point (0 when there is none).  nrejects[k]
 * receives the run's reject total so far at the slot k of the point the
 * birth replaced. */
void dminacc_bd(const double *width, const double *height, const int *npts,
                const double *acc, const double *dmax, const double *dstep,
                double *xpts, double *ypts, int *nrejects)
{
    RandomState rng;
    const double w = *width, h = *height, dm = *dmax, ds = *dstep;
    const int n = *npts;
    if (n <= 0)  /* no slot 0 to give birth in */
        return;

    const AcceptTable table(acc, dm, ds);
    uniform_pattern(xpts, ypts, n, 0.0, w, 0.0, h);
    const bool quarters = quarters_for(n, dm, w, h);
    Buckets buckets = slot_buckets(xpts, ypts, n, 0.0, w, 0.0, h, quarters ? dm : 0.0,
                                 BUCKET_NEAREST_CROSSOVER, quarters);
    if (!steps_in_lanes<Relocations>(AcceptRun{buckets, table, w, h, dm, n, xpts, ypts, nrejects}))
        stop_at_limit("dminacc_bd", MAX_CANDIDATES, BIRTH_CAUSE, xpts);
}

/* ---- Bivariate d_min simulator ------------------------------------- */

void bdmin_check(const double *xpts, const double *ypts, int n1, int n2,
                 int cell, double dsame, double d12, int *constraint, int *id)
{
    const Conflict c = first_conflict(xpts, ypts, n1, n2, cell, dsame, d12);
    *constraint = c.constraint;
    *id = c.id;
}

/* Sweeps over the caller's two-type pattern: every cell in index order
 * draws d12 (fixed, or redrawn above lower when its sd is positive), its
 * own type's distance by the bounded normal draw and a uniform position,
 * until no point conflicts with it.  Rejections add to rejects[0]
 * (same type) and rejects[1] (other type); a cell rejected more than
 * MAX_CELL_REJECTS times, or a draw at its retry limit, stops the run
 * with rejects[0] = -1. */
void bdmin_bd(const double *field, const int *n1, const int *n2,
              const double *params, const int *nsweeps, const int *verbose,
              double *xpts, double *ypts, int *rejects)
{
    RandomState rng;
    const bool trace = *verbose != 0;
    if (trace) {
        Rprintf("field %f %f %f %f\n", field[0], field[1], field[2], field[3]);
        Rprintf("n1 %d n2 %d\n", *n1, *n2);
        Rprintf("d1 %f +/- %f d2 %f +/- %f d12 %f +/- %f\n", params[0],
                params[1], params[2], params[3], params[4], params[5]);
        Rprintf("regen d12: %d\n", params[5] > 0 ? 1 : 0);
    }
    long long same = rejects[0], cross = rejects[1];
    const bool completed = bdmin_sweeps(field, *n1, *n2, params, *nsweeps,
                                        trace, xpts, ypts, same, cross);
    rejects[0] = completed ? saturated(same) : -1;
    rejects[1] = saturated(cross);
    if (trace)
        Rprintf("#rejects: %d %d\n", rejects[0], rejects[1]);
}
