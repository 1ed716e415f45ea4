/* index.h: the neighbour index of the simulators, a uniform grid of cells
 * over the field or box, each cell holding the points in it: a list of
 * them (Grid), or for the sequential simulators their coordinates in
 * bins of the cell's own (Bins).
 *
 * The index only narrows down which points a test looks at; the test
 * itself is the rule's own, taken on the same squared distances.  It is
 * exact because of three properties:
 *
 *  - A point's cell along an axis is floor((v - origin) * nc / side),
 *    clamped to the axis: a non-decreasing function of v in floating
 *    point, so a point lying between two coordinates lies in a cell
 *    between theirs, rounding included.
 *  - A query for the points within r of c looks in the cells from that of
 *    c - r' to that of c + r' on every axis (and across the edges on a
 *    torus), with r' = r (1 + 2^-30) plus an absolute margin of 2^-40
 *    times the largest coordinate of the field.  Every point whose
 *    computed squared distance s has sqrt(s) <= r (1 + 2^-40) lies there:
 *    each coordinate difference of such a point is at most sqrt(s) up to
 *    a few ulps, and the margin covers the rounding of c - r' and of the
 *    wrapped differences.
 *  - Points outside the field, or with a coordinate that is NaN or
 *    infinite, are kept in a list of their own, visited by every query.
 *
 * A query that would cover most of the grid, a radius that is NaN,
 * infinite or negative, and a grid that could not be allocated all answer
 * Found::scan: the caller then runs its whole scan, as without an index.
 * The grid is scratch memory of one call, sized by the number of points
 * (about two cells per point at most, most_cells()), never by the
 * field. */
#ifndef ROVIMAL_INDEX_H
#define ROVIMAL_INDEX_H

#include "rules.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif

#pragma GCC visibility push(hidden)

