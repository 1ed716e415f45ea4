/* pairwise.cpp: pairwise interaction point processes.  The two
 * interaction functions for callers, the birth-and-death simulator of the
 * parametric model, and the sweeps of the tabulated models, whose one- and
 * two-type forms share a single sweep loop. */
#include "rovimal.h"
#include "rules.h"
#include "index.h"

using namespace rovimal;

namespace {

/* Bounds on an interaction function's values by squared distance, for
 * deciding products without forming their factors: bins of the squares
 * from 0 to `far`, bin(s) the whole part of s * scale (BINS for the
 * last), and for every s <= far in bin b, lo[b] <= h(sqrt(s)) and
 * |h(sqrt(s))| <= hi[b], h the rule's function as computed.  A bin's
 * squares are those whose product with scale rounds into [b, b + 1),
 * widened by 2^-40, and their roots, widened again, form an interval of
 * distances [d_lo, d_hi], for which range(d_lo, d_hi, lo, hi) gives the
 * bounds; it is called for the bins in order.  Empty (not ready) where
 * the squares have no such bins or memory cannot be had. */
struct FactorBounds {
    static constexpr int BINS = 1024;
    Scratch<double> lo, hi;
    double scale = 0.0;

    FactorBounds() = default;
    template <class Range>
    FactorBounds(double far, Range range)
    {
        scale = BINS / far;
        if (!(far > 0.0 && far < HUGE_VAL && scale > 0.0 && scale < HUGE_VAL))
            return;
        lo = Scratch<double>(BINS + 1);
        hi = Scratch<double>(BINS + 1);
        if (!lo || !hi) {
            hi = Scratch<double>();
            return;
        }
        constexpr double down = 1 - 0x1p-40, up = 1 + 0x1p-40;
        for (int b = 0; b <= BINS; ++b) {
            const double s_lo = b / scale * down;
            const double s_hi = (b == BINS ? std::fmax(far, (b + 1) / scale) : (b + 1) / scale) * up;
            range(std::sqrt(s_lo) * down, std::sqrt(s_hi) * up, lo[b], hi[b]);
        }
    }

    bool ready() const { return static_cast<bool>(hi); }

    int bin(double s) const
    {
        const double t = s * scale;
        return t < BINS ? static_cast<int>(t) : BINS;
    }
};

/* The same by the float squares of the index's float screen (Slots), as
 * FloatBinning picks the entries: a float square sf of bin b < BINS has
 * fl(sf * scale) in [b, b + 1), so sf lies within 2^-22 of
 * [b, b + 1) / scale, and in the last bin up to `top`, the float square
 * above which every factor is 1.  The entries of a bin cover the double
 * squares those stand for (FloatScreen::least and most), and so hold
 * every factor those points may have, 1 included.  A table has `parts`
 * runs of BINS + 1 entries, for the kinds of points a candidate meets,
 * each filled by fill() as FactorBounds fills its own.  An entry keeps
 * its two bounds side by side as floats, lo rounded down and hi up, so
 * that they still enclose the factors: a factor's bounds are one read,
 * and a two-kind table of 2 (BINS + 1) entries stays in the core's
 * first cache.  The looser bounds decide a few candidates fewer, which
 * then go the exact way (invariant 10 of EXACTNESS.md). */
struct FloatTable {
    static constexpr int BINS = FactorBounds::BINS;
    struct Entry {
        float lo, hi;
    };
    Scratch<Entry> entries;
    float scale = 0.0f, top = 0.0f;
    const FloatScreen *floats = nullptr;

    FloatTable() = default;
    FloatTable(const FloatScreen *screen, double far, int parts)
    {
        const double sc = BINS / far;
        if (!(screen && far > 0.0 && far < HUGE_VAL && sc > 0x1p-100 && sc < 0x1p100))
            return;
        scale = static_cast<float>(sc);
        top = screen->above(far);
        if (!(top < HUGE_VALF))
            return;
        entries = Scratch<Entry>((BINS + 1LL) * parts);
        if (!entries)
            return;
        floats = screen;
    }

    bool ready() const { return static_cast<bool>(entries); }

    template <class Range>
    void fill(int part, Range range)
    {
        constexpr double down = 1 - 0x1p-40, up = 1 + 0x1p-40;
        const double sc = scale;
        for (int b = 0; b <= BINS; ++b) {
            const double f_lo = b / sc * (1 - 0x1p-22);
            const double f_hi =
                b == BINS ? std::fmax(top, (b + 1) / sc) * (1 + 0x1p-22) : (b + 1) / sc * (1 + 0x1p-22);
            const double s_lo = floats->least(f_lo), s_hi = floats->most(f_hi);
            double lo, hi;
            range(std::sqrt(s_lo) * down, std::sqrt(s_hi) * up, lo, hi);
            entries[part * (BINS + 1) + b] = Entry{float_down(lo), float_up(hi)};
        }
    }

