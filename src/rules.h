/* rules.h: the rules every simulator shares, each written once.
 *
 * All of it is internal (hidden from the shared library's exports).  The
 * arithmetic of each rule is part of the library's contract: comparisons
 * keep their strictness, expressions their order of evaluation, and each
 * random draw is its own statement so that the order of draws is fixed.
 */
#ifndef ROVIMAL_RULES_H
#define ROVIMAL_RULES_H

#include <R_ext/Print.h>
#include <R_ext/Random.h>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

/* The arithmetic that decides a rejection must give the same bits with
 * any compiler on any CPU: no a * b + c contracted into a fused
 * multiply-add, in every file that includes this one.  (Set here rather
 * than as compiler flags, which R does not take as portable.)  Exact by
 * invariant 7 of EXACTNESS.md. */
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "scan.h"

/* Only the entry points of rovimal.h are exported; the rules stay inside
 * the library. */
#pragma GCC visibility push(hidden)

namespace rovimal {

/* Nearest-neighbour distance of an empty set. A plain finite number:
 * an inhibition distance above it fails against it. */
constexpr double NO_NEIGHBOUR_DIST = 9999999.0;

/* Relocation schedule: STEPS_PER_POINT * npts + 1 steps. */
constexpr int STEPS_PER_POINT = 40;

/* The d_min simulators stop when a call's total of rejected candidates
 * exceeds this (at the 1,000,000th rejection). */
constexpr int MAX_TOTAL_REJECTS = 999999;

/* Per-cell cap of the bivariate d_min sweeps, per-point cap of the
 * tabulated sweeps: one rejection more trips it. */
constexpr int MAX_CELL_REJECTS = 100000;
constexpr int MAX_POINT_REJECTS = 100000;

/* Retry limits where no cap would otherwise end a loop that cannot
 * succeed.  Both lie far beyond what a call that can succeed needs: a
 * bounded draw whose acceptance chance is as low as 1e-5 still passes
 * within this many passes with probability 1 - e^-100. */
constexpr long MAX_DRAW_PASSES = 10000000;  /* passes of one bounded draw */
constexpr long MAX_CANDIDATES = 10000000;   /* uncapped rejections of one point */

constexpr double PI = 3.141592653589793;

/* Brackets R's random-number state: loaded on construction, saved on
 * destruction, so the state is saved on every way out of a simulator,
 * after its last print. */
class RandomState {
public:
    RandomState() { GetRNGstate(); }
    ~RandomState() { PutRNGstate(); }
    RandomState(const RandomState &) = delete;
    RandomState &operator=(const RandomState &) = delete;
};

/* A uniform coordinate on a side of length `side` starting at `origin`. */
inline double uniform_in(double origin, double side)
{
    return unif_rand() * side + origin;
}

/* ---- Nearest neighbour --------------------------------------------- */

struct Neighbour {
    int index;   /* -1 when no point was examined */
    double dist;
};

/* Nearest of points 0..npts-1 except `skip`, where sq(k) is the squared
 * distance to point k.  Squared distances are compared, the first minimum
 * wins (a later point must be strictly nearer), and one square root is
 * taken at the end.  No point examined: index -1, distance 0. */
template <class SqDist>
inline Neighbour nearest_by(int npts, int skip, SqDist sq)
{
    double best = 0.0;
    int index = -1;
    for (int k = 0; k < npts; ++k) {
        if (k == skip)
            continue;
        const double s = sq(k);
        if (index < 0 || best > s) {
            best = s;
            index = k;
        }
    }
    return Neighbour{index, std::sqrt(best)};
}

inline Neighbour nearest2d(const double *xpts, const double *ypts, int npts,
                           double x, double y, int skip)
{
    return nearest_by(npts, skip, [=](int k) {
        const double dx = xpts[k] - x, dy = ypts[k] - y;
        return dx * dx + dy * dy;
    });
}

inline Neighbour nearest3d(const double *xpts, const double *ypts,
                           const double *zpts, int npts,
                           double x, double y, double z, int skip)
{
    return nearest_by(npts, skip, [=](int k) {
        const double dx = xpts[k] - x, dy = ypts[k] - y, dz = zpts[k] - z;
        return (dx * dx + dy * dy) + dz * dz;
    });
}

/* The nearest-neighbour search with nothing skipped, where an empty set
 * (npts == 0) lies NO_NEIGHBOUR_DIST away.  The sequential simulators
 * measure each candidate against the points placed so far by it. */
inline Neighbour nearest2d_n(const double *xpts, const double *ypts, int npts,
                             double x, double y)
{
    if (npts == 0)
        return Neighbour{-1, NO_NEIGHBOUR_DIST};
    return nearest2d(xpts, ypts, npts, x, y, -1);
}

inline Neighbour nearest3d_n(const double *xpts, const double *ypts,
                             const double *zpts, int npts,
                             double x, double y, double z)
{
    if (npts == 0)
        return Neighbour{-1, NO_NEIGHBOUR_DIST};
    return nearest3d(xpts, ypts, zpts, npts, x, y, z, -1);
}

/* Whether squared distances are compared against a bound directly: one
 * well inside the range of doubles, where a square root cannot lose what
 * the squares tell apart.  False for NaN. */
inline bool searchable(double bound)
{
    return bound > 0x1p-1000 && bound < 0x1p+1000;
}

/* The d_min test of one squared distance s against a distance d > 0:
 * hit(s) when sqrt(s) < d.  The square root is correctly rounded and so
 * monotone; a root is taken only for squares within a few ulps of d*d,
 * where the squares alone could round the other way (all of them where
 * d*d lies outside searchable()): invariant 8. */
struct DminCut {
    double d, lo, hi;
    bool by_squares;
    explicit DminCut(double dist)
        : d(dist), lo(dist * dist * (1 - 0x1p-50)), hi(dist * dist * (1 + 0x1p-50)),
          by_squares(searchable(dist * dist)) {}
    bool hit(double s) const
    {
        if (!by_squares)
            return std::sqrt(s) < d;
        /* s < lo implies sqrt(s) < d, s >= hi implies sqrt(s) >= d */
        return s < hi && (s < lo || std::sqrt(s) < d);
    }
};

/* Whether an inhibition distance d rejects a candidate: d > r, with r
 * the distance from the candidate to the nearest of npts points (sq(k)
 * its squared distance to point k), or NO_NEIGHBOUR_DIST for no point.
 *
 * By the monotone root, d > sqrt(min s) holds exactly when sqrt(s_k) < d
 * for some k: the scan stops at the first point that decides a
 * rejection.  A NaN first squared distance would stay the
 * nearest-neighbour rule's minimum, and d > NaN is false.  Inlined into
 * the candidate loops, whose every candidate takes it. */
template <class Sq>
ROVIMAL_LANES bool rejects_by(int npts, double d, const Sq &sq)
{
    if (npts <= 0)
        return npts == 0 ? d > NO_NEIGHBOUR_DIST : d > 0.0;
    if (!(d > 0.0) || std::isnan(sq(0)))
        return false;
    const DminCut cut(d);
    return first_hit(0, npts, cut.by_squares ? cut.hi : HUGE_VAL, sq,
                     [&cut](double s) { return cut.hit(s); }) >= 0;
}

/* Squared distances from (x, y) to point k of a pattern, and in lanes
 * to points k, k+1, ... */
struct PlaneSq {
    const double *xpts, *ypts;
    double x, y;
    template <class T>
    ROVIMAL_LANES void lanes(int k, T &s) const
    {
        T dx, dy;
        load(xpts + k, dx);
        load(ypts + k, dy);
        dx = dx - x;
        dy = dy - y;
        s = dx * dx + dy * dy;
    }
    double operator()(int k) const
    {
        double s;
        lanes(k, s);
        return s;
    }
    /* the same squares to points whose coordinates lie in v[0], v[1] */
    PlaneSq over(const double *const *v) const { return PlaneSq{v[0], v[1], x, y}; }
};

/* The same in a box. */
struct BoxSq {
    const double *xpts, *ypts, *zpts;
    double x, y, z;
    template <class T>
    ROVIMAL_LANES void lanes(int k, T &s) const
    {
        T dx, dy, dz;
        load(xpts + k, dx);
        load(ypts + k, dy);
        load(zpts + k, dz);
        dx = dx - x;
        dy = dy - y;
        dz = dz - z;
        s = (dx * dx + dy * dy) + dz * dz;
    }
    double operator()(int k) const
    {
        double s;
        lanes(k, s);
        return s;
    }
    BoxSq over(const double *const *v) const { return BoxSq{v[0], v[1], v[2], x, y, z}; }
};

/* Distance from (x, y) to the nearest of points 0..npts-1, as
 * nearest2d_n gives it, without finding which point it is. */
inline double nearest_dist2d_n(const double *xpts, const double *ypts,
                               int npts, double x, double y)
{
    if (npts == 0)
        return NO_NEIGHBOUR_DIST;
    if (npts < 0)
        return 0.0;
    return std::sqrt(least_sq(0, npts, PlaneSq{xpts, ypts, x, y}));
}

/* ---- Toroidal distance --------------------------------------------- */

/* |a - b| on a circle of length `period`: the wrapped difference when it
 * is not longer than the direct one.  Not reduced by whole periods first. */
inline double torus_diff(double a, double b, double period)
{
    double d = std::fabs(a - b);
    if (period - d <= d)
        d = period - d;
    return d;
}

/* Squared distance between two points, toroidal with periods width and
 * height when `torus` is set, plain Euclidean otherwise. */
inline double sq_dist2d(bool torus, double x1, double y1, double x2, double y2,
                        double width, double height)
{
    double dx, dy;
    if (torus) {
        dx = torus_diff(x1, x2, width);
        dy = torus_diff(y1, y2, height);
    } else {
        dx = x1 - x2;
        dy = y1 - y2;
    }
    return dx * dx + dy * dy;
}

inline double dist2d(bool torus, double x1, double y1, double x2, double y2,
                     double width, double height)
{
    return std::sqrt(sq_dist2d(torus, x1, y1, x2, y2, width, height));
}

/* sq_dist2d from (x, y) to point k of a pattern, and in lanes to points
 * k, k+1, ...  The lanes take the same values as torus_diff: the wrapped
 * difference where it is not longer, and where the two are equal they
 * are the same value, so the lesser of them serves. */
struct FieldSq {
    bool torus;
    double x, y;
    const double *xpts, *ypts;
    double width, height;
    double operator()(int k) const
    {
        return sq_dist2d(torus, x, y, xpts[k], ypts[k], width, height);
    }
    template <class V>
    ROVIMAL_LANES void lanes(int k, V &s) const
    {
        V dx, dy;
        load(xpts + k, dx);
        load(ypts + k, dy);
        dx = x - dx;
        dy = y - dy;
        if (torus) {
            magnitude(dx);
            magnitude(dy);
            const V wx = width - dx, wy = height - dy;
            dx = wx < dx ? wx : dx;
            dy = wy < dy ? wy : dy;
        }
        s = dx * dx + dy * dy;
    }
};

/* A bound on squared distances whose roots exceed `dist`: sqrt(s) > dist
 * for every s > beyond_sq(dist).  Lets a caller skip the root of a pair
 * that lies beyond an interaction's range; +inf where the squares are too
 * near the ends of the range to vouch for it. */
inline double beyond_sq(double dist)
{
    if (!(dist > 0.0))
        return dist <= 0.0 ? 0.0 : HUGE_VAL;
    const double dd = dist * dist;
    if (!searchable(dd))
        return HUGE_VAL;
    return dd * (1 + 0x1p-50);
}

/* The distance beyond which an interaction is 1, for a rule that gives 1
 * above `above` except below `below`, where it gives 0: the larger of the
 * two, and NaN when `above` is NaN, since no distance lies above a NaN
 * (beyond_sq of NaN skips nothing). */
inline double one_beyond(double above, double below)
{
    return !(above <= below) ? above : below;
}

/* ---- Inhibition distances ------------------------------------------ */

/* Bounded normal draw: d = norm_rand() * sd + mean, redrawn until
 * lower < d and (upper < 0 or d < upper).  A negative upper means no
 * upper bound.  Returns false, with d the last value drawn, when
 * MAX_DRAW_PASSES passes in a row miss the bounds. */
inline bool bounded_normal(double mean, double sd, double lower, double upper,
                           double &d)
{
    for (long pass = 0; pass < MAX_DRAW_PASSES; ++pass) {
        d = norm_rand() * sd + mean;
        if (d > lower && (upper < 0 || d < upper))
            return true;
    }
    return false;
}

/* Clamped draw: one normal, a negative value replaced by 0. */
inline double clamped_normal(double mean, double sd)
{
    double d = norm_rand() * sd + mean;
    if (d < 0)
        d = 0;
    return d;
}

/* ---- Acceptance table ---------------------------------------------- */

/* The slope of entry k of an acceptance table. */
inline double table_slope(const double *acc, int k, double dstep)
{
    return (acc[k + 1] - acc[k]) / dstep;
}

/* The test at r within dmax, entry k = trunc(r), with its slope. */
inline bool accept_at(double r, const double *acc, int k, double slope)
{
    const double p = acc[k] + (r - k) * slope;
    return p > unif_rand();
}

/* Acceptance test of a candidate whose nearest neighbour lies at r >= 0:
 * certain beyond dmax (no draw); otherwise p is read from acc at entry
 * trunc(r), its slope divided by dstep, and one uniform u is drawn;
 * accepted when p > u.  acc needs trunc(dmax) + 2 entries. */
inline bool accept_by_table(double r, const double *acc, double dmax,
                            double dstep)
{
    if (r > dmax)
        return true;
    const int k = static_cast<int>(r);
    return accept_at(r, acc, k, table_slope(acc, k, dstep));
}

/* accept_by_table for the many tests of one run: the slopes of the first
 * entries, the quotients the test would form, are formed once. */
class AcceptTable {
public:
    AcceptTable(const double *acc, double dmax, double dstep)
        : acc_(acc), dmax_(dmax), dstep_(dstep)
    {
        /* the entries a test within dmax reads, and no more */
        const double most = !(dmax >= 0.0) ? -1.0 : dmax < SLOPES ? dmax : SLOPES - 1;
        for (int k = 0; k <= most; ++k)
            slope_[k] = table_slope(acc, k, dstep);
        if (most >= 0.0)
            count_ = static_cast<int>(most) + 1;
    }