namespace rovimal {

/* Fewer points than a crossover are scanned, which is faster there than
 * the grid: the scans screen points in SIMD lanes at a fraction of a
 * nanosecond each, a grid query costs its set-up and a list walk per
 * point.  Measured per kind of query (ranges of two to three mean
 * spacings): the d_min tests, which stop at the first hit, in the plane
 * and in a box, and the same test of fixed points, whose bins are built
 * once for all its queries; the bivariate conflict test, which sees
 * every point within reach; and the interaction
 * products, which see them too but through Slots, whose query reads a
 * cell's points in lanes and whose products stop at a hard core's pair.
 * (The buckets of buckets.h have crossovers of their own.)  A build with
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

/* Outcome of a query: a visit stopped it (yes), every point it had to see
 * was visited (no), or the caller must scan (scan). */
enum class Found { no, yes, scan };

/* Scratch of 2 MB or more starts on a huge page's boundary and, on
 * Linux, asks for huge pages: the index of a large pattern is read at
 * random, a line a query, and beyond the TLB's reach of small pages (some
 * megabytes) many reads would wait for a page walk too.  Where the
 * request is refused the memory stays on small pages, which changes
 * nothing but the speed. */
constexpr std::size_t HUGE_PAGE = std::size_t(1) << 21;

inline void *scratch_alloc(std::size_t bytes, std::size_t align)
{
    const bool large = bytes >= HUGE_PAGE;
    if (large) {
        if (bytes > SIZE_MAX - HUGE_PAGE)
            return nullptr;  /* (rounding up would wrap) */
        align = HUGE_PAGE;
        bytes = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    }
    if (align < sizeof(void *))
        align = sizeof(void *);
#if defined(_WIN32)
    return _aligned_malloc(bytes, align);
#else
    void *p = nullptr;
    if (posix_memalign(&p, align, bytes) != 0)
        return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (large)
        (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
#endif
}

inline void scratch_free(void *p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

/* An array of n T of one call's scratch, released by its destructor;
 * null when memory could not be had (no exception).  Its elements start
 * uninitialised, as new T[n] leaves them.  (std::unique_ptr would export
 * its instantiations from the library.) */
template <class T>
class Scratch {
    static_assert(std::is_trivially_default_constructible<T>::value &&
                      std::is_trivially_destructible<T>::value,
                  "scratch holds plain values");

public:
    Scratch() = default;
    explicit Scratch(long long n)
        : p_(n > 0 && static_cast<unsigned long long>(n) <= SIZE_MAX / sizeof(T)
                 ? static_cast<T *>(scratch_alloc(static_cast<std::size_t>(n) * sizeof(T),
                                                  alignof(T)))
                 : nullptr) {}
    Scratch(Scratch &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Scratch &operator=(Scratch &&o) noexcept
    {
        if (this != &o) {
            scratch_free(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { scratch_free(p_); }
    explicit operator bool() const { return p_ != nullptr; }
    T &operator[](long long k) const { return p_[k]; }
    T *get() const { return p_; }

private:
    T *p_ = nullptr;
};

/* A point and its squared distance, as gathered for a product. */
struct Near {
    int k;
    double s;
};

/* The cells of a grid over the box origin[a] .. origin[a] + side[a] in
 * D = 2 or 3 dimensions, toroidal (2 dimensions only) when the distances
 * wrap around it: which cell a point lies in and which cells a query
 * covers, for the grids below and Buckets (buckets.h). */
template <int D>
class Cells {
public:
    /* No cells: built() is false. */
    Cells() = default;

    /* Cells at least `width` wide, widened until there are no more than
     * `most`; none where the box or the width is not finite. */
    Cells(const double *origin, const double *side, bool torus, double width, double most)
    {
        double big = 0.0;
        for (int a = 0; a < D; ++a) {
            const double lo = origin[a], hi = origin[a] + side[a];
            if (!(side[a] > 0.0 && side[a] < HUGE_VAL && std::isfinite(lo) &&
                  std::isfinite(hi)))
                return;
            o_[a] = lo;
            end_[a] = hi;
            side_[a] = side[a];
            const double far = std::fabs(lo) > std::fabs(hi) ? std::fabs(lo) : std::fabs(hi);
            big = far > big ? far : big;
        }
        if (!(width > 0.0 && width < HUGE_VAL))
            return;
        margin_ = big * 0x1p-40;
        torus_ = torus;
        for (;;) {
            double cells = 1.0;
            for (int a = 0; a < D; ++a) {
                const double c = std::floor(side_[a] / width);
                nc_[a] = c < 1.0 ? 1 : c > most ? static_cast<int>(most)
                                                : static_cast<int>(c);
                cells *= nc_[a];
            }
            if (cells <= most)
                break;
            width *= 1.25;
        }
        int n = 1;
        for (int a = 0; a < D; ++a) {
            inv_[a] = nc_[a] / side_[a];
            top_[a] = nc_[a];
            stride_[a] = n;
            n *= nc_[a];
        }
        ncells_ = n;
    }

    bool built() const { return ncells_ > 0; }

    /* The step in cell index of one cell along axis a. */
    int stride(int a) const { return stride_[a]; }

    /* The number of cells, which is also the index cell_at() gives the
     * points outside them. */
    int count() const { return ncells_; }

    /* The number of cells along axis a. */
    int along(int a) const { return nc_[a]; }

    /* Whether coordinate v lies within the box along axis a (false for
     * NaN). */
    bool holds(int a, double v) const { return v >= o_[a] && v <= end_[a]; }

    /* The cell of a point at p, or count() for one outside the box or
     * not finite (the test is holds()'s, axis by axis). */
    int cell_at(const double *p) const
    {
        int c = 0;
        for (int a = 0; a < D; ++a) {
            if (!(p[a] >= o_[a] && p[a] <= end_[a]))
                return ncells_;
            c += axis_cell(a, p[a]) * stride_[a];
        }
        return c;
    }

    /* Coordinate v along axis a in cell widths from the origin, as
     * axis_cell() forms it before it truncates. */
    double axis_t(int a, double v) const { return (v - o_[a]) * inv_[a]; }

    /* Cell of coordinate v along axis a, clamped to the axis. */
    int axis_cell(int a, double v) const
    {
        const double t = (v - o_[a]) * inv_[a];
        if (!(t >= 0.0))
            return 0;
        if (t >= top_[a])
            return nc_[a] - 1;
        return static_cast<int>(t);
    }

    struct Span {
        int lo, hi;
    };

    /* The cells of a query of radius r about c: at most three spans per
     * axis. */
    struct Cover {
        Span spans[D][3];
        int count[D];
    };

    /* The radius a query of radius r looks to, r widened by 2^-30 of it
     * and by the margin: false where r is not a finite non-negative
     * number, and the query must scan instead. */
    bool widen(double r, double &reach) const
    {
        if (!built() || !(r >= 0.0 && r < HUGE_VAL))
            return false;
        reach = widened(r);
        return true;
    }

    /* That radius for an r known to be finite and non-negative. */
    double widened(double r) const { return r * (1 + 0x1p-30) + margin_; }

    /* The cells along axis a from that of v - reach to that of v + reach. */
    Span direct(int a, double v, double reach) const
    {
        return Span{axis_cell(a, v - reach), axis_cell(a, v + reach)};
    }

    /* Whether direct(a, v, reach) lies within the cells lo..hi of the
     * axis, as comparing its ends with them would find, without forming
     * the cells: the cell of v - reach is at least lo > 0 when its t is
     * (a NaN t gives cell 0), and that of v + reach at most hi below the
     * last when its t lies below hi + 1 (the cell of a NaN t, 0, too). */
    bool direct_within(int a, double v, double reach, int lo, int hi) const
    {
        const double tlo = (v - reach - o_[a]) * inv_[a];
        const double thi = (v + reach - o_[a]) * inv_[a];
        if (lo > 0 && !(tlo >= lo))
            return false;
        return !(hi < nc_[a] - 1 && thi >= hi + 1);
    }

    /* Whether a query may cover this many cells; one covering more must
     * scan instead. */
    bool few(long long covered) const { return 8 * covered <= ncells_; }

    /* The spans of cells a query of radius r about c covers on each axis,
     * disjoint and in order: on a torus the cells up to `lo` and from
     * `hi` on join the direct span where they meet or overlap it.  False
     * when the query must scan instead (r not a finite non-negative
     * number, or most cells covered). */
    bool cover(const double *c, double r, Cover &q) const
    {
        double reach;
        if (!widen(r, reach))
            return false;
        long long covered = 1;
        for (int a = 0; a < D; ++a) {
            const Span span = direct(a, c[a], reach);
            int cells;
            if (torus_) {
                cells = wrap(a, c[a], reach, span, q);
            } else {
                q.spans[a][0] = span;
                q.count[a] = 1;
                cells = span.hi - span.lo + 1;
            }
            covered *= cells;
        }
        return few(covered);
    }

    /* The spans of cover() where each axis has its direct span alone,
     * as on a torus where no wrapped cells join it (nor NaN, which takes
     * cell 0): false where the caller must take cover() instead.  Spares
     * the common query cover()'s general bookkeeping. */
    ROVIMAL_LANES bool direct_cover(const double *c, double r, Span *spans) const
    {
        double reach;
        if (!widen(r, reach))
            return false;
        long long covered = 1;
        for (int a = 0; a < D; ++a) {
            /* wrap()'s tests for cells across either edge */
            if (torus_ && (c[a] - side_[a] + reach >= o_[a] || c[a] + side_[a] - reach <= end_[a]))
                return false;
            spans[a] = direct(a, c[a], reach);
            covered *= spans[a].hi - spans[a].lo + 1;
        }
        return few(covered);
    }

    /* Calls run(first, last) for each run of consecutive cells (along
     * the first axis) of a cover until one returns true: Found::yes
     * then, Found::no when none did. */
    template <class Run>
    Found each_run(const Cover &q, Run run) const
    {
        const Span flat[1] = {{0, 0}};
        const Span *zs = D == 3 ? q.spans[D - 1] : flat;
        const int nz = D == 3 ? q.count[D - 1] : 1;
        const int sz = D == 3 ? stride_[D - 1] : 0;
        for (int iz = 0; iz < nz; ++iz)
            for (int cz = zs[iz].lo; cz <= zs[iz].hi; ++cz)
                for (int iy = 0; iy < q.count[1]; ++iy)
                    for (int cy = q.spans[1][iy].lo; cy <= q.spans[1][iy].hi; ++cy) {
                        const int row = cz * sz + cy * stride_[1];
                        for (int ix = 0; ix < q.count[0]; ++ix)
                            if (run(row + q.spans[0][ix].lo, row + q.spans[0][ix].hi))
                                return Found::yes;
                    }
        return Found::no;
    }

    /* Calls visit(cell) for every cell of a cover until a visit returns
     * true: Found::yes then, Found::no when none did. */
    template <class Visit>
    Found each(const Cover &q, Visit visit) const
    {
        return each_run(q, [&](int first, int last) {
            for (int cell = first; cell <= last; ++cell)
                if (visit(cell))
                    return true;
            return false;
        });
    }

private:
    /* The spans on a torus along axis a of a query about ca reaching
     * `reach`, whose direct span is `direct`: into q; returns the number
     * of cells they hold. */
    int wrap(int a, double ca, double reach, Span direct, Cover &q) const
    {
        Span *spans = q.spans[a];
        int m = 0;
        /* points across the far edge (from `up` on), and across the near
         * one (up to `down`) */
        const double up = ca + side_[a] - reach, down = ca - side_[a] + reach;
        const int lo = down >= o_[a] ? axis_cell(a, down) : -1;
        const int hi = up <= end_[a] ? axis_cell(a, up) : nc_[a];
        if (lo + 1 >= direct.lo && hi - 1 <= direct.hi) {
            spans[m++] = Span{0, nc_[a] - 1};
        } else if (lo + 1 >= direct.lo) {
            spans[m++] = Span{0, direct.hi};
            if (hi < nc_[a])
                spans[m++] = Span{hi, nc_[a] - 1};
        } else if (hi - 1 <= direct.hi) {
            if (lo >= 0)
                spans[m++] = Span{0, lo};
            spans[m++] = Span{direct.lo, nc_[a] - 1};
        } else {
            if (lo >= 0)
                spans[m++] = Span{0, lo};
            spans[m++] = direct;
            if (hi < nc_[a])
                spans[m++] = Span{hi, nc_[a] - 1};
        }
        q.count[a] = m;
        int cells = 0;
        for (int j = 0; j < m; ++j)
            cells += spans[j].hi - spans[j].lo + 1;
        return cells;
    }

    double o_[D] = {}, end_[D] = {}, side_[D] = {}, inv_[D] = {}, top_[D] = {};
    int nc_[D] = {}, stride_[D] = {};
    int ncells_ = 0;
    double margin_ = 0.0;
    bool torus_ = false;
};

/* The mean spacing of npts points in a box, the width at which cells
 * hold about one point each. */
template <int D>
double mean_spacing(const double *side, int npts)
{
    double volume = 1.0;
    for (int a = 0; a < D; ++a)
        volume *= side[a];
    return std::pow(volume / npts, 1.0 / D);
}

/* The most cells a grid for npts points has: about two per point (and
 * few enough for an int, whatever npts is). */
inline double most_cells(int npts)
{
    return npts < 500000000 ? 2.0 * npts + 64.0 : 1e9;
}

/* The grid of the simulators that move and remove points: each cell
 * holds a list of the points in it, toroidal (2 dimensions only) when
 * the distances it serves wrap around the field. */
template <int D>
class Grid {
public:
    /* An empty grid: ready() is false and every query answers scan. */
    Grid() = default;

    /* A grid over the box origin[a] .. origin[a] + side[a] for npts
     * points with indices 0..npts-1, its cells about `reach` wide (the
     * model's usual reach, only a matter of speed).  It serves queries
     * over `below` points or more
     * (a crossover).  Left empty where the box is not finite, below
     * `below` points, or when memory cannot be had. */
    Grid(const double *origin, const double *side, bool torus, int npts,
         double reach, int below)
        : below_(below)
    {
        if (npts < below || npts < 1)
            return;
        /* cells no narrower than the reach, nor than the mean spacing */
        double width = mean_spacing<D>(side, npts);
        if (reach > width && reach < HUGE_VAL)
            width = reach;
        cells_ = Cells<D>(origin, side, torus, width, most_cells(npts));
        if (!cells_.built())
            return;
        const int ncells = cells_.count();
        /* the last head is the list of points outside the grid */
        head_ = Scratch<int>(ncells + 1LL);
        next_ = Scratch<int>(npts);
        prev_ = Scratch<int>(npts);
        cell_ = Scratch<int>(npts);
        if (!head_ || !next_ || !prev_ || !cell_) {
            head_ = Scratch<int>();  /* not ready: the callers scan */
            return;
        }
        for (int c = 0; c <= ncells; ++c)
            head_[c] = -1;
        for (int k = 0; k < npts; ++k)
            cell_[k] = -1;
    }

    bool ready() const { return static_cast<bool>(head_); }

    /* Whether a query over `npoints` points asks the grid. */
    bool serves(long long npoints) const { return ready() && npoints >= below_; }

    /* Point k, at p, enters the grid (k not in it yet). */
    void insert(int k, const double *p)
    {
        if (!ready())
            return;
        const int c = cells_.cell_at(p);
        cell_[k] = c;
        prev_[k] = -1;
        next_[k] = head_[c];
        if (next_[k] >= 0)
            prev_[next_[k]] = k;
        head_[c] = k;
    }

    /* Point k leaves the grid, if it is in it. */
    void remove(int k)
    {
        if (!ready() || cell_[k] < 0)
            return;
        const int p = prev_[k], n = next_[k];
        if (p >= 0)
            next_[p] = n;
        else
            head_[cell_[k]] = n;
        if (n >= 0)
            prev_[n] = p;
        cell_[k] = -1;
    }

    void move(int k, const double *p)
    {
        remove(k);
        insert(k, p);
    }

    /* Calls visit(k) for every point of the grid that may lie within r
     * of c (and perhaps others), in no particular order, until a visit
     * returns true.  c must be finite. */
    template <class Visit>
    Found find(const double *c, double r, Visit visit) const
    {
        typename Cells<D>::Cover q;
        if (!ready() || !cells_.cover(c, r, q))
            return Found::scan;
        for (int o = head_[cells_.count()]; o >= 0; o = next_[o])
            if (visit(o))
                return Found::yes;
        return cells_.each(q, [&](int cell) {
            for (int k = head_[cell]; k >= 0; k = next_[k])
                if (visit(k))
                    return true;
            return false;
        });
    }

    /* The number of cells, and the cell of a point at p: below cells(),
     * or cells() itself for a point outside the grid (or not finite). */
    int cells() const { return cells_.count(); }
    int cell_of(const double *p) const { return cells_.cell_at(p); }

    /* The spans on both axes of a query for the points within r of c
     * where runs() takes them directly, each row of cells one run:
     * false where it does not. */
    ROVIMAL_LANES bool direct_spans(const double *c, double r, typename Cells<D>::Span *spans) const
    {
        static_assert(D == 2, "rows of the plane");
        return ready() && cells_.direct_cover(c, r, spans);
    }

    /* The step in cell index from one row of cells to the next. */
    int row_stride() const { return cells_.stride(1); }

    /* Calls run(first, last) for each run of consecutive cells (along the
     * first axis) that find() looks in for the points within r of c, the
     * list of outside points left out; false, calling nothing, where
     * find() would answer scan. */
    template <class Run>
    ROVIMAL_LANES bool runs(const double *c, double r, Run run) const
    {
        if (!ready())
            return false;
        if constexpr (D == 2) {
            typename Cells<D>::Span spans[D];
            if (cells_.direct_cover(c, r, spans)) {
                for (int cy = spans[1].lo; cy <= spans[1].hi; ++cy) {
                    const int row = cy * cells_.stride(1);
                    run(row + spans[0].lo, row + spans[0].hi);
                }
                return true;
            }
        }
        typename Cells<D>::Cover q;
        if (!cells_.cover(c, r, q))
            return false;
        cells_.each_run(q, [&](int first, int last) {
            run(first, last);
            return false;
        });
        return true;
    }

private:
    Cells<D> cells_;
    int below_ = 0;
    Scratch<int> head_, next_, prev_, cell_;
};

/* The grid of the sequential simulators, which only ever add points.
 * Each cell keeps its first SLOTS points in a bin of its own: their
 * coordinates as floats, from the field's origin (one cache line a cell
 * in the plane), and their indices beside, in an array of their own.  A
 * query reads the bins of the few cells it covers, at fixed places, and
 * screens their float squares in lanes; only a point whose float square
 * cannot tell on which side of the distance its double square lies is
 * tested on that square, sq(k), as every decision is.  The points that
 * find their cell's bin full go on the cell's list, those outside the
 * field or not finite on a list every query walks.  The cells are at
 * least twice the usual reach wide, so that most queries cover two cells
 * or fewer along every axis and are taken as one block of 2^D bins, and
 * hold a few points each, so that the bins take little more room than
 * the points (the random reads of a large pattern go to memory, and
 * fewer bytes read fewer lines).
 *
 * The float screen of a query for the points closer than r.  Let L be
 * the field's largest side and delta = 2^-22 L.  A coordinate inside the
 * field, whose origin lies within 2^24 L of 0, is kept as
 * float(fl(v - origin)), within 2^-52 L + 2^-23 L < delta of v - origin;
 * so is the candidate's, which lies in the field too.  Along an axis the
 * float difference of the two is thus within 2 delta of the true
 * difference, and its rounding adds 2^-24 of it: with
 * rho the true distance, each axis is within 2 delta (1 + 2^-24) +
 * 2^-24 rho, so the float vector's length lies within
 * E(rho) = 5 delta + 2^-23 rho of rho (sqrt(D) <= 2 times the axis
 * bound).  Its float square sf, at most five roundings, lies within a
 * factor 1 +- 2^-21 of that length squared, up to 2^-146 where squares
 * fall below the normal floats.  The double square s lies within
 * 1 +- 2^-50 of rho^2 (r^2 is a normal double, and 2^-1000 above).  So a
 * hit, sqrt(s) < r, needs s < r^2 and rho < r (1 + 2^-40), and then
 * sf <= (r (1 + 2^-22) + 5 delta)^2 (1 + 2^-21) + 2^-146; and
 * rho < r (1 - 2^-40) gives s < r^2 (1 - 2^-40), a hit, which holds
 * wherever sf < (r (1 - 2^-22) - 5 delta)^2 (1 - 2^-21) - 2^-146 (rho -
 * E(rho) grows with rho).  Taken with margins of 2^-20 and 2^-140 for
 * the rounding of these bounds to float, a float square above the first
 * (far) is passed over, one below the second (near) decides a hit, and
 * only those between are tested on s.  The screen is kept for such
 * fields whose sides lie below 2^40 and reach 2^-40, where no float
 * square overflows; elsewhere, and for a candidate outside the field,
 * every point of the cells is tested on s. */
/* The float lanes of the bins' screen: four, and eight on AVX2. */
typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));

template <int D>
class Bins {
public:
    static constexpr int SLOTS = 8;
    /* points a cell holds on average once all are placed: fewer leave
     * more of the bins' slots empty, more put more points on lists */
    static constexpr double FILL = 4.0;
    /* and from LARGE points on, whose bins (megabytes) are read from the
     * shared cache: fuller bins take fewer bytes, and wider cells leave
     * a query fewer lines to read */
    static constexpr double FILL_LARGE = 6.0;
    static constexpr int LARGE = 1 << 17;

    Bins() = default;

    /* Bins over the box for npts points 0..npts-1 whose queries usually
     * reach `reach` (only a matter of speed); ready, and serving queries
     * over `below` points or more, as Grid is. */
    Bins(const double *origin, const double *side, int npts, double reach, int below)
        : below_(below)
    {
        if (npts < below || npts < 1)
            return;
        const double fill = npts >= LARGE ? FILL_LARGE : FILL;
        double width = mean_spacing<D>(side, npts) * std::pow(fill, 1.0 / D);
        if (2.0 * reach > width && reach < HUGE_VAL)
            width = 2.0 * reach;
        cells_ = Cells<D>(origin, side, false, width, most_cells(npts));
        if (!cells_.built())
            return;
        double big = 0.0, far = 0.0;
        for (int a = 0; a < D; ++a) {
            o_[a] = origin[a];
            big = side[a] > big ? side[a] : big;
            far = std::fabs(origin[a]) > far ? std::fabs(origin[a]) : far;
        }
        screens_ = big >= 0x1p-40 && big <= 0x1p40 && far <= 0x1p24 * big;
        delta_ = big * 0x1p-22;
        const int ncells = cells_.count();
        bins_ = Scratch<Bin>(ncells);
        keys_ = Scratch<int>(static_cast<long long>(ncells) * SLOTS);
        list_ = Scratch<int>(ncells);
        next_ = Scratch<int>(npts);
        if (!bins_ || !keys_ || !list_ || !next_) {
            bins_ = Scratch<Bin>();
            return;
        }
        for (int c = 0; c < ncells; ++c)
            bins_[c].clear();
    }

    bool ready() const { return static_cast<bool>(bins_); }
    bool serves(long long npoints) const { return ready() && npoints >= below_; }
    /* Whether a point at p lies in the box of the cells (false for one
     * that is not finite). */
    bool holds(const double *p) const { return cells_.cell_at(p) < cells_.count(); }

    /* Point k, at p, enters (k not in yet). */
    void insert(int k, const double *p)
    {
        if (!ready())
            return;
        const int c = cells_.cell_at(p);
        if (c == cells_.count()) {
            next_[k] = outside_;
            outside_ = k;
            return;
        }
        Bin &b = bins_[c];
        const int j = b.taken();
        if (j < SLOTS) {
            /* any finite value where the screen is not kept, whose floats
             * might overflow */
            for (int a = 0; a < D; ++a)
                b.v[a][j] = screens_ ? static_cast<float>(p[a] - o_[a]) : 0.0f;
            keys_[static_cast<long long>(c) * SLOTS + j] = k;
            /* a cell's list is set up as it comes into use */
            if (j == SLOTS - 1)
                list_[c] = -1;
            return;
        }
        next_[k] = list_[c];
        list_[c] = k;
    }

    /* The d_min test of the candidates that share a distance d, over
     * points 0..npts-1, with what depends on d alone worked out once:
     * the cut on squares, the cells' reach and the float screen's bounds
     * (those of a candidate inside the field).  `indexed` is false where
     * the caller must scan (the bins do not serve npts, d is not above 0,
     * its square is not searchable or its reach not finite). */
    struct Probe {
        DminCut cut;
        double reach;
        float near, far;
        bool indexed;
    };

    Probe probe(int npts, double d) const
    {
        /* below the crossover the caller scans, needing none of it */
        if (!serves(npts))
            return Probe{DminCut(0.0), 0.0, 0.0f, HUGE_VALF, false};
        Probe p{DminCut(d), 0.0, 0.0f, HUGE_VALF, false};
        p.indexed = serves(npts) && d > 0.0 && p.cut.by_squares && cells_.widen(d, p.reach);
        if (p.indexed && screens_) {
            const double fr = d * (1 + 0x1p-22) + 5.0 * delta_;
            p.far = static_cast<float>(fr * fr * (1 + 0x1p-20) + 0x1p-140);
            const double nr = d * (1 - 0x1p-22) - 5.0 * delta_;
            const double t = nr * nr * (1 - 0x1p-20) - 0x1p-140;
            p.near = nr > 0.0 && t > 0.0 ? static_cast<float>(t) : 0.0f;
        }
        return p;
    }

    /* Whether some point k lies closer to c than the probe's distance d,
     * sqrt(sq(k)) < d, for a probe whose grid is true: Found::yes or no,
     * or scan; in float lanes V.  c must be finite. */
    template <class V, class Sq>
    ROVIMAL_LANES Found find(const Probe &p, const double *c, const Sq &sq) const
    {
        typename Cells<D>::Span spans[D];
        long long covered = 1;
        bool block = true;
#pragma GCC unroll 3
        for (int a = 0; a < D; ++a) {
            spans[a] = cells_.direct(a, c[a], p.reach);
            covered *= spans[a].hi - spans[a].lo + 1;
            block = block & (spans[a].hi - spans[a].lo <= 1);
        }
        if (!cells_.few(covered))
            return Found::scan;
        const DminCut &cut = p.cut;
        const auto hit = [&cut](double s) { return cut.hit(s); };
        if (outside_ >= 0 && outside(sq, hit))
            return Found::yes;
        if (!block)
            return wide(spans, c, p, sq, hit);
        /* the 2^D cells from the lower corner, a cell met twice where a
         * span holds one */
        int base = 0, step[D];
#pragma GCC unroll 3
        for (int a = 0; a < D; ++a) {
            base += spans[a].lo * cells_.stride(a);
            step[a] = (spans[a].hi - spans[a].lo) * cells_.stride(a);
        }
        int cells[1 << D];
#pragma GCC unroll 8
        for (int j = 0; j < (1 << D); ++j) {
            cells[j] = base;
#pragma GCC unroll 3
            for (int a = 0; a < D; ++a)
                cells[j] += (j >> a) & 1 ? step[a] : 0;
        }
        const Screen<V> q = screen_for<V>(p, c);
        return look<(1 << D)>(cells, q, sq, hit) ? Found::yes : Found::no;
    }

private:
    /* a cache line a bin in the plane; in a box 96 bytes, packed, so
     * that the bins of a row of cells share lines (two of them take
     * three lines, not four) */
    struct alignas(D == 2 ? 64 : 32) Bin {
        float v[D][SLOTS];

        void clear()
        {
            for (int a = 0; a < D; ++a)
                for (int j = 0; j < SLOTS; ++j)
                    v[a][j] = HUGE_VALF;
        }
        bool empty(int j) const { return v[0][j] == HUGE_VALF; }
        bool full() const { return !empty(SLOTS - 1); }
        /* the number of slots taken, which are the first ones: counted in
         * lanes, without a branch a slot */
        int taken() const
        {
            static_assert(SLOTS == 8, "two vectors of four slots");
            typedef int Ints4 __attribute__((vector_size(4 * sizeof(int))));
            Floats4 lo, hi;
            std::memcpy(&lo, v[0], sizeof lo);
            std::memcpy(&hi, v[0] + 4, sizeof hi);
#ifdef ROVIMAL_SSE2
            const unsigned empty = static_cast<unsigned>(
                _mm_movemask_ps(reinterpret_cast<__m128>(lo == HUGE_VALF)) |
                _mm_movemask_ps(reinterpret_cast<__m128>(hi == HUGE_VALF)) << 4);
            return __builtin_ctz(empty | 1u << SLOTS);
#else
            const Ints4 used = (lo != HUGE_VALF) + (hi != HUGE_VALF);
            return -(used[0] + used[1] + used[2] + used[3]);
#endif
        }
    };

    /* A query's candidate as floats in lanes V, and the float squares
     * above which (far) a point is passed over and below which (near) it
     * hits; where the screen is not kept, far is +inf and near 0. */
    template <class V>
    struct Screen {
        V at[D];
        V near, far;
    };

    template <class V>
    ROVIMAL_LANES Screen<V> screen_for(const Probe &p, const double *c) const
    {
        Screen<V> q;
        bool inside = screens_;
#pragma GCC unroll 3
        for (int a = 0; a < D; ++a)
            inside = inside && cells_.holds(a, c[a]);
#pragma GCC unroll 3
        for (int a = 0; a < D; ++a)
            q.at[a] = V{} + (inside ? static_cast<float>(c[a] - o_[a]) : 0.0f);
        q.near = V{} + (inside ? p.near : 0.0f);
        q.far = V{} + (inside ? p.far : HUGE_VALF);
        return q;
    }

    /* Whether some lane of a comparison's result is set: on x86 by
     * SSE2's mask of the lanes' sign bits, one test for all of them
     * rather than one per lane, eight lanes as their two halves or-ed. */
    template <class M>
    static ROVIMAL_LANES bool any(const M &m)
    {
        typedef int Ints4 __attribute__((vector_size(4 * sizeof(int))));
        if constexpr (sizeof(M) == 2 * sizeof(Ints4)) {
            Ints4 lo, hi;
            std::memcpy(&lo, &m, sizeof lo);
            std::memcpy(&hi, reinterpret_cast<const char *>(&m) + sizeof lo, sizeof hi);
            return any(lo | hi);
        } else {
#ifdef ROVIMAL_SSE2
            return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#else
            unsigned long long w[sizeof m / sizeof(unsigned long long)];
            std::memcpy(w, &m, sizeof w);
            unsigned long long every = 0;
            for (const unsigned long long x : w)
                every |= x;
            return every != 0;
#endif
        }
    }

    /* The float squares of bin b's slots in lanes V, the lanes of those
     * near or-ed into `sure`, of those not far into `maybe`. */
    template <class V, class M>
    static ROVIMAL_LANES void screen(const Bin &b, const Screen<V> &q, M &sure, M &maybe)
    {
        constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
#pragma GCC unroll 2
        for (int j = 0; j < SLOTS; j += W) {
            V s;
#pragma GCC unroll 3
            for (int a = 0; a < D; ++a) {
                V v;
                std::memcpy(&v, &b.v[a][j], sizeof v);
                v = v - q.at[a];
                s = a == 0 ? v * v : s + v * v;
            }
            sure |= s < q.near;
            maybe |= s <= q.far;
        }
    }

    /* The float square of slot j of bin b, as screen() gives it. */
    template <class V>
    static float square(const Bin &b, int j, const Screen<V> &q)
    {
        float s = 0.0f;
        for (int a = 0; a < D; ++a) {
            const float v = b.v[a][j] - q.at[a][0];
            s = a == 0 ? v * v : s + v * v;
        }
        return s;
    }

    /* Whether some point of the outside list hits. */
    template <class Sq, class Hit>
    bool outside(const Sq &sq, Hit hit) const
    {
        for (int o = outside_; o >= 0; o = next_[o])
            if (hit(sq(o)))
                return true;
        return false;
    }

    /* find over spans of more than two cells on some axis, cell by cell. */
    template <class Sq, class Hit>
    __attribute__((noinline)) Found wide(const typename Cells<D>::Span *spans, const double *c,
                                         const Probe &p, const Sq &sq, Hit hit) const
    {
        typename Cells<D>::Cover cover;
        for (int a = 0; a < D; ++a) {
            cover.spans[a][0] = spans[a];
            cover.count[a] = 1;
        }
        const Screen<Floats4> q = screen_for<Floats4>(p, c);
        return cells_.each(cover, [&](int cell) { return look<1>(&cell, q, sq, hit); });
    }

    /* Whether some point of the N cells hits: the bins' float squares in
     * lanes, a hit where one is near, each point that is not far tested
     * on its square, then for full bins the lists. */
    template <int N, class V, class Sq, class Hit>
    ROVIMAL_LANES bool look(const int *cells, const Screen<V> &q, const Sq &sq, Hit hit) const
    {
        decltype(V{} < V{}) sure{}, maybe{};
        bool full = false;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const Bin &b = bins_[cells[i]];
            screen(b, q, sure, maybe);
            full = full | b.full();
        }
        if (any(sure))
            return true;
        if (any(maybe) && between(cells, N, q, sq, hit))
            return true;
        if (!full)
            return false;
        for (int i = 0; i < N; ++i) {
            if (!bins_[cells[i]].full())
                continue;
            for (int k = list_[cells[i]]; k >= 0; k = next_[k])
                if (hit(sq(k)))
                    return true;
        }
        return false;
    }

    /* Whether some point of the n cells whose float square is not far
     * hits, on its double square. */
    template <class V, class Sq, class Hit>
    bool between(const int *cells, int n, const Screen<V> &q, const Sq &sq, Hit hit) const
    {
        const float far = q.far[0];
        for (int i = 0; i < n; ++i) {
            const Bin &b = bins_[cells[i]];
            for (int j = 0; j < SLOTS && !b.empty(j); ++j)
                if (!(square(b, j, q) > far) &&
                    hit(sq(keys_[static_cast<long long>(cells[i]) * SLOTS + j])))
                    return true;
        }
        return false;
    }

    Cells<D> cells_;
    double o_[D] = {};
    double delta_ = 0.0;
    bool screens_ = false;
    int below_ = 0;
    int outside_ = -1;
    Scratch<Bin> bins_;
    Scratch<int> keys_, list_, next_;
};

/* A typical inhibition distance of a model drawing mean + sd * z, for the
 * width of the grid's cells. */
inline double typical_reach(double mean, double sd)
{
    return std::fabs(mean) + 2.0 * std::fabs(sd);
}

/* Whether some point of the bins lies closer to c than the probe's
 * distance, in float lanes V: Found::yes or no, or scan where the caller
 * must take its rule's scan (the probe does not ask the bins, or the
 * first point's square is NaN, which the rule's minimum would keep). */
template <class V, int D, class Sq>
ROVIMAL_LANES Found found_near(const Bins<D> &bins, const typename Bins<D>::Probe &p,
                               const Sq &sq, const double *c)
{
    if (!p.indexed || std::isnan(sq(0)))
        return Found::scan;
    return bins.template find<V>(p, c, sq);
}

/* rejects_by(npts, d, sq) for a candidate at c, asking the bins, which
 * hold points 0..npts-1, where they can: p is bins.probe(npts, d), and
 * the bins' screen takes float lanes V. */
template <class V, int D, class Sq>
ROVIMAL_LANES bool rejects_near(const Bins<D> &bins, const typename Bins<D>::Probe &p,
                                int npts, double d, const Sq &sq, const double *c)
{
    const Found f = found_near<V>(bins, p, sq, c);
    if (f != Found::scan)
        return f == Found::yes;
    return rejects_by(npts, d, sq);
}

/* The same for a distance of one candidate: below the crossover the scan
 * straight away, without a probe. */
template <class V, int D, class Sq>
ROVIMAL_LANES bool rejects_near(const Bins<D> &bins, int npts, double d, const Sq &sq,
                                const double *c)
{
    if (!bins.serves(npts))
        return rejects_by(npts, d, sq);
    return rejects_near<V>(bins, bins.probe(npts, d), npts, d, sq, c);
}

/* ---- The index of the interaction products ------------------------ */

/* The float screen of Slots: copies of the coordinates as floats, from
 * the field's origin, whose squares stand for the double squares of the
 * products' rules within bounds that allow for every rounding.  Let L be
 * the field's largest side and delta = 2^-22 L.  For a field whose
 * origin lies within 2^24 L of 0, a coordinate inside it is kept as
 * float(fl(v - origin)), within 2^-52 L + 2^-24 L < delta of v - origin,
 * and so is the candidate's, also inside.  Along an axis the float
 * difference is then within 2 delta of the true one and its rounding
 * adds at most 2^-24 (L + 2 delta); on a torus the wrapped difference,
 * the side (as a float, within 2^-24 L) less that, rounded once more,
 * and the lesser of the two, stay within 2.8 delta of the true wrapped
 * difference.  The double difference the rule takes is within 2^-50 L of
 * the true one.  So the vector of float differences lies within
 * sqrt(2) 3 delta < A = 5 delta of the double one, and their lengths
 * differ by at most A.  The float square sf, three roundings, lies
 * within a factor 1 +- 2^-22 of its length squared, up to 2^-146 where
 * it falls below the normal floats; the double square s within
 * 1 +- 2^-51 of its own, up to 2^-1000.  least() and most() bound s from
 * sf that way, above() is a float that sf does not exceed where s <= t,
 * below() one under which sf lies only where s < t; each takes margins of
 * 2^-40 (or more) for the roundings of its own arithmetic, and 2^-20 and
 * 2^-140 for the float's.  The screen is kept only for fields whose
 * sides lie within 2^-40 .. 2^40, where no float square overflows and
 * delta is a normal float. */
struct FloatScreen {
    bool on = false;
    double a = 0.0;

    FloatScreen() = default;
    FloatScreen(const double *origin, const double *side)
    {
        double big = 0.0, far = 0.0;
        for (int d = 0; d < 2; ++d) {
            big = side[d] > big ? side[d] : big;
            far = std::fabs(origin[d]) > far ? std::fabs(origin[d]) : far;
        }
        on = big >= 0x1p-40 && big <= 0x1p40 && far <= 0x1p24 * big;
        a = 5.0 * 0x1p-22 * big;
    }

    /* The least and the most s where the float square is sf. */
    double least(double sf) const
    {
        const double f = sf - 0x1p-146;
        const double g = std::sqrt(f > 0.0 ? f * (1 - 0x1p-21) : 0.0) * (1 - 0x1p-50) - a;
        const double s = g > 0.0 ? g * g * (1 - 0x1p-40) - 0x1p-1000 : 0.0;
        return s > 0.0 ? s : 0.0;
    }
    double most(double sf) const
    {
        const double g = std::sqrt((sf + 0x1p-146) * (1 + 0x1p-21)) + a;
        return g * g * (1 + 0x1p-40) + 0x1p-1000;
    }

    /* sf > above(t) only where s > t; sf < below(t) only where s < t. */
    float above(double t) const
    {
        const double g = std::sqrt(t + 0x1p-1000) * (1 + 0x1p-49) + a;
        const double f = g * g * (1 + 0x1p-20) + 0x1p-140;
        return f <= FLT_MAX ? static_cast<float>(f) : HUGE_VALF;
    }
    float below(double t) const
    {
        if (!(t > 0x1p-999))
            return 0.0f;
        const double g = std::sqrt(t - 0x1p-999) * (1 - 0x1p-40) - a;
        const double f = g > 0.0 ? g * g * (1 - 0x1p-20) - 0x1p-140 : 0.0;
        return f > 0.0 && f < FLT_MAX ? static_cast<float>(f) : 0.0f;
    }
};

typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));

/* The float squares of a candidate at (x, y), as floats from the field's
 * origin, to the slots' float copies, on the plane or on a torus of
 * sides w, h: in lanes V of floats.  The copies' x are never negative,
 * their sign bit marking the point's kind (Slots::mark_below), taken off
 * here. */
struct FloatSq {
    bool torus;
    float x, y, w, h;
    const float *xs, *ys;

    template <class V>
    ROVIMAL_LANES void lanes(int j, V &s) const
    {
        using Bits = decltype(s < s);
        V dx, dy;
        std::memcpy(&dx, xs + j, sizeof dx);
        std::memcpy(&dy, ys + j, sizeof dy);
        dx = reinterpret_cast<V>(reinterpret_cast<Bits>(dx) & ~(Bits{} + INT_MIN));
        dx = x - dx;
        dy = y - dy;
        if (torus) {
            dx = reinterpret_cast<V>(reinterpret_cast<Bits>(dx) & ~(Bits{} + INT_MIN));
            dy = reinterpret_cast<V>(reinterpret_cast<Bits>(dy) & ~(Bits{} + INT_MIN));
            const V wx = w - dx, wy = h - dy;
            dx = wx < dx ? wx : dx;
            dy = wy < dy ? wy : dy;
        }
        s = dx * dx + dy * dy;
    }
};

/* How a float square sf picks its entry in a table of bounds: its bin
 * is the whole part of the float product sf * scale, capped at `last`,
 * and `part` is added for the slots whose keys lie below `split` (keys
 * are read only where split > 0, and not at all where `signs`: the
 * slots' float x then carry that mark in their sign bits). */
struct FloatBinning {
    float scale;
    int last;
    int split, part;
    bool signs;
};

/* The table entries (FloatBinning) of the slots of the stretches
 * [runs[r][0], runs[r][1]) whose float squares are not above t, read as
 * gather_floats_in reads them, into qb; their number.  qb needs room for
 * the slots kept and 7 more. */
template <class V, class I>
ROVIMAL_LANES int gather_bins_in(const int (*runs)[2], int nruns, float t, const FloatSq &sq,
                                 const FloatBinning &fb, const int *ks, int *qb)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
    const float last = static_cast<float>(fb.last);
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += W) {
            V s;
            sq.lanes(j, s);
            V bin = s * fb.scale;
            bin = bin < last ? bin : last;
            I b = __builtin_convertvector(bin, I);
            if (fb.signs) {
                I k;
                std::memcpy(&k, sq.xs + j, sizeof k);
                b += (k < 0) & fb.part;
            } else if (fb.split > 0) {
                I k;
                std::memcpy(&k, ks + j, sizeof k);
                b += (k < fb.split) & fb.part;
            }
            const auto beyond = s > t;
            int lane[W];
            std::memcpy(lane, &beyond, sizeof lane);
            for (int l = 0; l < W; ++l) {
                qb[m] = b[l];
                m += lane[l] == 0 && j + l < end;
            }
        }
    }
    return m;
}