    /* The nearest floats at or below and at or above v (in [0, 1] or
     * near it, never NaN). */
    static float float_down(double v)
    {
        const float f = static_cast<float>(v);
        return f > v ? std::nextafter(f, -HUGE_VALF) : f;
    }
    static float float_up(double v)
    {
        const float f = static_cast<float>(v);
        return f < v ? std::nextafter(f, HUGE_VALF) : f;
    }

    /* The binning of its float squares, `part` added for the keys below
     * `split` (none where split is 0). */
    FloatBinning binning(int split) const { return FloatBinning{scale, BINS, split, BINS + 1, false}; }
};

/* The bounds of a table that is in order and whose values lie in [0, 1]:
 * on an interval of distances its line takes its least and greatest
 * values at the ends or at entries, and h_lookup lies within 2^-49 of the
 * line (each of its few roundings of a value or a step in [0, 1] is
 * within 2^-53); the bounds are those values less and plus 2^-48, lo no
 * lower than 0.  Called for intervals in order. */
struct LutRange {
    const double *vals, *dists;
    int n;
    double per;
    int first = 0;  /* the first entry at or above the interval's least distance */

    void operator()(double d_lo, double d_hi, double &lo, double &hi)
    {
        constexpr double slack = 0x1p-48;
        const double a = h_lookup(vals, dists, n, d_lo, true, per);
        const double b = h_lookup(vals, dists, n, d_hi, true, per);
        double least = std::fmin(a, b), most = std::fmax(a, b);
        while (first < n && dists[first] < d_lo)
            ++first;
        for (int j = first; j < n && dists[j] <= d_hi; ++j) {
            least = std::fmin(least, vals[j]);
            most = std::fmax(most, vals[j]);
        }
        lo = std::fmax(least - slack, 0.0);
        hi = std::fmax(most + slack, slack - least);
    }
};

inline FactorBounds lut_bounds(const double *vals, const double *dists, int n, double far,
                               double per)
{
    LutRange range{vals, dists, n, per};
    return FactorBounds(far, [&](double d_lo, double d_hi, double &lo, double &hi) {
        range(d_lo, d_hi, lo, hi);
    });
}

/* The bounds of h_parametric for kappa >= 0 and a finite rising stretch,
 * where it does not decrease with the distance: its values at the ends,
 * apart by 2^-40 of themselves (far more than pow()'s error, and than the
 * roundings of the quotient) and by 2^-1000, where pow() may lose its
 * relative bound. */
struct ParametricRange {
    double delta, phi, kappa;
    void operator()(double d_lo, double d_hi, double &lo, double &hi) const
    {
        lo = std::fmax(h_parametric(d_lo, delta, phi, kappa) * (1 - 0x1p-40) - 0x1p-1000, 0.0);
        hi = h_parametric(d_hi, delta, phi, kappa) * (1 + 0x1p-40) + 0x1p-1000;
    }
};

inline FactorBounds parametric_bounds(double far, double delta, double phi, double kappa)
{
    return FactorBounds(far, ParametricRange{delta, phi, kappa});
}

/* A tabulated interaction function as the library receives it, with the
 * squared distance beyond which its value is 1 (beyond the last distance,
 * and the first, which a table out of order could put after it).  A
 * table for a call of npts points that asks the index also gets its
 * bounds, where they serve. */
struct Lut {
    const double *vals;
    const double *dists;
    int n;
    double far;
    bool sorted;
    bool bounded;  /* values in [0, 1] */
    double per;    /* lut_per */

    DminCut core;  /* below the first distance, the value 0 */
    FactorBounds bounds;
    /* the float squares of a field's float screen below which (near) and
     * not above which (cored) a square may be in the hard core
     * (invariant 9) */
    float float_near = 0.0f, float_cored = 0.0f;

    Lut(const double *v, const double *d, int nh, int npts, const double *field)
        : vals(v), dists(d), n(nh),
          far(beyond_sq(one_beyond(d[nh - 1], d[0]))),
          sorted(lut_sorted(d, nh)), bounded(lut_bounded(v, nh)), per(lut_per(d, nh)),
          core(d[0])
    {
        if (!(sorted && bounded && npts >= SLOTS_CROSSOVER))
            return;
        bounds = lut_bounds(v, d, nh, far, per);
        const double origin[2] = {field[0], field[2]};
        const double side[2] = {field[1] - field[0], field[3] - field[2]};
        const FloatScreen floats(origin, side, 2);
        if (!floats.on)
            return;
        float_near = core.by_squares && d[0] > 0.0 ? floats.below(core.lo) : 0.0f;
        float_cored = floats.above(zero_bound());
    }