    bool accept(double r) const
    {
        if (r > dmax_)
            return true;
        const int k = static_cast<int>(r);
        return accept_at(r, acc_, k,
                         static_cast<unsigned>(k) < static_cast<unsigned>(count_)
                             ? slope_[k]
                             : table_slope(acc_, k, dstep_));
    }

private:
    static constexpr int SLOPES = 32;
    const double *acc_;
    double dmax_, dstep_;
    double slope_[SLOPES];
    int count_ = 0;
};

/* ---- Interaction functions ----------------------------------------- */

/* Parametric interaction: 0 below delta, 1 above phi, and
 * ((dist - delta) / (phi - delta))^kappa between.  Where phi equals
 * delta, a distance equal to both gets 1, the value just above it,
 * instead of the power of 0/0. */
inline double h_parametric(double dist, double delta, double phi, double kappa)
{
    if (dist < delta)
        return 0.0;
    if (dist > phi)
        return 1.0;
    if (dist == delta && phi == delta)
        return 1.0;
    const double q = (dist - delta) / (phi - delta);
    return std::pow(q, kappa);
}

/* Whether h_parametric lies in [0, 1] at every distance that is not NaN,
 * so that a product of its values that has become 0 stays 0: the rising
 * stretch then has a finite length, so q lies in [0, 1], and kappa is not
 * negative (pow(0, kappa) would be +inf, and 0 * inf NaN) nor NaN. */
inline bool h_parametric_bounded(double delta, double phi, double kappa)
{
    return std::isfinite(phi - delta) && kappa >= 0.0;
}

/* Whether a product of interaction values, now `product`, must end below
 * u3 whatever factors follow, where each factor lies within 1 + 2^-50
 * of 0 in size or is NaN: true when it is already below u3 by more than
 * the most its remaining factors could grow it, for at most 2^31 of them
 * each rounded once (less than 2^-18 of itself).  A later NaN makes it
 * NaN, which no test accepts where this serves.  Values within [0, 1] of
 * h_parametric (h_parametric_bounded) and of a LUT whose values lie in
 * [0, 1] have that bound: the rule's roundings keep each within 2^-51 of
 * the interval. */
inline bool product_below(double product, double u3)
{
    return std::fabs(product) * (1 + 0x1p-16) < u3;
}

/* h_lookup's search of a table whose entries lie about evenly, per to a
 * unit of distance (lut_per), for hdists[0] < dist <= hdists[nh - 1] or
 * a NaN dist: the first l in [1, nh - 1] with hdists[l] >= dist, or
 * nh - 1, found from the interval the distance would lie in were the
 * entries exactly even (0 <= t, so the start lies in [1, nh - 1]),
 * stepping from there: in order, the distances below dist are a prefix.
 * Kept out of line, so that h_lookup stays small enough to be inlined
 * into the products' scans. */
__attribute__((noinline)) inline int lut_walk(const double *hdists, int nh, double dist,
                                              double per)
{
    const double t = (dist - hdists[0]) * per;
    int l = t < nh - 1 ? static_cast<int>(t) + 1 : nh - 1;
    while (l > 1 && !(dist > hdists[l - 1]))
        --l;
    while (l < nh - 1 && dist > hdists[l])
        ++l;
    return l;
}

/* Tabulated interaction (LUT, nh >= 1 entries, distances non-decreasing):
 * 0 below the first distance, 1 above the last, the first value at the
 * first distance, and linear interpolation in the first interval
 * hdists[l-1] < dist <= hdists[l] otherwise, which a repeated distance
 * never makes empty. */
/* `sorted` tells that hdists is known to be in order: the interval is
 * then found by counting or by bisection, which find the same first l;
 * `per` > 0 (lut_per) that its entries also lie about evenly, per
 * entries to a unit of distance: the search then starts at the interval
 * the distance would lie in were they exactly even, and steps from there
 * to the same first l. */
inline double h_lookup(const double *hvals, const double *hdists, int nh,
                       double dist, bool sorted = false, double per = 0.0)
{
    if (dist < hdists[0])
        return 0.0;
    if (dist > hdists[nh - 1])
        return 1.0;
    if (dist == hdists[0])
        return hvals[0];
    if (nh == 1)  /* only a NaN distance gets here; keep inside the table */
        return dist;
    int l = 1;
    if (per > 0.0) {
        l = lut_walk(hdists, nh, dist, per);
    } else if (sorted && nh <= 64) {
        /* in order, the distances below dist are a prefix, so their count
         * finds the first l with hdists[l] >= dist; counted without a
         * branch per entry, which beats bisection's unpredictable
         * branches up to some 64 entries */
        for (int j = 1; j < nh - 1; ++j)
            l += dist > hdists[j];
    } else if (sorted) {
        /* first l in [1, nh - 1] with hdists[l] >= dist (not > for NaN) */
        int hi = nh - 1;
        while (l < hi) {
            const int mid = l + (hi - l) / 2;
            if (dist > hdists[mid])
                l = mid + 1;
            else
                hi = mid;
        }
    } else {
        while (l < nh - 1 && dist > hdists[l])
            ++l;
    }
    const double s = (hvals[l] - hvals[l - 1]) / (hdists[l] - hdists[l - 1]);
    return hvals[l - 1] + (dist - hdists[l - 1]) * s;
}

/* Whether every value of a table lies in [0, 1] (none NaN). */
inline bool lut_bounded(const double *hvals, int nh)
{
    for (int l = 0; l < nh; ++l)
        if (!(hvals[l] >= 0.0 && hvals[l] <= 1.0))
            return false;
    return true;
}

/* Whether the distances of a table are in non-decreasing order. */
inline bool lut_sorted(const double *hdists, int nh)
{
    for (int l = 1; l < nh; ++l)
        if (!(hdists[l] >= hdists[l - 1]))
            return false;
    return true;
}

/* Entries per unit of distance of a table of nh >= 3 entries in order
 * that lie about evenly: each within one place of where even spacing
 * from the first to the last would put it, so that h_lookup's search
 * from there takes a step or two.  0 for any other table. */
inline double lut_per(const double *hdists, int nh)
{
    if (nh < 3 || !lut_sorted(hdists, nh))
        return 0.0;
    const double per = (nh - 1) / (hdists[nh - 1] - hdists[0]);
    if (!(per > 0.0 && per < HUGE_VAL))
        return 0.0;
    for (int l = 0; l < nh; ++l) {
        const double t = (hdists[l] - hdists[0]) * per;
        if (!(t >= l - 1.0 && t <= l + 1.0))
            return 0.0;
    }
    return per;
}

/* ---- Retry limits ------------------------------------------------- */

/* A retry limit stopped a simulator (a loop that could not succeed): one
 * line on the R console naming the simulator and the cause. */
inline void limit_message(const char *name, long count, const char *cause)
{
    Rprintf("%s error: stopped after %ld %s\n", name, count, cause);
}

/* The same, for the simulators whose error signal is the d_min family's:
 * xpts[0] = -1.0. */
inline void stop_at_limit(const char *name, long count, const char *cause,
                          double *xpts)
{
    limit_message(name, count, cause);
    xpts[0] = -1.0;
}

constexpr const char *BOUNDS_CAUSE =
    "draws in a row fell outside the bounds of the inhibition distance";
constexpr const char *BIRTH_CAUSE = "rejected attempts of one birth";

/* ---- Relocation schedule ------------------------------------------- */

/* Number of steps of a relocation run, counted wide so that a large
 * npts cannot overflow it. */
inline long long relocation_steps(int npts)
{
    return static_cast<long long>(STEPS_PER_POINT) * npts + 1;
}

/* Removal of one relocation step: draws one uniform, picks slot
 * k = trunc(u * npts) and copies the birth slot 0 over it, so the point
 * that stood in k is removed and the former slot-0 point lives on in k.
 * Slot 0 is then free for the birth.  Returns k. */
inline int remove_into_birth_slot(double *xpts, double *ypts, int npts)
{
    int k = static_cast<int>(unif_rand() * npts);
    if (k >= npts)  /* a generator returning values this close to 1 */
        k = npts - 1;
    xpts[k] = xpts[0];
    ypts[k] = ypts[0];
    return k;
}

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_RULES_H */