/* The slots of the stretches [runs[r][0], runs[r][1]) whose float
 * squares are not above t, read in whole vectors of floats V as
 * gather_in reads doubles: their slots in qj, their squares in qs, their
 * number returned; or -1 as soon as a slot's float square lies below
 * `near`.  Each of qj and qs needs room for the slots kept and 7 more. */
template <class V>
ROVIMAL_LANES int gather_floats_in(const int (*runs)[2], int nruns, float near, float t,
                                   const FloatSq &sq, int *qj, float *qs)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += W) {
            V s;
            sq.lanes(j, s);
            const auto beyond = s > t;
            const auto sure = s < near;
            int lane[W], hit[W];
            std::memcpy(lane, &beyond, sizeof lane);
            std::memcpy(hit, &sure, sizeof hit);
            for (int l = 0; l < W; ++l)
                if (hit[l] != 0 && j + l < end)
                    return -1;
            for (int l = 0; l < W; ++l) {
                qj[m] = j + l;
                qs[m] = s[l];
                m += lane[l] == 0 && j + l < end;
            }
        }
    }
    return m;
}


/* The gathering of a Slots query in lanes V: the slots of the stretches
 * [runs[r][0], runs[r][1]), read in whole vectors (the last of a stretch
 * reaching past its end, into slots that are not its own and are left
 * out), screened as scan_near's screen does (a NaN square kept), their
 * points' indices and squares written to qk and qs without a branch per
 * slot; their number.  The squares are those sq(slot) gives, the lanes
 * forming them as it does.  Each of qk and qs needs room for the points
 * kept and 3 more. */