    LutRange range() const { return LutRange{vals, dists, n, per}; }

    double operator()(double dist) const
    {
        return h_lookup(vals, dists, n, dist, sorted, per);
    }

    /* Whether the value at squared distance s is 0 by the first rule of
     * h_lookup, sqrt(s) < dists[0], told by the d_min test; such an s
     * lies below zero_bound(). */
    bool zero(double s) const { return dists[0] > 0.0 && core.hit(s); }
    double zero_bound() const
    {
        return !(dists[0] > 0.0) ? 0.0 : core.by_squares ? core.hi : HUGE_VAL;
    }
};

/* The query for the pairs whose value is 0 by the first rule of their
 * tables: the largest first distance r (0 when no table has one above
 * 0) and a bound t on their squares. */
struct Core {
    double r = 0.0, t = 0.0;
    float float_t = 0.0f;  /* the same on the float screen */
    void add(const Lut &lut)
    {
        if (lut.dists[0] > r)
            r = lut.dists[0];
        const double b = double_below(lut.zero_bound());
        t = b > t ? b : t;
        float_t = lut.float_cored > float_t ? lut.float_cored : float_t;
    }
};

/* The float tables of a sweep's candidates: of[0] for those at index
 * `split` or above, of[1] for those below, whose parts are for the
 * points met below `split` (part 1) and the others (part 0); split 0
 * where one table of one part serves every pair.  Not ready where some
 * table is not. */
struct FloatTables {
    const FloatTable *of[2] = {nullptr, nullptr};
    int split = 0;
    /* the float square below which every pair's is in its hard core */
    float near[2] = {0.0f, 0.0f};
    /* where kinds[t], the same for the points met above the split
     * (kind_near[t][0]) and below it ([t][1]), and the float squares
     * above which a pair is not (kind_cored), by the tables of those
     * pairs: each near not above its cored, and neither cored above the
     * hard core query's */
    bool kinds[2] = {false, false};
    float kind_near[2][2] = {}, kind_cored[2][2] = {};
    bool ready() const { return of[0] && of[0]->ready() && of[1] && of[1]->ready(); }
};

/* Products of interaction values that each lie in [0, 1], or within
 * 2^-50 of it, formed otherwise than the rule forms them: from bounds on
 * the factors, or from the factors in the index's own order, which
 * spares putting them in index order.  Such a product of at most 2^20
 * factors lies within 2^-19 of the one it stands for while both stay far
 * above the subnormal range, where relative bounds on roundings fail: at
 * most 2^21 roundings of 2^-53 each.  A candidate is then decided by
 * such a product p against an acceptance draw u3 in [2^-900, inf) where
 * p lies below u3 by product_below's margin (also for a partial product,
 * as the rule's scan stops) or above it by 2^-16; where it lies nearer,
 * the caller forms the rule's own (invariant 14 of EXACTNESS.md). */
inline bool draw_decidable(double u3)
{
    return u3 >= 0x1p-900 && u3 < HUGE_VAL;
}

inline bool decides(double p, double u3)
{
    return product_below(p, u3) || p * (1 - 0x1p-16) > u3;
}

/* At most this many factors in such a product. */
constexpr int DECIDED_MOST = 1 << 20;

/* The product of the values factor(k, s) (s the squared distance of
 * point k from c) over the points the index holds within `far` of c,
 * multiplied in the index's order.  True with a value in `product` that
 * every comparison with u3 decides as the ordered product does; false
 * where the caller must form the ordered product (u3 not decidable, a
 * product too near u3 or NaN, too many factors, or a query the index
 * cannot answer). */
template <class SqAt, class Factor>
bool decided_unordered(const Slots &slots, const double *c, double far, double u3,
                       SqAt sq_at, Factor factor, double &product)
{
    if (!draw_decidable(u3))
        return false;
    double p = 1.0;
    int count = 0;
    const Found f = slots.find_within(c, std::sqrt(far), far, sq_at, [&](int k, double s) {
        p = factor(k, s) * p;
        return product_below(p, u3) || ++count > DECIDED_MOST;
    });
    if (f == Found::scan || count > DECIDED_MOST || !decides(p, u3))
        return false;
    product = p;
    return true;
}

/* Whether products lo <= hi that enclose the rule's decide it: hi below
 * u3, or lo above it, by the margins of decides(); the one that decides
 * in `product`. */
inline bool enclosed_decides(double lo, double hi, double u3, double &product)
{
    if (product_below(hi, u3)) {
        product = hi;
        return true;
    }
    if (lo * (1 - 0x1p-16) > u3) {
        product = lo;
        return true;
    }
    return false;
}

/* The same from bounds on the factors (FactorBounds): bounds_of(k, s)
 * gives those of point k's factor, at squared distance s, or none where
 * the factor is exactly 1 (invariant 15).  The products of the lower and of the upper
 * bounds enclose the product of the factors (the lower only while it is
 * above 0), so one of them decides where it does. */
template <class SqAt, class BoundsOf>
bool decided_by_bounds(const Slots &slots, const double *c, double far, double u3,
                       SqAt sq_at, BoundsOf bounds_of, double &product)
{
    if (!draw_decidable(u3))
        return false;
    double lo = 1.0, hi = 1.0;
    int count = 0;
    bool unsure = false;
    const Found f = slots.find_within(c, std::sqrt(far), far, sq_at, [&](int k, double s) {
        const FactorBounds *bounds = bounds_of(k, s);
        if (!bounds)
            return false;
        if (!(s >= 0.0) || ++count > DECIDED_MOST)
            return unsure = true;
        const int b = bounds->bin(s);
        lo = bounds->lo[b] * lo;
        hi = bounds->hi[b] * hi;
        return product_below(hi, u3);
    });
    return f != Found::scan && !unsure && enclosed_decides(lo, hi, u3, product);
}

/* decided_by_bounds on the float screen of the index (Slots::floats),
 * the bounds of each factor taken from a FloatTable by the point's float
 * square.  The same argument holds: the table's entries enclose the
 * factor of every double square a float one stands for, 1 included. */
inline bool decided_by_floats(const Slots &slots, const double *c, double far,
                              const FloatTable &table, int split, double u3, double &product)
{
    if (!draw_decidable(u3))
        return false;
    const int *entries;
    int m;
    if (!slots.bins_within(c, std::sqrt(far), table.top, table.binning(split), entries, m) ||
        m > DECIDED_MOST)
        return false;
    const FloatTable::Entry *const bounds = table.entries.get();
    /* the factors in two products each, taken in turns, whose chains of
     * multiplications then overlap (any order of the bounds serves) */
    double lo0 = 1.0, lo1 = 1.0, hi0 = 1.0, hi1 = 1.0;
    int j = 0;
    for (; j + 1 < m; j += 2) {
        const FloatTable::Entry b0 = bounds[entries[j]], b1 = bounds[entries[j + 1]];
        lo0 = static_cast<double>(b0.lo) * lo0;
        hi0 = static_cast<double>(b0.hi) * hi0;
        lo1 = static_cast<double>(b1.lo) * lo1;
        hi1 = static_cast<double>(b1.hi) * hi1;
        if (product_below(hi0 * hi1, u3))
            break;
    }
    if (j + 1 == m) {
        const FloatTable::Entry b0 = bounds[entries[j]];
        lo0 = static_cast<double>(b0.lo) * lo0;
        hi0 = static_cast<double>(b0.hi) * hi0;
    }
    return enclosed_decides(lo0 * lo1, hi0 * hi1, u3, product);
}

/* The product of a candidate's interaction values h(d) with the points
 * of a pattern, formed as the rule forms it (h(d) * product, in index
 * order), or a value that every comparison with the acceptance draw u3
 * decides as the rule's product does: the one decision of both product
 * simulators, whatever their model.  Pairs whose value is 1 leave the
 * product as it is and are passed over, screened by their squared
 * distances (farther than `far`, the largest range of the model).  Where
 * the index serves (`indexed`), the cheapest way that answers is taken:
 * a pair whose value is exactly 0 rejects the candidate whatever the
 * other factors (invariant 13), so the hard core's query comes first;
 * then the products formed from bounds on the factors, or from the
 * factors in the index's order, which decide only with a margin
 * (invariant 14), each on the float screen where it is kept and the
 * candidate lies in the field, else on the double squares; then the
 * rule's product over the points within reach, in index order; and
 * where the index cannot answer, the whole scan.  The scans stop once
 * the candidate is sure to be rejected (stops()).
 *
 * What the product of the candidate at c asks of its model (Pairs):
 *   one(k, s): whether point k's value at squared distance s is exactly
 *     1 (invariant 15), or k is not to be met; value(k, s) the value
 *     otherwise, bounds(k) its FactorBounds where `tabled`;
 *   bounded: every value in [0, 1] within rounding, none NaN;
 *   stops(product, u3): whether a partial product rejects, whatever its
 *     later factors;
 *   cored(u3): whether a value of exactly 0 decides the candidate alone,
 *     and then core_floats(slots, c, sq_at) and core_doubles(slots, c,
 *     sq_at),
 *     the hard core's queries on the float screen and on the doubles
 *     (Found::yes where some pair's value is 0);
 *   table, split: the candidate's float table (null where there is
 *     none) and the split of its parts (FloatTable::binning);
 *   sq_at(c, xs, ys): the squared distances to points at xs[j], ys[j];
 *     first, npts, xpts, ypts: the points of the scan. */
template <class Pairs>
double product_at(const Slots &slots, bool indexed, const double *c, double far, double u3,
                  const Pairs &pairs)
{
    double product = 1.0;
    const auto stop = [&](int k, double s) {
        if (pairs.one(k, s))
            return false;
        product = pairs.value(k, s) * product;
        return pairs.stops(product, u3);
    };
    const auto sq_at = [&](const double *xs, const double *ys) { return pairs.sq_at(c, xs, ys); };
    if (indexed) {
        double decided;
        /* the hard core's query and the bounds first on the float screen;
         * where that answers, the same on the double squares need not */
        bool floated = false;
        if (pairs.table && slots.floats_at(c)) {
            const Found f = pairs.cored(u3) ? pairs.core_floats(slots, c, sq_at) : Found::no;
            if (f == Found::yes)
                return 0.0;
            if (f == Found::no) {
                floated = true;
                if (decided_by_floats(slots, c, far, *pairs.table, pairs.split, u3, decided))
                    return decided;
            }
        }
        if (!floated) {
            if (pairs.cored(u3) && pairs.core_doubles(slots, c, sq_at) == Found::yes)
                return 0.0;
            const auto bounds_of = [&](int k, double s) -> const FactorBounds * {
                return pairs.one(k, s) ? nullptr : pairs.bounds(k);
            };
            if (pairs.tabled && decided_by_bounds(slots, c, far, u3, sq_at, bounds_of, decided))
                return decided;
        }
        const auto h_of = [&](int k, double s) {
            return pairs.one(k, s) ? 1.0 : pairs.value(k, s);
        };
        if (pairs.bounded && decided_unordered(slots, c, far, u3, sq_at, h_of, decided))
            return decided;
        if (slots.visit_within(c, far, sq_at, stop))
            return product;
    }
    scan_near(pairs.first, pairs.npts, far, pairs.sq_at(c, pairs.xpts, pairs.ypts), stop);
    return product;
}

/* The pairs of a sweep's candidates for point i with the other points
 * of the pattern, each valued by the table lut_of(i, k) gives (see
 * product_at); for_point() sets i and its float table before the
 * point's candidates.  The scan meets point i itself, which the index
 * never holds (removed while its candidates are drawn), and passes it
 * over.  A product that is 0 stays 0 or turns NaN, neither above
 * u3 >= 0: the scan stops there where the tables are not `bounded`, and
 * a pair in a table's hard core decides alone, bounded or not. */
template <class LutOf>
struct LutPairs {
    LutOf lut_of;
    bool torus;
    double w, h;
    const double *xpts, *ypts;
    int first, npts;
    bool bounded, tabled;
    const Core &core;
    const FloatTables &tables;
    int split;
    int i = 0;
    const FloatTable *table = nullptr;

