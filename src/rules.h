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
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

/* The arithmetic that decides a rejection must give the same bits with
 * any compiler on any CPU: no a * b + c contracted into a fused
 * multiply-add, in every file that includes this one.  (Set here rather
 * than as compiler flags, which R does not take as portable.) */
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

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

/* ---- Scans in lanes ------------------------------------------------- */

/* The d_min tests and the interaction products scan every earlier point
 * of a pattern.  Their squared distances are also formed a few at a time
 * in SIMD lanes, with the same IEEE arithmetic lane by lane as one at a
 * time (the vector types below are the compiler's, operated on element
 * by element), only to pass over blocks of points that cannot matter:
 * every decision is still taken on the scalar square, in index order.
 * Two lanes are the baseline of every x86-64 CPU; where the CPU has AVX2
 * (checked at each scan), a second copy of the screen runs on four. */
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ROVIMAL_NARROW)
#define ROVIMAL_WIDE 1
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
#define ROVIMAL_WIDE_TARGET __attribute__((target("avx2")))
#endif

/* Lane code is inlined wherever it is called, so that it takes the
 * instruction set of its caller's screen. */
#define ROVIMAL_LANES inline __attribute__((always_inline))

/* v = T lanes of consecutive doubles from p, or the double at p.  Lane
 * values pass by reference, never by value, between the functions of a
 * screen, so that no call of a four-lane function meets the two-lane
 * calling convention. */
template <class T>
ROVIMAL_LANES void load(const double *p, T &v)
{
    std::memcpy(&v, p, sizeof v);
}

/* Points per block of the screen in lanes V: four vectors. */
template <class V>
constexpr int block_of()
{
    return 4 * static_cast<int>(sizeof(V) / sizeof(double));
}

/* The points of the block from k (four vectors V of them) whose squares
 * do not lie above t, a NaN among them, as bits: bit j for point k + j.
 * 0 when the whole block lies above t.  A lane's comparison gives all
 * bits set or none; the common case, a block wholly above t, is found by
 * and-ing the four comparisons, and only a block that is not has its
 * lanes sorted out. */
template <class V, class Sq>
ROVIMAL_LANES unsigned near_lanes(const Sq &sq, int k, double t)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    V a, b, c, e;  /* named, not an array, so that they stay in registers */
    sq.lanes(k, a);
    sq.lanes(k + W, b);
    sq.lanes(k + 2 * W, c);
    sq.lanes(k + 3 * W, e);
#ifdef __SSE2__
    /* the baseline's own comparisons: GCC's generic ones go through
     * booleans on two lanes */
    if constexpr (sizeof(V) == sizeof(__m128d)) {
        const __m128d v = _mm_set1_pd(t);
        const __m128d aa = _mm_cmpgt_pd(a, v), ab = _mm_cmpgt_pd(b, v),
                      ac = _mm_cmpgt_pd(c, v), ae = _mm_cmpgt_pd(e, v);
        if (_mm_movemask_pd(_mm_and_pd(_mm_and_pd(aa, ab), _mm_and_pd(ac, ae))) == 0x3)
            return 0;
        return ~(static_cast<unsigned>(_mm_movemask_pd(aa)) |
                 static_cast<unsigned>(_mm_movemask_pd(ab)) << 2 |
                 static_cast<unsigned>(_mm_movemask_pd(ac)) << 4 |
                 static_cast<unsigned>(_mm_movemask_pd(ae)) << 6) & 0xffU;
    } else
#endif
    {
        const auto aa = a > t, ab = b > t, ac = c > t, ae = e > t;
        const auto all = (aa & ab) & (ac & ae);
        unsigned long long lane[W];
        std::memcpy(lane, &all, sizeof all);
        unsigned long long every = ~0ULL;
        for (const unsigned long long bits : lane)
            every &= bits;
        if (every != 0)
            return 0;
        /* lane j of vector i weighted by bit i * W + j */
        std::remove_const_t<decltype(all)> weight;
        for (int j = 0; j < W; ++j)
            weight[j] = 1LL << j;
        const auto near = (~aa & weight) | (~ab & (weight << W)) |
                          (~ac & (weight << 2 * W)) | (~ae & (weight << 3 * W));
        std::memcpy(lane, &near, sizeof near);
        unsigned long long bits = 0;
        for (const unsigned long long lane_bits : lane)
            bits |= lane_bits;
        return static_cast<unsigned>(bits);
    }
}