template <class V, class Sq>
ROVIMAL_LANES int gather_in(const int (*runs)[2], int nruns, double t, const Sq &sq,
                            const int *ks, int *qk, double *qs)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += W) {
            V s;
            sq.lanes(j, s);
            const auto beyond = s > t;
            long long lane[W];
            std::memcpy(lane, &beyond, sizeof lane);
            for (int l = 0; l < W; ++l) {
                qk[m] = ks[j + l];
                qs[m] = s[l];
                m += lane[l] == 0 && j + l < end;
            }
        }
    }
    return m;
}

/* rank[i] = the number of keys qk[j], j < m, below qk[i], for the m
 * distinct keys of qk, in int lanes I; qk is read in whole vectors. */
template <class I>
ROVIMAL_LANES void rank_in(const int *qk, int m, int *rank)
{
    constexpr int W = static_cast<int>(sizeof(I) / sizeof(int));
    for (int b = 0; b < m; b += W) {
        I v, r = {};
        std::memcpy(&v, qk + b, sizeof v);
        for (int j = 0; j < m; ++j)
            r -= (I{} + qk[j]) < v;
        std::memcpy(rank + b, &r, sizeof r);
    }
}

typedef int Ints4 __attribute__((vector_size(4 * sizeof(int))));

#ifdef ROVIMAL_WIDE
typedef int Ints8 __attribute__((vector_size(8 * sizeof(int))));