    void for_point(int point)
    {
        i = point;
        table = tables.ready() ? tables.of[i < split] : nullptr;
    }
    bool one(int k, double s) const { return k == i || s > lut_of(i, k).far; }
    double value(int k, double s) const { return lut_of(i, k)(std::sqrt(s)); }
    const FactorBounds *bounds(int k) const { return &lut_of(i, k).bounds; }
    bool stops(double product, double u3) const
    {
        return bounded ? product_below(product, u3) : product == 0.0 && u3 >= 0.0;
    }
    bool cored(double u3) const { return core.r > 0.0 && u3 >= 0.0; }
    template <class SqAt>
    Found core_floats(const Slots &slots, const double *c, SqAt sq_at) const
    {
        const auto zero_hit = [&](int slot, float sf) {
            /* lut_of tells the points met only by their side of the
             * split, which the slot's mark gives without reading its
             * key */
            const Lut &lut = lut_of(i, slots.marked(slot) ? 0 : split);
            if (sf > lut.float_cored)
                return false;
            if (sf < lut.float_near)
                return true;
            const double s = slots.square(slot, sq_at);
            return !(s > lut.far) && lut.zero(s);
        };
        const int t = i < split;
        return tables.kinds[t] ? slots.find_kinds(c, core.r, tables.kind_near[t],
                                                  tables.kind_cored[t], tables.near[t],
                                                  core.float_t, zero_hit)
                               : slots.find_floats(c, core.r, tables.near[t], core.float_t,
                                                   zero_hit);
    }
    template <class SqAt>
    Found core_doubles(const Slots &slots, const double *c, SqAt sq_at) const
    {
        return slots.find_within(c, core.r, core.t, sq_at, [&](int k, double s) {
            return !one(k, s) && lut_of(i, k).zero(s);
        });
    }
    FieldSq sq_at(const double *c, const double *xs, const double *ys) const
    {
        return FieldSq{torus, c[0], c[1], xs, ys, w, h};
    }
};

/* The pairs of a birth's candidates in slot 0 with slots
 * 1..npts-1, valued by the parametric function (see product_at).  A
 * product that has become 0 may still turn NaN (0 * inf) where the values
 * are not `bounded`, and a NaN product accepts: only where they are does
 * the scan stop early, or a pair in the hard core decide alone
 * (`is_cored`: bounded and delta > 0; invariant 13). */
struct ParametricPairs {
    double delta, phi, kappa, far;
    const DminCut &core;
    bool is_cored;
    double core_t;               /* a bound on the hard core's squares */
    float core_near, core_far;   /* the same on the float screen */
    bool bounded, tabled;
    const FactorBounds &factor_bounds;
    const double *xpts, *ypts;
    int first, npts;
    const FloatTable *table;
    int split;