/* The screen of scan_near over points k..to-1 (k >= from) in blocks of
 * lanes V.  Passes over whole blocks whose squares all lie above t and
 * returns the start of the first block that has one at or below t (or a
 * NaN), with near_lanes() of it in `near`.  Fewer than a block before
 * `to` are screened as the last whole block from `from` on, which then
 * reaches back before k; `to` when they too lie above t.  Where
 * [from, to) holds less than a block, returns k. */
template <class V, class Sq>
ROVIMAL_LANES int screen_in(int from, int k, int to, double t, const Sq &sq,
                            unsigned &near)
{
    constexpr int B = block_of<V>();
    for (; k + B <= to; k += B) {
        const unsigned bits = near_lanes<V>(sq, k, t);
        if (bits != 0) {
            near = bits;
            return k;
        }
    }
    if (k < to && to - from >= B) {
        near = near_lanes<V>(sq, to - B, t);
        return near != 0 ? to - B : to;
    }
    return k;
}

/* Whether this CPU runs the four-lane copies. */
inline bool wide_lanes()
{
#ifdef ROVIMAL_WIDE
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

/* scan_near in lanes V. */
template <class V, class Sq, class Stop>
ROVIMAL_LANES int scan_in(int from, int to, double t, const Sq &sq, Stop &stop)
{
    constexpr int block = block_of<V>();
    for (int k = from; k < to;) {
        unsigned near = 0;
        const int b = screen_in<V>(from, k, to, t, sq, near);
        if (b <= to - block) {  /* a block near enough to visit */
            if (k > b)  /* the last block, reaching back */
                near &= ~0U << (k - b);
            for (; near != 0; near &= near - 1) {
                const int j = b + __builtin_ctz(near);
                if (stop(j, sq(j)))
                    return j;
            }
            k = b + block;
        } else {  /* `to`, or a rest of less than a block */
            for (k = b; k < to; ++k)
                if (stop(k, sq(k)))
                    return k;
        }
    }
    return -1;
}

#ifdef ROVIMAL_WIDE
/* The four-lane copy: the whole scan, visits included, so that a near
 * block costs no call. */
template <class Sq, class Stop>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) int
scan_wide(int from, int to, double t, Sq sq, Stop stop)
{
    return scan_in<Quad>(from, to, t, sq, stop);
}
#endif

/* First k in [from, to) with stop(k, sq(k)), or -1.  Points are visited
 * in index order, each once, except those the screen passes over:
 * points whose squares lie above t, for which stop must be false.
 * sq(k) is the scalar square of point k and sq.lanes(k, s) sets s to the
 * squares of points k, k+1, ... in lanes by the same arithmetic, so the
 * screen sees exactly the values a visit would. */
template <class Sq, class Stop>
inline int scan_near(int from, int to, double t, const Sq &sq, Stop stop)
{
#ifdef ROVIMAL_WIDE
    if (wide_lanes())
        return scan_wide(from, to, t, sq, stop);
#endif
    return scan_in<Pair>(from, to, t, sq, stop);
}

/* The greatest double below b.  For a positive finite b the next bit
 * pattern down, which saves a library call per scan; the rest as
 * nextafter gives it. */
inline double double_below(double b)
{
    if (!(b > 0.0 && b < HUGE_VAL))
        return std::nextafter(b, -HUGE_VAL);
    std::uint64_t bits;
    std::memcpy(&bits, &b, sizeof bits);
    --bits;
    std::memcpy(&b, &bits, sizeof b);
    return b;
}

/* First k in [from, to) with hit(sq(k)), or -1, where every hit has
 * sq(k) < bound.  NaN squares never pass `<`. */
template <class Sq, class Hit>
inline int first_hit(int from, int to, double bound, const Sq &sq, Hit hit)
{
    /* s >= bound exactly when s lies above the double just below bound */
    return scan_near(from, to, double_below(bound), sq,
                     [&hit](int, double s) { return hit(s); });
}

/* Least of the squares sq(k), k in [from, to), in lanes V (two vectors
 * of them at a time, so that the comparisons of one do not wait for the
 * other's), without regard to a NaN first square; +inf for none.  A NaN
 * square never replaces a lesser one. */
template <class V, class Sq>
ROVIMAL_LANES double least_in(int from, int to, const Sq &sq)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    V least0 = V{} + HUGE_VAL, least1 = least0;
    int k = from;
    for (; k + 2 * W <= to; k += 2 * W) {
        V s0, s1;
        sq.lanes(k, s0);
        sq.lanes(k + W, s1);
        least0 = s0 < least0 ? s0 : least0;
        least1 = s1 < least1 ? s1 : least1;
    }
    least0 = least1 < least0 ? least1 : least0;
    double m = HUGE_VAL;
    for (int j = 0; j < W; ++j)
        m = least0[j] < m ? least0[j] : m;
    for (; k < to; ++k) {
        const double s = sq(k);
        m = s < m ? s : m;
    }
    return m;
}