/* For each set of four lanes as bits, the set lanes first, in order. */
alignas(16) constexpr int COMPRESS4[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
    {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
    {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
    {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

/* The same for doubles seen as pairs of floats: each lane as its two
 * halves. */
alignas(32) constexpr int COMPRESS8[16][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1},
    {2, 3, 0, 1, 0, 1, 0, 1}, {0, 1, 2, 3, 0, 1, 0, 1},
    {4, 5, 0, 1, 0, 1, 0, 1}, {0, 1, 4, 5, 0, 1, 0, 1},
    {2, 3, 4, 5, 0, 1, 0, 1}, {0, 1, 2, 3, 4, 5, 0, 1},
    {6, 7, 0, 1, 0, 1, 0, 1}, {0, 1, 6, 7, 0, 1, 0, 1},
    {2, 3, 6, 7, 0, 1, 0, 1}, {0, 1, 2, 3, 6, 7, 0, 1},
    {4, 5, 6, 7, 0, 1, 0, 1}, {0, 1, 4, 5, 6, 7, 0, 1},
    {2, 3, 4, 5, 6, 7, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}};

/* gather_in in four lanes, the points kept in a block of them moved to
 * the front of the block by one shuffle and written at once. */
template <class Sq>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) int
gather_wide(const int (*runs)[2], int nruns, double t, Sq sq, const int *ks, int *qk,
            double *qs)
{
    const __m256d tt = _mm256_set1_pd(t);
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += 4) {
            Quad s;
            sq.lanes(j, s);
            /* not above t (NaN included), and the stretch's own */
            const int own = end - j >= 4 ? 0xf : (1 << (end - j)) - 1;
            const int kept =
                ~_mm256_movemask_pd(_mm256_cmp_pd(s, tt, _CMP_GT_OQ)) & own;
            const __m128i sel =
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[kept]));
            const __m128i k4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ks + j));
            const __m128i packed = _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(k4), sel));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(qk + m), packed);
            const __m256i halves =
                _mm256_load_si256(reinterpret_cast<const __m256i *>(COMPRESS8[kept]));
            _mm256_storeu_pd(qs + m, _mm256_castps_pd(_mm256_permutevar8x32_ps(
                                         _mm256_castpd_ps(s), halves)));
            m += __builtin_popcount(static_cast<unsigned>(kept));
        }
    }
    return m;
}

