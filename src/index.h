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
 * (about one cell per point at most), never by the field. */
#ifndef ROVIMAL_INDEX_H
#define ROVIMAL_INDEX_H

#include "rules.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#pragma GCC visibility push(hidden)

namespace rovimal {

/* Fewer points than a crossover are scanned, which is faster there than
 * the grid: the scans screen points in SIMD lanes at a fraction of a
 * nanosecond each, a grid query costs its set-up and a list walk per
 * point.  Measured per kind of query (ranges of two to three mean
 * spacings): the d_min tests, which stop at the first hit, in the plane
 * and in a box; the nearest distance of the acceptance table, which sees
 * every point within dmax; and the interaction products and the
 * bivariate conflict test, which see every point within reach.  A build
 * with ROVIMAL_SCAN_BELOW=k uses k for all of them (the tests use 1, so
 * that small cases go through the grid too). */
#ifndef ROVIMAL_SCAN_BELOW
#define ROVIMAL_SCAN_BELOW 0
#endif
constexpr int crossover(int measured)
{
    return ROVIMAL_SCAN_BELOW > 0 ? ROVIMAL_SCAN_BELOW : measured;
}
constexpr int DMIN_CROSSOVER = crossover(256);
constexpr int BOX_CROSSOVER = crossover(512);
constexpr int NEAREST_CROSSOVER = crossover(1024);
constexpr int PRODUCT_CROSSOVER = crossover(512);

/* Outcome of a query: a visit stopped it (yes), every point it had to see
 * was visited (no), or the caller must scan (scan). */
enum class Found { no, yes, scan };

/* An array of n T of one call's scratch, released by its destructor;
 * null when memory could not be had (no exception).  (std::unique_ptr
 * would export its instantiations from the library.) */
template <class T>
class Scratch {
public:
    Scratch() = default;
    explicit Scratch(long long n)
        : p_(n > 0 ? new (std::nothrow) T[static_cast<std::size_t>(n)] : nullptr) {}
    Scratch(Scratch &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Scratch &operator=(Scratch &&o) noexcept
    {
        if (this != &o) {
            delete[] p_;
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { delete[] p_; }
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
 * covers, for the grids below. */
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

    /* The cell of a point at p, or count() for one outside the box or
     * not finite. */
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
        reach = r * (1 + 0x1p-30) + margin_;
        return true;
    }

    /* The cells along axis a from that of v - reach to that of v + reach. */
    Span direct(int a, double v, double reach) const
    {
        return Span{axis_cell(a, v - reach), axis_cell(a, v + reach)};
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

    /* Calls visit(cell) for every cell of a cover until a visit returns
     * true: Found::yes then, Found::no when none did. */
    template <class Visit>
    Found each(const Cover &q, Visit visit) const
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
                            for (int cx = q.spans[0][ix].lo; cx <= q.spans[0][ix].hi; ++cx)
                                if (visit(row + cx))
                                    return Found::yes;
                    }
        return Found::no;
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
     * model's usual reach, only a matter of speed).  `gather` also makes
     * room for gather().  It serves queries over `below` points or more
     * (a crossover).  Left empty where the box is not finite, below
     * `below` points, or when memory cannot be had. */
    Grid(const double *origin, const double *side, bool torus, int npts,
         double reach, int below, bool gather = false)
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
        if (gather)
            near_ = Scratch<Near>(npts);
        if (!head_ || !next_ || !prev_ || !cell_ || (gather && !near_)) {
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

    /* The points found near c (find with radius r) whose squares sq(k)
     * are not above `far`, NaN squares included, sorted by index, with
     * their squares: a pointer to the first and their number in n.
     * Null when the caller must scan.  Needs a grid made with `gather`. */
    template <class Sq>
    const Near *gather(const double *c, double r, double far, const Sq &sq,
                       int &n) const
    {
        n = 0;
        Near *out = near_.get();
        if (!out)
            return nullptr;
        const Found f = find(c, r, [&](int k) {
            const double s = sq(k);
            if (!(s > far))
                out[n++] = Near{k, s};
            return false;
        });
        if (f == Found::scan)
            return nullptr;
        std::sort(out, out + n, [](const Near &a, const Near &b) { return a.k < b.k; });
        return out;
    }

private:
    Cells<D> cells_;
    int below_ = 0;
    Scratch<int> head_, next_, prev_, cell_;
    Scratch<Near> near_;
};

/* The grid of the sequential simulators, which only ever add points.
 * Each cell keeps the coordinates of its first points in bins of its own
 * (SLOTS points a bin, one cache line in the plane), copies from which
 * the same squares are taken, empty slots holding NaN, whose square lies
 * below no bound: a query reads a few bins at
 * fixed places instead of following lists through the pattern, and
 * screens their squares in lanes.  A cell's second bin, in an array of
 * its own, is read only once its first is full; the points that find
 * both full, and those outside the field or not finite, go on lists (by
 * index) that the queries also walk: a full cell's own list, and the
 * outside list, which every query visits.  The cells are at least twice
 * the usual reach wide, so that most queries cover two cells or fewer
 * along every axis and are taken as one block of 2^D bins, and hold a few
 * points each, so that the bins take little more room than the points
 * (the random reads of a large pattern go to memory, and fewer bytes
 * read fewer lines). */
template <int D>
class Bins {
public:
    static constexpr int SLOTS = 4;
    /* points a cell holds on average once all are placed: fewer leave
     * more of the bins' slots empty, more fill more second bins */
    static constexpr double FILL = 4.0;

    Bins() = default;

    /* Bins over the box for npts points 0..npts-1 whose queries usually
     * reach `reach` (only a matter of speed); ready, and serving queries
     * over `below` points or more, as Grid is. */
    Bins(const double *origin, const double *side, int npts, double reach, int below)
        : below_(below)
    {
        if (npts < below || npts < 1)
            return;
        double width = mean_spacing<D>(side, npts) * std::pow(FILL, 1.0 / D);
        if (2.0 * reach > width && reach < HUGE_VAL)
            width = 2.0 * reach;
        cells_ = Cells<D>(origin, side, false, width, most_cells(npts));
        if (!cells_.built())
            return;
        const int ncells = cells_.count();
        bins_ = Scratch<Bin>(ncells);
        more_ = Scratch<Bin>(ncells);
        list_ = Scratch<int>(ncells);
        next_ = Scratch<int>(npts);
        if (!bins_ || !more_ || !list_ || !next_) {
            bins_ = Scratch<Bin>();
            return;
        }
        for (int c = 0; c < ncells; ++c)
            bins_[c].clear();
    }

    bool ready() const { return static_cast<bool>(bins_); }
    bool serves(long long npoints) const { return ready() && npoints >= below_; }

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
        /* a cell's second bin and list are set up as they come into use */
        Bin &first = bins_[c];
        if (first.add(p)) {
            if (first.full())
                more_[c].clear();
            return;
        }
        Bin &second = more_[c];
        if (second.add(p)) {
            if (second.full())
                list_[c] = -1;
            return;
        }
        next_[k] = list_[c];
        list_[c] = k;
    }

    /* Whether hit(s) holds for the square s from c of some point that
     * may lie within r of c: Found::yes or no, or scan.  sq(k) is the
     * square of point k, sq.over(v) gives the same squares over other
     * coordinate arrays; hit(s) holds wherever s < sure and nowhere that
     * s < bound does not.  c must be finite. */
    template <class Sq, class Hit>
    ROVIMAL_LANES Found find(const double *c, double r, const Sq &sq, double sure,
                             double bound, Hit hit) const
    {
        double reach;
        if (!ready() || !cells_.widen(r, reach))
            return Found::scan;
        typename Cells<D>::Span spans[D];
        long long covered = 1;
        bool block = true;
#pragma GCC unroll 3
        for (int a = 0; a < D; ++a) {
            spans[a] = cells_.direct(a, c[a], reach);
            covered *= spans[a].hi - spans[a].lo + 1;
            block = block & (spans[a].hi - spans[a].lo <= 1);
        }
        if (!cells_.few(covered))
            return Found::scan;
        if (outside_ >= 0 && outside(sq, hit))
            return Found::yes;
        if (!block)
            return wide(spans, sq, sure, bound, hit);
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
        return look<(1 << D)>(cells, sq, sure, bound, hit) ? Found::yes : Found::no;
    }

private:
    struct alignas(D == 2 ? 64 : 32) Bin {
        double v[D][SLOTS];

        void clear()
        {
            for (int a = 0; a < D; ++a)
                for (int j = 0; j < SLOTS; ++j)
                    v[a][j] = std::numeric_limits<double>::quiet_NaN();
        }
        /* whether its last slot is taken */
        bool full() const { return v[0][SLOTS - 1] == v[0][SLOTS - 1]; }
        /* p into the first empty slot; false when there is none */
        bool add(const double *p)
        {
            for (int j = 0; j < SLOTS; ++j)
                if (std::isnan(v[0][j])) {
                    for (int a = 0; a < D; ++a)
                        v[a][j] = p[a];
                    return true;
                }
            return false;
        }
        /* the slots' coordinate arrays, as sq.over() takes them */
        struct Axes {
            const double *a[D];
            operator const double *const *() const { return a; }
        };
        Axes axes() const
        {
            Axes x;
            for (int a = 0; a < D; ++a)
                x.a[a] = v[a];
            return x;
        }
    };

    /* Whether some lane of the squares added lay below a bound: on x86
     * with SSE2's own comparisons (GCC's generic ones go through
     * booleans on two lanes). */
    struct Below {
#ifdef ROVIMAL_SSE2
        __m128d m = _mm_setzero_pd();
        ROVIMAL_LANES void add(const Pair &s, double t) { m = _mm_or_pd(m, _mm_cmplt_pd(s, _mm_set1_pd(t))); }
        bool any() const { return _mm_movemask_pd(m) != 0; }
#else
        bool m = false;
        ROVIMAL_LANES void add(const Pair &s, double t) { m = m | (s[0] < t) | (s[1] < t); }
        bool any() const { return m; }
#endif
    };

    /* The squares of bin b's slots into the screens. */
    template <class Sq>
    static ROVIMAL_LANES void screen(const Bin &b, const Sq &sq, double sure, double bound,
                                     Below &is_sure, Below &maybe)
    {
        constexpr int W = static_cast<int>(sizeof(Pair) / sizeof(double));
        const Sq in = sq.over(b.axes());
#pragma GCC unroll 4
        for (int j = 0; j < SLOTS; j += W) {
            Pair s;
            in.lanes(j, s);
            is_sure.add(s, sure);
            maybe.add(s, bound);
        }
    }

    /* Whether some point of bin b hits, one square at a time. */
    template <class Sq, class Hit>
    static bool hits(const Bin &b, const Sq &sq, double bound, Hit hit)
    {
        const Sq in = sq.over(b.axes());
        for (int j = 0; j < SLOTS; ++j) {
            const double s = in(j);
            if (s < bound && hit(s))
                return true;
        }
        return false;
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
    __attribute__((noinline)) Found wide(const typename Cells<D>::Span *spans, const Sq &sq,
                                         double sure, double bound, Hit hit) const
    {
        typename Cells<D>::Cover q;
        for (int a = 0; a < D; ++a) {
            q.spans[a][0] = spans[a];
            q.count[a] = 1;
        }
        return cells_.each(q, [&](int cell) { return look<1>(&cell, sq, sure, bound, hit); });
    }

    /* Whether some point of the N cells hits: the first bins' squares in
     * lanes, one at a time only where one lies between sure and bound,
     * then for full bins the second bins and the lists. */
    template <int N, class Sq, class Hit>
    ROVIMAL_LANES bool look(const int *cells, const Sq &sq, double sure, double bound,
                            Hit hit) const
    {
        Below is_sure, maybe;
        bool full = false;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const Bin &b = bins_[cells[i]];
            screen(b, sq, sure, bound, is_sure, maybe);
            full = full | b.full();
        }
        if (is_sure.any())
            return true;
        if (maybe.any())
            for (int i = 0; i < N; ++i)
                if (hits(bins_[cells[i]], sq, bound, hit))
                    return true;
        if (!full)
            return false;
        for (int i = 0; i < N; ++i) {
            if (!bins_[cells[i]].full())
                continue;
            const Bin &b = more_[cells[i]];
            if (hits(b, sq, bound, hit))
                return true;
            if (b.full())
                for (int k = list_[cells[i]]; k >= 0; k = next_[k])
                    if (hit(sq(k)))
                        return true;
        }
        return false;
    }

    Cells<D> cells_;
    int below_ = 0;
    int outside_ = -1;
    Scratch<Bin> bins_, more_;
    Scratch<int> list_, next_;
};

/* A typical inhibition distance of a model drawing mean + sd * z, for the
 * width of the grid's cells. */
inline double typical_reach(double mean, double sd)
{
    return std::fabs(mean) + 2.0 * std::fabs(sd);
}

/* rejects_near below, where the grid serves: the query out of line, so
 * that the checks before it stay small in the callers' loops, which at
 * few points always scan. */
template <int D, class Sq>
__attribute__((noinline)) bool rejects_in(const Bins<D> &grid, int npts, double d,
                                          const Sq &sq, const double *c)
{
    const DminCut cut(d);
    if (!cut.by_squares)
        return rejects_by(npts, d, sq);
    const Found f = grid.find(c, d, sq, cut.lo, cut.hi, [&cut](double s) { return cut.hit(s); });
    return f == Found::scan ? rejects_by(npts, d, sq) : f == Found::yes;
}

/* rejects_by(npts, d, sq) for a candidate at c, asking the grid, which
 * holds points 0..npts-1, where it can. */
template <int D, class Sq>
bool rejects_near(const Bins<D> &grid, int npts, double d, const Sq &sq,
                  const double *c)
{
    if (!grid.serves(npts) || !(d > 0.0) || std::isnan(sq(0)))
        return rejects_by(npts, d, sq);
    return rejects_in(grid, npts, d, sq, c);
}

/* Whether some point k in [from, to) has sq(k) < bound, for a bound in
 * the range where squares are compared (searchable()); the grid holds the
 * points from..to-1.  Returns Found::scan where the caller must scan. */
template <class Sq>
Found closer_than(const Grid<2> &grid, int from, int to, double bound,
                  const Sq &sq, const double *c)
{
    if (!grid.serves(to - from) || !searchable(bound))
        return Found::scan;
    return grid.find(c, std::sqrt(bound), [&](int k) { return sq(k) < bound; });
}

/* The distance to the nearest of points from..to-1, sqrt(least_sq(from,
 * to, sq)), where it is at most dmax; where it is not, some value above
 * dmax.  The grid holds those points.  The nearest point within dmax, if
 * there is one, is the nearest of all, and the grid finds it. */
template <class Sq>
double nearest_within(const Grid<2> &grid, int from, int to, double dmax,
                      const Sq &sq, const double *c)
{
    if (grid.serves(to - from) && dmax > 0.0 && dmax < HUGE_VAL &&
        !std::isnan(sq(from))) {
        double least = HUGE_VAL;
        const Found f = grid.find(c, dmax, [&](int k) {
            const double s = sq(k);
            least = s < least ? s : least;
            return false;
        });
        if (f != Found::scan)
            return std::sqrt(least);
    }
    return std::sqrt(least_sq(from, to, sq));
}

/* scan_near(from, to, far, sq, stop) over the points of the grid, which
 * holds points from..to-1: stop(k, sq(k)) is called in index order for
 * the points that may have sq(k) <= far until it returns true, and the
 * points passed over all have sq(k) > far, for which stop must be false.
 * A product over the points within reach thus multiplies the same
 * factors in the same order as over all of them. */
template <int D, class Sq, class Stop>
void scan_within(const Grid<D> &grid, int from, int to, double far, const Sq &sq,
                 const double *c, Stop stop)
{
    int n = 0;
    const Near *near =
        grid.serves(to - from) ? grid.gather(c, std::sqrt(far), far, sq, n) : nullptr;
    if (!near) {
        scan_near(from, to, far, sq, stop);
        return;
    }
    for (int j = 0; j < n; ++j)
        if (stop(near[j].k, near[j].s))
            return;
}

/* The neighbour index of a relocation run over slots 1..npts-1 of a
 * pattern in the window: slot 0, the birth slot, stays out of it. */
inline Grid<2> slot_grid(const double *xpts, const double *ypts, int npts,
                         double x0, double w, double y0, double h, double reach,
                         int below, bool gather = false)
{
    const double origin[2] = {x0, y0}, side[2] = {w, h};
    Grid<2> grid(origin, side, false, npts, reach, below, gather);
    for (int k = 1; k < npts; ++k) {
        const double p[2] = {xpts[k], ypts[k]};
        grid.insert(k, p);
    }
    return grid;
}

/* The removal of one relocation step (remove_into_birth_slot), the grid
 * following it: the point that stood in slot k leaves, the former slot-0
 * point enters at k.  Returns k. */
inline int remove_into_birth_slot(Grid<2> &grid, double *xpts, double *ypts, int npts)
{
    const int k = rovimal::remove_into_birth_slot(xpts, ypts, npts);
    if (k != 0) {
        const double p[2] = {xpts[k], ypts[k]};
        grid.move(k, p);
    }
    return k;
}

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_INDEX_H */