#ifdef ROVIMAL_WIDE
template <class Sq>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) double least_wide(int from, int to,
                                                                 Sq sq)
{
    return least_in<Quad>(from, to, sq);
}
#endif

/* Least of the squares sq(k), k in [from, to), as the nearest-neighbour
 * rule finds it (a NaN first square stays the minimum); +inf for none.
 * The minimum of doubles does not depend on the order it is taken in. */
template <class Sq>
inline double least_sq(int from, int to, const Sq &sq)
{
    if (from < to && std::isnan(sq(from)))
        return sq(from);
#ifdef ROVIMAL_WIDE
    if (wide_lanes())
        return least_wide(from, to, sq);
#endif
    return least_in<Pair>(from, to, sq);
}

/* Whether an inhibition distance d rejects a candidate: d > r, with r
 * the distance from the candidate to the nearest of npts points (sq(k)
 * its squared distance to point k), or NO_NEIGHBOUR_DIST for no point.
 *
 * The square root is correctly rounded and so monotone: d > sqrt(min s)
 * holds exactly when sqrt(s_k) < d for some k.  The scan therefore stops
 * at the first point that decides a rejection, and takes a root only for
 * squared distances within a few ulps of d*d, where the squares alone
 * could round the other way.  A NaN first squared distance would stay
 * the nearest-neighbour rule's minimum, and d > NaN is false. */
template <class Sq>
inline bool rejects_by(int npts, double d, const Sq &sq)
{
    if (npts <= 0)
        return npts == 0 ? d > NO_NEIGHBOUR_DIST : d > 0.0;
    if (!(d > 0.0) || std::isnan(sq(0)))
        return false;
    const double dd = d * d;
    if (!(dd > 0x1p-1000 && dd < 0x1p+1000))  /* compare the roots */
        return first_hit(0, npts, HUGE_VAL, sq,
                         [=](double s) { return std::sqrt(s) < d; }) >= 0;
    /* s < lo implies sqrt(s) < d, s >= hi implies sqrt(s) >= d */
    const double lo = dd * (1 - 0x1p-50), hi = dd * (1 + 0x1p-50);
    return first_hit(0, npts, hi, sq, [=](double s) {
        return s < hi && (s < lo || std::sqrt(s) < d);
    }) >= 0;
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

/* The d_min test of a candidate (x, y) against points 0..npts-1. */
inline bool rejects2d(const double *xpts, const double *ypts, int npts,
                      double x, double y, double d)
{
    return rejects_by(npts, d, PlaneSq{xpts, ypts, x, y});
}

inline bool rejects3d(const double *xpts, const double *ypts,
                      const double *zpts, int npts,
                      double x, double y, double z, double d)
{
    return rejects_by(npts, d, BoxSq{xpts, ypts, zpts, x, y, z});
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

/* v = |v| lane by lane, as fabs gives it: the sign bit cleared. */
template <class V>
ROVIMAL_LANES void magnitude(V &v)
{
    using Bits = decltype(v < v);
    v = reinterpret_cast<V>(reinterpret_cast<Bits>(v) & ~(Bits{} + LLONG_MIN));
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
    if (!(dd > 0x1p-1000 && dd < 0x1p+1000))
        return HUGE_VAL;
    return dd * (1 + 0x1p-50);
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
    const double p = acc[k] + (r - k) * ((acc[k + 1] - acc[k]) / dstep);
    return p > unif_rand();
}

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

/* Tabulated interaction (LUT, nh >= 1 entries, distances non-decreasing):
 * 0 below the first distance, 1 above the last, the first value at the
 * first distance, and linear interpolation in the first interval
 * hdists[l-1] < dist <= hdists[l] otherwise, which a repeated distance
 * never makes empty. */
/* `sorted` tells that hdists is known to be in order: the interval is
 * then found by counting or by bisection, which find the same first l. */
inline double h_lookup(const double *hvals, const double *hdists, int nh,
                       double dist, bool sorted = false)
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
    if (sorted && nh <= 64) {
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

/* Whether the distances of a table are in non-decreasing order. */
inline bool lut_sorted(const double *hdists, int nh)
{
    for (int l = 1; l < nh; ++l)
        if (!(hdists[l] >= hdists[l - 1]))
            return false;
    return true;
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