/* gather_floats_in in eight lanes, each half's kept slots moved to its
 * front by one shuffle and written at once; with KINDS, the slots marked
 * in their sign bits (Slots::mark_below) take bounds of their own, near[1]
 * and t[1], and the others near[0] and t[0]. */
template <bool KINDS>
ROVIMAL_WIDE_TARGET __attribute__((always_inline)) inline int
gather_near_wide(const int (*runs)[2], int nruns, const float *near, const float *t, FloatSq sq,
                 int *qj, float *qs)
{
    typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
    const __m256 tt0 = _mm256_set1_ps(t[0]), nn0 = _mm256_set1_ps(near[0]);
    const __m256 tt1 = KINDS ? _mm256_set1_ps(t[1]) : tt0;
    const __m256 nn1 = KINDS ? _mm256_set1_ps(near[1]) : nn0;
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += 8) {
            Floats8 v;
            sq.lanes(j, v);
            const __m256 s = v;
            __m256 tt = tt0, nn = nn0;
            if (KINDS) {
                const __m256 x = _mm256_loadu_ps(sq.xs + j);
                tt = _mm256_blendv_ps(tt0, tt1, x);
                nn = _mm256_blendv_ps(nn0, nn1, x);
            }
            const int own = end - j >= 8 ? 0xff : (1 << (end - j)) - 1;
            if (_mm256_movemask_ps(_mm256_cmp_ps(s, nn, _CMP_LT_OQ)) & own)
                return -1;
            const int kept = ~_mm256_movemask_ps(_mm256_cmp_ps(s, tt, _CMP_GT_OQ)) & own;
            /* the hard core's query keeps a slot rarely: most vectors
             * write nothing */
            if (kept == 0)
                continue;
            const int lo = kept & 0xf, hi = kept >> 4;
            const __m128i sel_lo =
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[lo]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(qj + m),
                             _mm_add_epi32(_mm_set1_epi32(j), sel_lo));
            _mm_storeu_ps(qs + m, _mm_permutevar_ps(_mm256_castps256_ps128(s), sel_lo));
            m += __builtin_popcount(static_cast<unsigned>(lo));
            const __m128i sel_hi =
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[hi]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(qj + m),
                             _mm_add_epi32(_mm_set1_epi32(j + 4), sel_hi));
            _mm_storeu_ps(qs + m, _mm_permutevar_ps(_mm256_extractf128_ps(s, 1), sel_hi));
            m += __builtin_popcount(static_cast<unsigned>(hi));
        }
    }
    return m;
}

/* gather_near_wide for one kind of slot and for two */
ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline int
gather_floats_wide(const int (*runs)[2], int nruns, float near, float t, FloatSq sq, int *qj,
                   float *qs)
{
    return gather_near_wide<false>(runs, nruns, &near, &t, sq, qj, qs);
}


ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline int
gather_kinds_wide(const int (*runs)[2], int nruns, const float *near, const float *t, FloatSq sq,
                  int *qj, float *qs)
{
    return gather_near_wide<true>(runs, nruns, near, t, sq, qj, qs);
}