    bool one(int, double s) const { return s > far; }
    double value(int, double s) const { return h_parametric(std::sqrt(s), delta, phi, kappa); }
    const FactorBounds *bounds(int) const { return &factor_bounds; }
    bool stops(double product, double u3) const { return bounded && product_below(product, u3); }
    bool cored(double) const { return is_cored; }
    template <class SqAt>
    Found core_floats(const Slots &slots, const double *c, SqAt sq_at) const
    {
        return slots.find_floats(c, delta, core_near, core_far, [&](int slot, float sf) {
            if (sf < core_near)
                return true;
            const double s = slots.square(slot, sq_at);
            return !(s > far) && core.hit(s);
        });
    }
    template <class SqAt>
    Found core_doubles(const Slots &slots, const double *c, SqAt sq_at) const
    {
        return slots.find_within(c, delta, core_t, sq_at, [&](int, double s) {
            return !(s > far) && core.hit(s);  /* sqrt(s) < delta */
        });
    }
    PlaneSq sq_at(const double *c, const double *xs, const double *ys) const
    {
        return PlaneSq{xs, ys, c[0], c[1]};
    }
};

/* Opening traces of the sweeps. */
void field_trace(const double *field)
{
    Rprintf("field %f %f %f %f\n", field[0], field[1], field[2], field[3]);
}

/* `label` is "" or a LUT's name followed by a space. */
void lut_trace(const char *label, const Lut &lut)
{
    Rprintf("LUT %shas %d entries in range (%f, %f) to (%f, %f)\n", label,
            lut.n, lut.dists[0], lut.vals[0], lut.dists[lut.n - 1],
            lut.vals[lut.n - 1]);
}

/* Sweeps of the tabulated simulators over a pattern of npts points in
 * `field`.  Each sweep moves points lo..hi-1 in turn: a uniform candidate
 * is stored in the point's slot at once, the product of the interaction
 * values h(d) with every other point (h read from the LUT that
 * lut_of(i, k) gives for the pair) is formed, and one more uniform u3
 * decides: accepted when the product > u3.  Three draws per candidate,
 * x, y, u3.  A point's 100001st rejected candidate of one sweep ends the
 * run: the message is printed and false returned, the point left at that
 * candidate. */
template <class LutOf>
bool lut_sweeps(const double *field, int npts, int lo, int hi, int nsweeps,
                bool verbose, bool torus, double *xpts, double *ypts,
                double far, bool bounded, bool tabled, const Core &core,
                const FloatTables &tables, LutOf lut_of)
{
    const double xmin = field[0], ymin = field[2];
    const double w = field[1] - field[0], h = field[3] - field[2];
    const double origin[2] = {xmin, ymin}, side[2] = {w, h};
    Slots slots(origin, side, torus, npts, std::sqrt(far), SLOTS_CROSSOVER);
    slots.mark_below(tables.split);
    for (int k = 0; k < npts; ++k) {
        const double p[2] = {xpts[k], ypts[k]};
        slots.insert(k, p);
    }

    LutPairs<LutOf> pairs{lut_of, torus, w, h, xpts, ypts, 0, npts, bounded, tabled, core,
                          tables, tables.split};
    const bool indexed = slots.serves(npts);
    /* counted from nsweeps down; s is the number of sweeps still to come */
    for (int left = nsweeps; left > 0; --left) {
        const int s = left - 1;
        if (verbose)
            Rprintf("sweep %d\n", s);
        for (int i = lo; i < hi; ++i) {
            slots.remove(i);  /* its candidates take its place */
            pairs.for_point(i);
            for (int j = 0;; ++j) {
                const double x = uniform_in(xmin, w);
                const double y = uniform_in(ymin, h);
                xpts[i] = x;
                ypts[i] = y;
                const double u3 = unif_rand();
                const double c[2] = {x, y};
                if (product_at(slots, indexed, c, far, u3, pairs) > u3) {
                    slots.insert(i, c);
                    break;
                }
                if (j >= MAX_POINT_REJECTS) {
                    Rprintf("pipp_d: trouble converging %d\n", j + 1);
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

/* ---- Interaction functions ----------------------------------------- */

void h_amac(const double *dist, const double *delta, const double *phi,
            const double *kappa, double *hval)
{
    *hval = h_parametric(*dist, *delta, *phi, *kappa);
}

void hlookup(const double *hvals, const double *hdists, const int *nh,
             const double *dist, double *hval)
{
    /* the search the simulators take for the table (the same interval
     * whichever it is) */
    *hval = h_lookup(hvals, hdists, *nh, *dist, lut_sorted(hdists, *nh),
                     lut_per(hdists, *nh));
}

/* ---- Parametric pairwise interaction, by birth and death ----------- */

/* npts uniform points in [0, width] x [0, height], then 40 * npts + 1
 * steps: a uniform point is removed into the birth slot 0, and candidates
 * (x, y, then the acceptance draw u3) are drawn into slot 0 until
 * u3 <= the product of h(d) with points 1..npts-1.  A step whose
 * MAX_CANDIDATES-th candidate is rejected, as happens when the hard cores
 * cover the window, stops the run with xpts[0] = -1.0.  With npts = 0
 * there is no slot to give birth in, and nothing is drawn or written. */
void pairwise_amac(const double *width, const double *height, const int *npts,
                   const double *delta, const double *phi, const double *kappa,
                   double *xpts, double *ypts)
{
    RandomState rng;
    const double w = *width, h = *height;
    const double dl = *delta, ph = *phi, ka = *kappa;
    /* h = 1 only where dist > phi and dist >= delta */
    const double far = beyond_sq(one_beyond(ph, dl));
    /* The scan stops once the candidate is sure to be rejected (u3 >
     * product), only where every value lies in [0, 1] and none is NaN, a
     * NaN product accepting: then once the product lies below u3 by more
     * than later factors could make up (product_below).  Distances are
     * NaN only in a window of no finite size. */
    const bool bounded = h_parametric_bounded(dl, ph, ka) &&
                         std::isfinite(w) && std::isfinite(h);
    const int n = *npts;
    if (n == 0)
        return;

    for (int i = 0; i < n; ++i) {
        xpts[i] = unif_rand() * w;
        ypts[i] = unif_rand() * h;
    }
    /* the index of slots 1..n-1: slot 0, the birth slot, stays out */
    const double origin[2] = {0.0, 0.0}, side[2] = {w, h};
    Slots slots(origin, side, false, n, std::sqrt(far), SLOTS_CROSSOVER);
    for (int k = 1; k < n; ++k) {
        const double p[2] = {xpts[k], ypts[k]};
        slots.insert(k, p);
    }
    /* a pair within the hard core gives the factor 0, which makes the
     * product 0 whatever the other factors where they are all finite
     * (bounded): the index looks for one first (squares below core_t) */
    const DminCut core(dl);
    const bool cored = bounded && dl > 0.0;
    const double core_t = double_below(core.by_squares ? core.hi : HUGE_VAL);
    const FactorBounds bounds =
        bounded && slots.serves(n - 1) ? parametric_bounds(far, dl, ph, ka) : FactorBounds();
    /* the same on the float screen, with its bounds on the hard core's
     * squares (invariant 9) */
    const FloatScreen *const floats = bounds.ready() ? slots.floats() : nullptr;
    const float core_near = floats && core.by_squares ? floats->below(core.lo) : 0.0f;
    const float core_far = floats ? floats->above(core_t) : 0.0f;
    FloatTable table(floats, far, 1);
    if (table.ready())
        table.fill(0, ParametricRange{dl, ph, ka});
    const ParametricPairs pairs{dl, ph, ka, far, core, cored, core_t, core_near, core_far,
                                bounded, bounds.ready(), bounds, xpts, ypts, 1, n,
                                table.ready() ? &table : nullptr, 0};
    const bool indexed = slots.serves(n - 1);
    const long long steps = relocation_steps(n);
    for (long long t = 0; t < steps; ++t) {
        const int k = remove_into_birth_slot(xpts, ypts, n);
        if (k != 0) {
            const double p[2] = {xpts[k], ypts[k]};
            slots.move(k, p);
        }
        for (long rejects = 0;;) {
            xpts[0] = unif_rand() * w;
            ypts[0] = unif_rand() * h;
            const double u3 = unif_rand();
            const double c[2] = {xpts[0], ypts[0]};
            const double product = product_at(slots, indexed, c, far, u3, pairs);
            if (!(u3 > product))
                break;
            if (++rejects >= MAX_CANDIDATES) {
                stop_at_limit("pairwise_amac", MAX_CANDIDATES, BIRTH_CAUSE, xpts);
                return;
            }
        }
    }
}

/* ---- Tabulated pairwise interaction, by sweeps --------------------- */

void pipp_lookup(const double *field, const int *npts, const double *hvals,
                 const double *hdists, const int *nh, const int *nsweeps,
                 const int *verbose, const int *torus, double *xpts,
                 double *ypts, int *ok)
{
    RandomState rng;
    const int n = *npts;
    const Lut lut{hvals, hdists, *nh, n, field};
    if (*verbose) {
        field_trace(field);
        Rprintf("npts %d\n", n);
        lut_trace("", lut);
    }
    *ok = 1;
    Core core;
    core.add(lut);
    const double origin[2] = {field[0], field[2]};
    const double side[2] = {field[1] - field[0], field[3] - field[2]};
    const FloatScreen floats(origin, side, 2);
    FloatTable table(lut.bounds.ready() && floats.on ? &floats : nullptr, lut.far, 1);
    if (table.ready())
        table.fill(0, lut.range());
    FloatTables tables;
    tables.of[0] = tables.of[1] = &table;
    tables.near[0] = tables.near[1] = lut.float_near;
    if (!lut_sweeps(field, n, 0, n, *nsweeps, *verbose != 0, *torus != 0,
                    xpts, ypts, lut.far, lut.bounded, lut.bounds.ready(), core, tables,
                    [&](int, int) -> const Lut & { return lut; }))
        *ok = 0;
}

/* Type 1 at indices 0..n1-1, type 2 after.  fix = 1 holds type 1 in
 * place, fix = 2 type 2; held points still enter every product. */
void pipp2_lookup(const double *field, const int *n1, const int *n2,
                  const double *h1vals, const double *h1dists, const int *nh1,
                  const double *h2vals, const double *h2dists, const int *nh2,
                  const double *h12vals, const double *h12dists,
                  const int *nh12, const int *nsweeps, const int *verbose,
                  const int *fix, const int *torus, double *xpts,
                  double *ypts, int *ok)
{
    RandomState rng;
    const int ones = *n1, n = *n1 + *n2;
    int lo = 0, hi = n;
    if (*fix == 1)
        lo = ones;
    else if (*fix == 2)
        hi = ones;
    const Lut h1{h1vals, h1dists, *nh1, n, field}, h2{h2vals, h2dists, *nh2, n, field},
        h12{h12vals, h12dists, *nh12, n, field};
    if (*verbose) {
        field_trace(field);
        Rprintf("npts %d (%d type 1; %d type 2)\n", n, *n1, *n2);
        Rprintf("fix %d lo %d hi %d\n", *fix, lo, hi);
        lut_trace("h1 ", h1);
        lut_trace("h2 ", h2);
        lut_trace("h12 ", h12);
    }
    *ok = 1;
    /* the largest of the three (none is NaN) */
    double far = h1.far > h2.far ? h1.far : h2.far;
    far = h12.far > far ? h12.far : far;
    const Lut *const of_types[2][2] = {{&h2, &h12}, {&h12, &h1}};
    Core core;
    core.add(h1);
    core.add(h2);
    core.add(h12);
    const bool tabled = h1.bounds.ready() && h2.bounds.ready() && h12.bounds.ready();
    /* a float table for each type of candidate, by the type of the point
     * met */
    const double origin[2] = {field[0], field[2]};
    const double side[2] = {field[1] - field[0], field[3] - field[2]};
    const FloatScreen floats(origin, side, 2);
    FloatTable by_type[2];
    FloatTables tables;
    tables.split = ones;
    for (int t = 0; t < 2; ++t) {
        by_type[t] = FloatTable(tabled && floats.on ? &floats : nullptr, far, 2);
        if (by_type[t].ready()) {
            by_type[t].fill(0, of_types[t][0]->range());
            by_type[t].fill(1, of_types[t][1]->range());
        }
        tables.of[t] = &by_type[t];
        tables.near[t] = std::fmin(of_types[t][0]->float_near, of_types[t][1]->float_near);
        for (int k = 0; k < 2; ++k) {
            tables.kind_near[t][k] = of_types[t][k]->float_near;
            tables.kind_cored[t][k] = of_types[t][k]->float_cored;
        }
        tables.kinds[t] = ones > 0 && tables.kind_near[t][0] <= tables.kind_cored[t][0] &&
                          tables.kind_near[t][1] <= tables.kind_cored[t][1] &&
                          tables.kind_cored[t][0] <= core.float_t &&
                          tables.kind_cored[t][1] <= core.float_t;
    }
    if (!lut_sweeps(field, n, lo, hi, *nsweeps, *verbose != 0, *torus != 0,
                    xpts, ypts, far, h1.bounded && h2.bounded && h12.bounded, tabled, core,
                    tables,
                    [&](int i, int k) -> const Lut & {
                        /* by index, not by branch: the types of the
                         * points near a candidate mix at random */
                        return *of_types[i < ones][k < ones];
                    }))
        *ok = 0;
}