/* gather_bins_in in eight lanes, each half's kept entries moved to its
 * front by one shuffle and written at once. */
ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline int
gather_bins_wide(const int (*runs)[2], int nruns, float t, FloatSq sq, FloatBinning fb,
                 const int *ks, int *qb)
{
    typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
    const __m256 tt = _mm256_set1_ps(t), scale = _mm256_set1_ps(fb.scale),
                 last = _mm256_set1_ps(static_cast<float>(fb.last));
    const __m256i split = _mm256_set1_epi32(fb.split), part = _mm256_set1_epi32(fb.part);
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += 8) {
            Floats8 v;
            sq.lanes(j, v);
            const __m256 s = v;
            __m256i b = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(s, scale), last));
            if (fb.signs) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sq.xs + j));
                b = _mm256_add_epi32(b, _mm256_and_si256(_mm256_srai_epi32(x, 31), part));
            } else if (fb.split > 0) {
                const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ks + j));
                b = _mm256_add_epi32(b, _mm256_and_si256(_mm256_cmpgt_epi32(split, k), part));
            }
            const int own = end - j >= 8 ? 0xff : (1 << (end - j)) - 1;
            const int kept = ~_mm256_movemask_ps(_mm256_cmp_ps(s, tt, _CMP_GT_OQ)) & own;
            const int lo = kept & 0xf, hi = kept >> 4;
            const __m128 sel_lo = _mm_castsi128_ps(
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[lo])));
            const __m128 bs = _mm_castsi128_ps(_mm256_castsi256_si128(b));
            _mm_storeu_ps(reinterpret_cast<float *>(qb + m),
                          _mm_permutevar_ps(bs, _mm_castps_si128(sel_lo)));
            m += __builtin_popcount(static_cast<unsigned>(lo));
            const __m128 sel_hi = _mm_castsi128_ps(
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[hi])));
            const __m128 bh = _mm_castsi128_ps(_mm256_extracti128_si256(b, 1));
            _mm_storeu_ps(reinterpret_cast<float *>(qb + m),
                          _mm_permutevar_ps(bh, _mm_castps_si128(sel_hi)));
            m += __builtin_popcount(static_cast<unsigned>(hi));
        }
    }
    return m;
}

ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline void
rank_wide(const int *qk, int m, int *rank)
{
    rank_in<Ints8>(qk, m, rank);
}
#endif

/* Grid<2>'s cells, each with a block of `cap` slots that hold copies of
 * the coordinates of its points and their indices, the blocks of a row
 * of cells side by side: a query reads the points of a run of cells as
 * one stretch of memory, in lanes.  A point whose cell is full, or that
 * lies outside the grid, takes a slot in the overflow stretch, which
 * every query reads.  Empty slots hold +inf coordinates, whose squares
 * (+inf, on the plane and on the torus) lie beyond any reach a query
 * takes.  Built for the products, which see every point within reach;
 * the grid's own lists stay empty. */
class Slots {
public:
    /* An empty index: ready() is false and every visit_within scans. */
    Slots() = default;

    /* Grid<2>(origin, side, torus, npts, reach, below) and its slots. */
    Slots(const double *origin, const double *side, bool torus, int npts, double reach,
          int below)
        : grid_(origin, side, torus, npts, reach, below), screen_(origin, side)
    {
        if (!grid_.ready())
            return;
        for (int a = 0; a < 2; ++a) {
            o_[a] = origin[a];
            end_[a] = origin[a] + side[a];
        }
        torus_ = torus;
        fw_ = static_cast<float>(side[0]);
        fh_ = static_cast<float>(side[1]);
        const int nc = grid_.cells();
        /* room for a cell's usual count and its spread (Poisson's sd,
         * twice); the few points past it overflow */
        const double mean = static_cast<double>(npts) / nc;
        const long long cap = static_cast<long long>(std::ceil(mean + 2.0 * std::sqrt(mean) + 2.0));
        const long long over = nc * cap;
        const long long total = over + npts + PAD;
        if (!(cap <= INT_MAX && total <= INT_MAX))
            return;
        cap_ = static_cast<int>(cap);
        over_ = static_cast<int>(over);
        xs_ = Scratch<double>(total);
        ys_ = Scratch<double>(total);
        ks_ = Scratch<int>(total);
        fill_ = Scratch<int>(nc + 1LL);
        where_ = Scratch<int>(npts);
        qk_ = Scratch<int>(npts + PAD);
        qs_ = Scratch<double>(npts + PAD);
        rank_ = Scratch<int>(npts + PAD);
        near_ = Scratch<Near>(npts);
        if (!xs_ || !ys_ || !ks_ || !fill_ || !where_ || !qk_ || !qs_ || !rank_ ||
            !near_) {
            xs_ = Scratch<double>();  /* not ready: the callers scan */
            return;
        }
        for (long long j = 0; j < total; ++j) {
            xs_[j] = HUGE_VAL;
            ys_[j] = HUGE_VAL;
            ks_[j] = -1;
        }
        for (int c = 0; c <= nc; ++c)
            fill_[c] = 0;
        for (int k = 0; k < npts; ++k)
            where_[k] = -1;
        /* the float screen, where it is kept and memory allows */
        if (screen_.on) {
            fx_ = Scratch<float>(total);
            fy_ = Scratch<float>(total);
            qf_ = Scratch<float>(npts + PAD);
            if (!fx_ || !fy_ || !qf_) {
                fx_ = Scratch<float>();
                return;
            }
            for (long long j = 0; j < total; ++j) {
                fx_[j] = HUGE_VALF;
                fy_[j] = HUGE_VALF;
            }
        }
    }

    bool ready() const { return static_cast<bool>(xs_); }

    /* The points of keys below `split` are marked in their float copies
     * (the sign bit of x, from the origin never negative), so that a
     * query binning by that split need not read the keys.  Set before
     * any point enters. */
    void mark_below(int split) { mark_ = split; }

    /* Whether a product over `npoints` points asks the index. */
    bool serves(long long npoints) const { return ready() && grid_.serves(npoints); }

    /* Point k, at p, enters the index (k not in it yet). */
    void insert(int k, const double *p)
    {
        if (!ready())
            return;
        const int c = grid_.cell_of(p);
        int slot;
        if (c < grid_.cells() && fill_[c] < cap_)
            slot = c * cap_ + fill_[c]++;
        else
            slot = over_ + fill_[grid_.cells()]++;
        xs_[slot] = p[0];
        ys_[slot] = p[1];
        ks_[slot] = k;
        where_[k] = slot;
        if (fx_) {
            if (inside(p)) {
                const float fx = static_cast<float>(p[0] - o_[0]);
                fx_[slot] = k < mark_ ? -fx : fx;
                fy_[slot] = static_cast<float>(p[1] - o_[1]);
            } else {
                ++outside_;
            }
        }
    }

    /* Point k leaves the index, if it is in it: the last point of its
     * block or of the overflow takes its slot. */
    void remove(int k)
    {
        if (!ready() || where_[k] < 0)
            return;
        const int slot = where_[k];
        const int c = slot < over_ ? slot / cap_ : grid_.cells();
        const int last = (c < grid_.cells() ? c * cap_ : over_) + --fill_[c];
        if (fx_) {
            const double p[2] = {xs_[slot], ys_[slot]};
            outside_ -= !inside(p);
        }
        if (last != slot) {
            xs_[slot] = xs_[last];
            ys_[slot] = ys_[last];
            ks_[slot] = ks_[last];
            where_[ks_[slot]] = slot;
            if (fx_) {
                fx_[slot] = fx_[last];
                fy_[slot] = fy_[last];
            }
        }
        xs_[last] = HUGE_VAL;
        ys_[last] = HUGE_VAL;
        ks_[last] = -1;
        where_[k] = -1;
        if (fx_) {
            fx_[last] = HUGE_VALF;
            fy_[last] = HUGE_VALF;
        }
    }

    void move(int k, const double *p)
    {
        remove(k);
        insert(k, p);
    }

    /* Whether some point k of the index within r of c has hit(k, sq(k)),
     * for a hit that needs sq(k) <= t: Found::yes at the first one found,
     * in no particular order.  sq_at(xs, ys) gives the caller's squared
     * distances to points with coordinates xs[j], ys[j].  Found::scan,
     * having called nothing, where the caller must scan instead. */
    template <class SqAt, class Hit>
    Found find_within(const double *c, double r, double t, SqAt sq_at, Hit hit) const
    {
        const auto sq = sq_at(xs_.get(), ys_.get());
        int m;
        if (!collect(c, r, t, sq, m))
            return Found::scan;
        for (int j = 0; j < m; ++j)
            if (hit(qk_[j], qs_[j]))
                return Found::yes;
        return Found::no;
    }

    /* The float screen's bounds where the index keeps it (FloatScreen),
     * else null. */
    const FloatScreen *floats() const { return fx_ ? &screen_ : nullptr; }

    /* Whether a query about c may go by the float screen: kept, c inside
     * the field, and every point of the index too. */
    bool floats_at(const double *c) const
    {
        return fx_ && outside_ == 0 && inside(c);
    }

    /* Calls hit(slot, sf) for the slots of the points within r of c
     * whose float squares sf are not above t, in no particular order,
     * until one returns true: Found::yes then, and at once where some sf
     * lies below `near`, which must be a hit.  For a c where
     * floats_at(c); Found::scan, having called nothing, where the caller
     * must ask otherwise. */
    template <class Hit>
    Found find_floats(const double *c, double r, float near, float t, Hit hit) const
    {
        int runs[RUNS_MOST + 1][2];
        int nruns;
        if (!(t < HUGE_VALF) || !runs_of(c, r, runs, nruns))
            return Found::scan;
        const FloatSq sq = float_sq(c);
        int *const qj = qk_.get();
        float *const qf = qf_.get();
        int m;
#ifdef ROVIMAL_WIDE
        if (wide_lanes())
            m = gather_floats_wide(runs, nruns, near, t, sq, qj, qf);
        else
#endif
            m = gather_floats_in<Floats4>(runs, nruns, near, t, sq, qj, qf);
        return first_hit(m, qj, qf, hit);
    }

    /* find_floats() with bounds of their own for the points not marked
     * (mark_below), near[0] and t[0], and for those marked, near[1] and
     * t[1], each near not above its t: hit() must be true for a point of
     * either kind whose sf lies below its near, and false for one whose
     * sf lies above its t.  `near_all` and `t_all`, the least near and a
     * t not below either, serve where the kinds are not told apart (no
     * marks, or lanes other than the wide ones). */
    template <class Hit>
    __attribute__((noinline)) Found find_kinds(const double *c, double r, const float *near,
                                               const float *t, float near_all, float t_all,
                                               Hit hit) const
    {
#ifdef ROVIMAL_WIDE
        if (mark_ > 0 && wide_lanes()) {
            int runs[RUNS_MOST + 1][2];
            int nruns;
            if (!(t_all < HUGE_VALF) || !runs_of(c, r, runs, nruns))
                return Found::scan;
            const FloatSq sq = float_sq(c);
            int *const qj = qk_.get();
            float *const qf = qf_.get();
            const int m = gather_kinds_wide(runs, nruns, near, t, sq, qj, qf);
            return first_hit(m, qj, qf, hit);
        }
#endif
        return find_floats(c, r, near_all, t_all, hit);
    }

    /* The table entries (FloatBinning) of the points within r of c whose
     * float squares are not above t, in no particular order: m of them,
     * from `entries`.  For a c where floats_at(c); false where the caller
     * must ask otherwise.  (The caller forms its products over them in
     * a loop of its own.) */
    bool bins_within(const double *c, double r, float t, const FloatBinning &fb,
                     const int *&entries, int &m) const
    {
        int runs[RUNS_MOST + 1][2];
        int nruns;
        if (!(t < HUGE_VALF) || !runs_of(c, r, runs, nruns))
            return false;
        const FloatSq sq = float_sq(c);
        int *const qb = qk_.get();
        FloatBinning by = fb;
        by.signs = by.split > 0 && by.split == mark_;
#ifdef ROVIMAL_WIDE
        if (wide_lanes())
            m = gather_bins_wide(runs, nruns, t, sq, by, ks_.get(), qb);
        else
#endif
            m = gather_bins_in<Floats4, Ints4>(runs, nruns, t, sq, by, ks_.get(), qb);
        entries = qb;
        return true;
    }

    /* The index of the point in a slot, and its square as sq_at gives it
     * (see find_within). */
    int key(int slot) const { return ks_[slot]; }
    /* Whether the point in a slot is marked (mark_below), where the
     * float screen is kept. */
    bool marked(int slot) const { return std::signbit(fx_[slot]); }
    template <class SqAt>
    double square(int slot, SqAt sq_at) const
    {
        return sq_at(xs_.get(), ys_.get())(slot);
    }

    /* scan_near(from, to, far, sq, stop) over the points of the index
     * (which holds points from..to-1): stop(k, sq(k)) is called in index
     * order for the points that may have sq(k) <= far, until it returns
     * true, and the points passed over all have sq(k) > far, for which
     * stop must be false.  A product over the points within reach thus
     * multiplies the same factors in the same order as over all of them.  sq_at as for find_within.  False, having
     * called nothing, where the caller must scan instead. */
    template <class SqAt, class Stop>
    bool visit_within(const double *c, double far, SqAt sq_at, Stop stop) const
    {
        const auto sq = sq_at(xs_.get(), ys_.get());
        int m;
        if (!collect(c, std::sqrt(far), far, sq, m))
            return false;
        /* in index order: placed by rank among the keys, or sorted where
         * there are too many for ranks */
        int *const qk = qk_.get(), *const rank = rank_.get();
        Near *const near = near_.get();
        if (m <= RANK_MOST) {
            for (int j = m; j < m + 8; ++j)
                qk[j] = INT_MAX;
#ifdef ROVIMAL_WIDE
            if (wide_lanes())
                rank_wide(qk, m, rank);
            else
#endif
                rank_in<Ints4>(qk, m, rank);
            for (int j = 0; j < m; ++j)
                near[rank[j]] = Near{qk[j], qs_[j]};
        } else {
            for (int j = 0; j < m; ++j)
                near[j] = Near{qk[j], qs_[j]};
            std::sort(near, near + m, [](const Near &a, const Near &b) { return a.k < b.k; });
        }
        for (int j = 0; j < m; ++j)
            if (stop(near[j].k, near[j].s))
                break;
        return true;
    }

private:
    /* The points of the cells a query for the points within r of c
     * looks in, and of the overflow, whose squares sq(slot) are not above
     * t (a NaN kept): m of them, in qk_ and qs_.  False where the
     * caller must scan. */
    template <class Sq>
    bool collect(const double *c, double r, double t, const Sq &sq, int &m) const
    {
        int runs[RUNS_MOST + 1][2];
        int nruns;
        if (!runs_of(c, r, runs, nruns))
            return false;
#ifdef ROVIMAL_WIDE
        if (wide_lanes())
            m = gather_wide(runs, nruns, t, sq, ks_.get(), qk_.get(), qs_.get());
        else
#endif
            m = gather_in<Pair>(runs, nruns, t, sq, ks_.get(), qk_.get(), qs_.get());
        return true;
    }

    /* The stretches of slots a query for the points within r of c
     * reads, the overflow last; false where the caller must scan. */
    bool runs_of(const double *c, double r, int (*runs)[2], int &nruns) const
    {
        if (!ready())
            return false;
        /* the usual query, a row of cells a run, written out: no count
         * kept through the reference, nor a test of room a row */
        typename Cells<2>::Span spans[2];
        if (grid_.direct_spans(c, r, spans) && spans[1].hi - spans[1].lo < RUNS_MOST) {
            const int cap = cap_, stride = grid_.row_stride();
            const int *const fill = fill_.get();
            int n = 0;
            for (int cy = spans[1].lo; cy <= spans[1].hi; ++cy, ++n) {
                const int row = cy * stride;
                runs[n][0] = (row + spans[0].lo) * cap;
                runs[n][1] = (row + spans[0].hi) * cap + fill[row + spans[0].hi];
            }
            runs[n][0] = over_;
            runs[n][1] = over_ + fill[grid_.cells()];
            nruns = n + 1;
            return true;
        }
        /* a query covers some three cells along each axis: far fewer runs
         * than room for them, or the caller scans */
        nruns = 0;
        const int cap = cap_;
        if (!grid_.runs(c, r, [&](int first, int last) {
                if (nruns < RUNS_MOST) {
                    runs[nruns][0] = first * cap;
                    runs[nruns][1] = last * cap + fill_[last];
                }
                ++nruns;
            }) || nruns > RUNS_MOST)
            return false;
        runs[nruns][0] = over_;
        runs[nruns][1] = over_ + fill_[grid_.cells()];
        ++nruns;
        return true;
    }

    bool inside(const double *p) const
    {
        return p[0] >= o_[0] && p[0] <= end_[0] && p[1] >= o_[1] && p[1] <= end_[1];
    }

    /* slack past the last slot and the query lists: whole vectors of
     * empty slots and of keys */
    static constexpr int PAD = 16;
    /* most points put in order by ranks, whose cost grows as m^2 / lanes */
    static constexpr int RANK_MOST = 256;
    static constexpr int RUNS_MOST = 32;

    /* The float squares of the slots from c, measured from the field's
     * origin as their copies are. */
    FloatSq float_sq(const double *c) const
    {
        return FloatSq{torus_,
                       static_cast<float>(c[0] - o_[0]),
                       static_cast<float>(c[1] - o_[1]),
                       fw_,
                       fh_,
                       fx_.get(),
                       fy_.get()};
    }

    /* A float gather's answer: Found::yes where it met a sure hit (m < 0)
     * or hit() takes one of its m slots qj with float squares qf. */
    template <class Hit>
    static Found first_hit(int m, const int *qj, const float *qf, Hit hit)
    {
        if (m < 0)
            return Found::yes;
        for (int j = 0; j < m; ++j)
            if (hit(qj[j], qf[j]))
                return Found::yes;
        return Found::no;
    }

    Grid<2> grid_;
    int cap_ = 0, over_ = 0;
    Scratch<double> xs_, ys_;
    Scratch<int> ks_, fill_, where_;
    /* one query's points, their ranks, and the points in order */
    Scratch<int> qk_, rank_;
    Scratch<double> qs_;
    Scratch<Near> near_;
    /* the float screen: the slots' coordinates as floats from the
     * origin, a query's float squares, the field, and the number of
     * points of the index outside it (while there are any the screen is
     * not used) */
    FloatScreen screen_;
    Scratch<float> fx_, fy_, qf_;
    double o_[2] = {}, end_[2] = {};
    float fw_ = 0.0f, fh_ = 0.0f;
    bool torus_ = false;
    int outside_ = 0;
    int mark_ = 0;
};

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_INDEX_H */
