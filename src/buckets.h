/* buckets.h: the neighbour index of the relocation simulators and of the
 * sequential acceptance model dminacc, a grid of
 * cells 0.9 of a mean spacing wide over the window, each pair of cells
 * side by side along x sharing a line (one cache line) that holds the
 * coordinates of up to B of their points in place, the rest in a list
 * behind it.
 *
 * A relocation step tests several candidates against a pattern that
 * changes by one point, and dminacc several against one that grows by
 * one, so the queries dominate.  A query first takes
 * the lines of the 3 x 3 block of cells about the candidate whole, two
 * to a row, in lanes and without a branch per point (empty places hold
 * +inf, and a ring of empty cells borders the grid, sharing lines with
 * the edge cells at most), which is nearly always all it needs.  The
 * lines hold a fourth cell on each row, whose points, real ones, can
 * only lower a least square towards the true one; the arguments below
 * are about the 3 x 3 cells and hold for any block that contains them.
 * Against a cell to a line, the pairs leave a query 6 lines to wait for
 * instead of 9 and the grid half the memory, for few lists: a pair of
 * cells holds 1.6 points on average.
 *
 * It is exact for the reasons cells.h gives (invariants 1 to 5 of
 * EXACTNESS.md; 11 and 12 below are the buckets' own), on the same Cells
 * (a point's cell is non-decreasing in each coordinate, and a query
 * looks to the same widened radius r'): every point whose computed squared distance s to c has
 * sqrt(s) <= r lies in the box of cells from that of c - r' to that of
 * c + r' on each axis.  The squares are formed from stored copies of the
 * coordinates exactly as PlaneSq forms them from the pattern's.
 *
 * The nearest-distance query grows the visited box ring by ring, no
 * further than the box of the least square found so far (capped at
 * dmax), and stops once it holds that box: an unvisited point cannot
 * have a square below the least then, for s < least implies
 * sqrt(s) <= sqrt(least) by the monotone root.  Whether the 3 x 3 cells
 * hold that box is first asked without a root: a least square up to a
 * "sure" one, checked for every cell of the grid when it is built (see
 * sure_square()), settles it as the test on sqrt(least) would.
 *
 * Built for quarters, the nearest-distance query first takes only the
 * 2 x 2 cells about the candidate's quarter of its cell: on each axis its
 * own cell and the neighbour on the near side.  Let f be the candidate's
 * place in its cell in cell widths (axis_t() less the cell) and g the
 * larger of f and 1 - f, the distance to the far side of its cell; the
 * block reaches a whole cell further on the near side.  A least square m
 * of the block up to (0.99 g w)^2, for the lesser g w of the axes, is the
 * least of all: its root r is at most 0.99 g w (1 + 2^-52), and r'
 * (widened) in cell widths at most 0.991 g plus the margin's share,
 * which quarter_widths() checks to be below 2^-14 with the roundings of
 * forming t (the window no further from 0 than 2^26 cells).  As g >= 1/2,
 * t + r' and t - r' stay, by more than 0.004 cells, inside the block's
 * cells on each axis, so the cells of c - r' and c + r' do too (past the
 * grid's edges lie only empty cells and the points outside, which send
 * the query on).  Otherwise, or with lists about, the 3 x 3 query
 * follows. */
#ifndef ROVIMAL_BUCKETS_H
#define ROVIMAL_BUCKETS_H

#include "rules.h"
#include "cells.h"
#include "scratch.h"

#include <array>

#pragma GCC visibility push(hidden)

namespace rovimal {

class Buckets {
public:
    /* Points a line holds in place. */
    static constexpr int B = 4;

    Buckets() = default;

    /* Cells over the window origin[a] .. origin[a] + side[a] for points
     * 0..npts-1, 0.9 of a mean spacing wide (paired) and no narrower than
     * `reach`; empty (every query answers scan) where the window is not
     * finite, below `below` points, or when memory cannot be had. */
    Buckets(const double *origin, const double *side, int npts, double reach, int below,
            bool quarters = false)
        : below_(below)
    {
        if (npts < below || npts < 1)
            return;
        /* (measured: a narrower pair overflows less, a wider one misses
         * the sure square less often) */
        double width = std::sqrt(side[0] * side[1] / npts) * (quarters ? 1.0 : 0.9);
        if (reach > width && reach < HUGE_VAL)
            width = reach;
        cells_ = Cells<2>(origin, side, false, width, most_cells(npts));
        if (!cells_.built())
            return;
        const int nx = cells_.along(0), ny = cells_.along(1);
        if ((nx + 2.0) * (ny + 2.0) > 1.6e9)
            return;
        if (quarters)
            quarter_ = quarter_widths(origin, side);
        /* pairs of cells share a line, but for the 2 x 2 queries, whose
         * cells would straddle them */
        shift_ = this->quarters() ? 0 : 1;
        row_ = ((nx + 1 + shift_) >> shift_) + 1;
        const int all = row_ * (ny + 2);
        outside_ = all;
        lines_ = Scratch<Line>(all);
        fill_ = Scratch<unsigned char>(all);
        /* near_ from the corner two rows and two lines below the first
         * cell's line, which its list counts to */
        base_ = row_ + 1;
        near_ = Scratch<unsigned char>(all + base_);
        /* the last head is the list of points outside the window */
        extra_ = Scratch<int>(all + 1LL);
        pts_ = Scratch<Point>(npts);
        next_ = Scratch<int>(npts);
        prev_ = Scratch<int>(npts);
        if (!lines_ || !fill_ || !near_ || !extra_ || !pts_ || !next_ || !prev_) {
            lines_ = Scratch<Line>();  /* not ready: the callers scan */
            return;
        }
        for (int c = 0; c < all; ++c) {
            for (int j = 0; j < B; ++j)
                lines_[c].x[j] = lines_[c].y[j] = HUGE_VAL;
            fill_[c] = 0;
        }
        for (int c = 0; c < all + base_; ++c)
            near_[c] = 0;
        for (int c = 0; c <= all; ++c)
            extra_[c] = -1;
        for (int k = 0; k < npts; ++k)
            pts_[k].cell = -1;
        sure_ = sure_square(origin, side);
    }

    bool ready() const { return static_cast<bool>(lines_); }

    /* Whether a query over `npoints` points asks the buckets. */
    bool serves(long long npoints) const { return ready() && npoints >= below_; }

    /* Point k enters at (x, y) (k not in yet). */
    void insert(int k, double x, double y)
    {
        if (!ready())
            return;
        Point &p = pts_[k];
        p.x = x;
        p.y = y;
        int c = outside_;
        if (cells_.holds(0, x) && cells_.holds(1, y))
            c = at(cells_.axis_cell(0, x), cells_.axis_cell(1, y));
        p.cell = c;
        if (c != outside_ && fill_[c] != FULL) {
            const int j = __builtin_ctz(~fill_[c] & FULL);
            fill_[c] = static_cast<unsigned char>(fill_[c] | 1 << j);
            put(c, j, k);
            return;
        }
        p.slot = -1;
        prev_[k] = -1;
        next_[k] = extra_[c];
        if (next_[k] >= 0)
            prev_[next_[k]] = k;
        else if (c != outside_)
            mark(c, 1);
        extra_[c] = k;
    }

    /* Point k leaves, if it is in. */
    void remove(int k)
    {
        if (!ready() || pts_[k].cell < 0)
            return;
        const int c = pts_[k].cell, j = pts_[k].slot;
        pts_[k].cell = -1;
        if (j < 0) {
            unlink(c, k);
            return;
        }
        /* a listed point takes the place (there is a list only behind a
         * full cell), or else it stays empty */
        const int q = extra_[c];
        if (q >= 0) {
            unlink(c, q);
            put(c, j, q);
            return;
        }
        fill_[c] = static_cast<unsigned char>(fill_[c] & ~(1 << j));
        lines_[c].x[j] = lines_[c].y[j] = HUGE_VAL;
    }

    /* Asks the memory for point k's entry ahead of its move (no effect
     * on any result; always inlined, as prefetch() is). */
    __attribute__((always_inline)) void prefetch_point(int k) const
    {
        if (ready())
            __builtin_prefetch(pts_.get() + k);
    }

    void move(int k, double x, double y)
    {
        remove(k);
        insert(k, x, y);
    }

    /* A query point, its cell and the lower left line of the block about
     * it, found once for the prefetch and the query there. */
    struct Spot {
        double c[2], f[2];
        int ix, iy, cell, corner;
    };

    /* (its place in the cell, f, formed only for the 2 x 2 queries, Q) */
    template <bool Q = false>
    Spot spot(double x, double y) const
    {
        const int ix = cells_.axis_cell(0, x), iy = cells_.axis_cell(1, y);
        if (!Q)
            return Spot{{x, y}, {0.0, 0.0}, ix, iy, at(ix, iy), at(ix - 1, iy - 1)};
        return Spot{{x, y}, {cells_.axis_t(0, x) - ix, cells_.axis_t(1, y) - iy}, ix, iy,
                    at(ix, iy), at(ix - 1, iy - 1)};
    }

    /* Whether the 2 x 2 queries are on (the caller then takes Q true). */
    bool quarters() const { return quarter_[0] > 0.0; }

    /* Asks the memory for the lines of the 3 x 3 cells about s ahead of a
     * query there,
     * so that the draws in between hide the wait (no effect on any
     * result).  Always inlined: a prefetch is only a hint, and a call of
     * a function made of nothing else may be dropped as one without
     * effect. */
    template <bool Q = false>
    __attribute__((always_inline)) void prefetch(const Spot &s) const
    {
        if (!ready())
            return;
        const Line *corner = lines_.get() + s.corner;
        if (Q) {
            /* the 2 x 2 cells the query takes first (the rest, seldom
             * read, are not worth the memory's time) */
            const Line *q = quarter(s);
            __builtin_prefetch(q);
            __builtin_prefetch(q + 1);
            __builtin_prefetch(q + row_);
            __builtin_prefetch(q + row_ + 1);
            return;
        }
        for (int r = 0; r < 3; ++r) {
            const Line *row = corner + r * row_;
            __builtin_prefetch(row);
            __builtin_prefetch(row + 1);
        }
    }

    /* least_within's query for one dmax, set up once for many points:
     * `sure` is a square up to which the 3 x 3 cells about the point
     * settle it (-1 when none is known). */
    struct Within {
        double dmax, sure;
        bool ok;
    };

    /* ok false when every query must scan: buckets not ready, or dmax not
     * a finite positive number. */
    Within within(double dmax) const
    {
        if (!ready() || !(dmax > 0.0 && dmax < HUGE_VAL))
            return Within{dmax, -1.0, false};
        const double limit = dmax * dmax;
        return Within{dmax, sure_ < limit ? sure_ : limit, true};
    }

    /* The least square from s (finite) over the points in, exact where
     * its root is at most q.dmax, and otherwise some square whose root is
     * above it; q from within(), ok.  False when the caller must scan (a
     * search that would cover most cells).  Taken in lanes V, inlined
     * into its caller's loop: the common case, the 3 x 3 cells alone,
     * costs no call. */
    template <class V, bool Q = false>
    ROVIMAL_LANES bool least_within(const Spot &s, const Within &q, double &least) const
    {
        if (Q) {
            /* (the larger of f and 1 - f taken without a branch) */
            const double hx = 1.0 - s.f[0], hy = 1.0 - s.f[1];
            const double gx = s.f[0] > hx ? s.f[0] : hx, gy = s.f[1] > hy ? s.f[1] : hy;
            const double ex = gx * quarter_[0], ey = gy * quarter_[1];
            const double e = ex < ey ? ex : ey;
            const double m = least_from<V, 2, 2>(quarter(s), row_, s.c[0], s.c[1]);
            if (m <= e * e && (near(s.corner) | (extra_[outside_] >= 0)) == 0) {
                least = m;
                return true;
            }
        }
        /* (two lines to a row of the block but for the 2 x 2 queries) */
        double m = least_from<V, Q ? 3 : 2, 3>(lines_.get() + s.corner, row_, s.c[0], s.c[1]);
        if (near(s.corner) != 0 || extra_[outside_] >= 0)
            m = lists_about(s, m);
        /* m <= q.sure implies m <= dmax * dmax and the test below */
        if (m <= q.sure) {
            least = m;
            return true;
        }
        return past_block(s, q.dmax, m, least);
    }

    /* Whether some point in has a square below `bound` from c (finite),
     * for a bound where squares are compared (searchable()); Found::scan
     * when the caller must scan. */
    Found closer(const double *c, double bound) const
    {
        if (!ready() || !searchable(bound))
            return Found::scan;
        const double cx = c[0], cy = c[1];
        for (int k = extra_[outside_]; k >= 0; k = next_[k])
            if (square(k, cx, cy) < bound)
                return Found::yes;
        const int ix = cells_.axis_cell(0, cx), iy = cells_.axis_cell(1, cy);
        if (in_block(c, std::sqrt(bound), ix, iy))
            return least_block(ix, iy, cx, cy) < bound ? Found::yes : Found::no;
        return closer_in_box(c, bound);
    }

private:
    /* One cache line of places: those of a pair of cells side by side
     * (of one cell where the 2 x 2 queries are on). */
    struct alignas(64) Line {
        double x[B], y[B];
    };
    struct Box {
        int lo[2], hi[2];
    };
    /* A point in: its coordinates, cell, and place there (-1 when
     * listed). */
    struct Point {
        double x, y;
        int cell, slot;
    };
    static constexpr unsigned char FULL = (1 << B) - 1;

    /* least_within once the 3 x 3 cells about s, whose least square
     * (with the listed points') is m, did not settle it by the sure
     * square. */
    __attribute__((noinline)) bool past_block(const Spot &s, double dmax, double m,
                                              double &least) const
    {
        if (in_block(s.c, m <= dmax * dmax ? std::sqrt(m) : dmax, s.ix, s.iy)) {
            least = m;
            return true;
        }
        return grow(s.c, dmax, s.ix, s.iy, m, least);
    }

    /* A square up to which the 3 x 3 cells about any point of the window
     * hold every point at most as far (invariant 11); -1 when none can be
     * vouched for.
     * For s up to it sqrt(s) <= r, a radius just under a cell width (it
     * lies below r * r by more than its roundings, and the root is
     * monotone), and in_block(c, r) is checked for every c, cell by cell:
     * in_block does not grow with the radius, and on each axis its lower
     * test does not fail as c rises nor its upper test as c falls, so
     * each holds for a whole cell where it holds at a coordinate below
     * (above) all of the cell's. */
    double sure_square(const double *origin, const double *side) const
    {
        double r = HUGE_VAL;
        for (int a = 0; a < 2; ++a) {
            const double width = side[a] / cells_.along(a);
            r = width < r ? width : r;
        }
        r *= 0.999;
        const double rr = r * r;
        if (!searchable(rr))
            return -1.0;
        const double reach = cells_.widened(r);
        for (int a = 0; a < 2; ++a) {
            const int nc = cells_.along(a);
            const double width = side[a] / nc;
            for (int i = 0; i < nc; ++i) {
                /* the tests in_block makes for a point of cell i, each
                 * only where it is made */
                if (i - 1 > 0) {
                    const double below = origin[a] + (i - 0x1p-20) * width;
                    if (!(cells_.axis_cell(a, below) < i &&
                          cells_.direct_within(a, below, reach, i - 1, nc - 1)))
                        return -1.0;
                }
                if (i + 1 < nc - 1) {
                    const double above = origin[a] + (i + 1 + 0x1p-20) * width;
                    if (!(cells_.axis_cell(a, above) > i &&
                          cells_.direct_within(a, above, reach, 0, i + 1)))
                        return -1.0;
                }
            }
        }
        return rr * (1 - 0x1p-50);
    }

    /* The lower left of the 2 x 2 cells about s's quarter of its cell. */
    const Line *quarter(const Spot &s) const
    {
        return lines_.get() + s.cell - (s.f[0] < 0.5 ? 1 : 0) - (s.f[1] < 0.5 ? row_ : 0);
    }

    /* 0.99 of the cell widths, or zeros (the quarters off) where the
     * window lies so far from 0 against a cell that the margin and the
     * roundings of t could matter (invariant 12). */
    std::array<double, 2> quarter_widths(const double *origin, const double *side) const
    {
        double far = 0.0;
        for (int a = 0; a < 2; ++a) {
            const double lo = std::fabs(origin[a]), hi = std::fabs(origin[a] + side[a]);
            far = lo > far ? lo : far;
            far = hi > far ? hi : far;
        }
        std::array<double, 2> q{{0.0, 0.0}};
        for (int a = 0; a < 2; ++a) {
            const double width = side[a] / cells_.along(a);
            if (!(far <= width * 0x1p26))
                return std::array<double, 2>{{0.0, 0.0}};
            q[a] = 0.99 * width;
        }
        return q;
    }

    /* least_within past the 3 x 3 cells about (ix, iy), whose least
     * square (with the outside points') is m. */
    __attribute__((noinline)) bool grow(const double *c, double dmax, int ix, int iy,
                                        double m, double &least) const
    {
        const double cx = c[0], cy = c[1], limit = dmax * dmax;
        /* the box seen, in cells of the axes (those past the edges are
         * empty) */
        Box seen{{ix - 1, iy - 1}, {ix + 1, iy + 1}};
        const Box cap = box(c, dmax);
        for (;;) {
            const Box want = m <= limit ? box(c, std::sqrt(m)) : cap;
            Box grown = seen;
            bool more = false;
            for (int a = 0; a < 2; ++a) {
                if (want.lo[a] < seen.lo[a]) {
                    grown.lo[a] = seen.lo[a] - 1;
                    more = true;
                }
                if (want.hi[a] > seen.hi[a]) {
                    grown.hi[a] = seen.hi[a] + 1;
                    more = true;
                }
            }
            if (!more)
                break;
            if (!cells_.few(1LL * (grown.hi[0] - grown.lo[0] + 1) *
                           (grown.hi[1] - grown.lo[1] + 1)))
                return false;
            /* (grown stays within the axes: want does) */
            for (int y = grown.lo[1]; y <= grown.hi[1]; ++y) {
                if (y < seen.lo[1] || y > seen.hi[1]) {
                    for (int x = grown.lo[0]; x <= grown.hi[0]; ++x)
                        m = lesser(m, least_in(at(x, y), cx, cy));
                } else {
                    for (int x = grown.lo[0]; x < seen.lo[0]; ++x)
                        m = lesser(m, least_in(at(x, y), cx, cy));
                    for (int x = seen.hi[0] + 1; x <= grown.hi[0]; ++x)
                        m = lesser(m, least_in(at(x, y), cx, cy));
                }
            }
            seen = grown;
        }
        least = m;
        return true;
    }

    /* closer() over the whole box of the bound. */
    __attribute__((noinline)) Found closer_in_box(const double *c, double bound) const
    {
        const double cx = c[0], cy = c[1];
        const Box want = box(c, std::sqrt(bound));
        if (!cells_.few(1LL * (want.hi[0] - want.lo[0] + 1) * (want.hi[1] - want.lo[1] + 1)))
            return Found::scan;
        for (int y = want.lo[1]; y <= want.hi[1]; ++y)
            for (int x = want.lo[0]; x <= want.hi[0]; ++x)
                if (least_in(at(x, y), cx, cy) < bound)
                    return Found::yes;
        return Found::no;
    }

    static double lesser(double m, double s) { return s < m ? s : m; }

    /* Index of the line of the cell at (x, y) of the axes, the border
     * ring included (x, y from -1 on). */
    int at(int x, int y) const { return ((x + 1 + shift_) >> shift_) + (y + 1) * row_; }

    double square(int k, double cx, double cy) const
    {
        const double dx = pts_[k].x - cx, dy = pts_[k].y - cy;
        return dx * dx + dy * dy;
    }

    /* The least square from (cx, cy) to the points listed behind cell c,
     * and m. */
    double listed(int c, double cx, double cy, double m) const
    {
        for (int k = extra_[c]; k >= 0; k = next_[k])
            m = lesser(m, square(k, cx, cy));
        return m;
    }

    /* Least square from (cx, cy) over the points of cell c. */
    double least_in(int c, double cx, double cy) const
    {
        return listed(c, cx, cy, least_of<Pair, 1, 1>(lines_.get() + c, 0, cx, cy));
    }

    /* Least square from (cx, cy) over the points of the 3 x 3 cells
     * about cell (ix, iy) (and the rest of their lines). */
    double least_block(int ix, int iy, double cx, double cy) const
    {
        const Line *corner = lines_.get() + at(ix - 1, iy - 1);
#ifdef ROVIMAL_WIDE
        double m = wide_ ? block_wide(corner, row_, shift_, cx, cy)
                 : shift_ ? least_of<Pair, 2, 3>(corner, row_, cx, cy)
                          : least_of<Pair, 3, 3>(corner, row_, cx, cy);
#else
        double m = shift_ ? least_of<Pair, 2, 3>(corner, row_, cx, cy)
                          : least_of<Pair, 3, 3>(corner, row_, cx, cy);
#endif
        const int c = at(ix - 1, iy - 1);
        return near(c) != 0 ? block_lists(c, cx, cy, m) : m;
    }

    /* The least square from s over the points listed behind the 3 x 3
     * cells about it and outside the window, and m. */
    __attribute__((noinline)) double lists_about(const Spot &s, double m) const
    {
        if (near(s.corner) != 0)
            m = block_lists(s.corner, s.c[0], s.c[1], m);
        for (int k = extra_[outside_]; k >= 0; k = next_[k])
            m = lesser(m, square(k, s.c[0], s.c[1]));
        return m;
    }

    /* The least square from (cx, cy) over the points listed behind the
     * lines of the block from `corner`, and m. */
    __attribute__((noinline)) double block_lists(int corner, double cx, double cy,
                                                 double m) const
    {
        const int wide = 3 - shift_;
        for (int r = 0; r < 3; ++r)
            for (int d = 0; d < wide; ++d)
                m = listed(corner + r * row_ + d, cx, cy, m);
        return m;
    }

    /* The squares from (cx, cy) of a cell's places j, j + 1, ... in
     * lanes V, formed as PlaneSq forms them. */
    template <class V>
    ROVIMAL_LANES static V squares_at(const Line &cell, int j, double cx, double cy)
    {
        V dx, dy;
        load(cell.x + j, dx);
        load(cell.y + j, dy);
        dx = dx - cx;
        dy = dy - cy;
        return dx * dx + dy * dy;
    }

    /* The least square from (cx, cy) over the places of the NX x NY
     * lines from `corner` on (rows `row` apart), in lanes V (an empty
     * place gives +inf, never NaN). */
    template <class V, int NX, int NY>
    ROVIMAL_LANES static double least_of(const Line *corner, int row, double cx, double cy)
    {
        constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
        V m = V{} + HUGE_VAL;
#pragma GCC unroll 3
        for (int r = 0; r < NY; ++r)
#pragma GCC unroll 3
            for (int d = 0; d < NX; ++d) {
                const Line &cell = corner[r * row + d];
                for (int j = 0; j < B; j += W) {
                    const V s = squares_at<V>(cell, j, cx, cy);
                    m = s < m ? s : m;
                }
            }
        double least = m[0];
        for (int j = 1; j < W; ++j)
            least = lesser(least, m[j]);
        return least;
    }

    /* least_of for the nearest distance, the lines' squares taken in a
     * tree of pairs rather than in a chain, which shortens the wait for
     * the least (the d_min test, which only compares it, runs faster
     * with the chain): with no NaN among them (finite coordinates and c)
     * the least of a set of squares is the same whatever the order. */
    template <class V, int NX, int NY>
    ROVIMAL_LANES static double least_from(const Line *corner, int row, double cx, double cy)
    {
        constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
        constexpr int L = NX * NY * (B / W);
        V s[L];
        int l = 0;
#pragma GCC unroll 3
        for (int r = 0; r < NY; ++r) {
            const Line *line = corner + r * row;
            /* the row's cells at fixed offsets from one pointer, not each
             * formed from its index */
            __asm__("" : "+r"(line));
#pragma GCC unroll 3
            for (int d = 0; d < NX; ++d) {
                const Line &cell = line[d];
#pragma GCC unroll 4
                for (int j = 0; j < B; j += W)
                    s[l++] = squares_at<V>(cell, j, cx, cy);
            }
        }
#pragma GCC unroll 8
        for (int step = 1; step < L; step *= 2)
#pragma GCC unroll 16
            for (int j = 0; j + step < L; j += 2 * step)
                s[j] = s[j + step] < s[j] ? s[j + step] : s[j];
        double least = s[0][0];
        for (int j = 1; j < W; ++j)
            least = lesser(least, s[0][j]);
        return least;
    }

#ifdef ROVIMAL_WIDE
    ROVIMAL_WIDE_TARGET __attribute__((noinline)) static double
    block_wide(const Line *corner, int row, int shift, double cx, double cy)
    {
        return shift ? least_of<Quad, 2, 3>(corner, row, cx, cy)
                     : least_of<Quad, 3, 3>(corner, row, cx, cy);
    }
#endif

    void put(int c, int j, int k)
    {
        lines_[c].x[j] = pts_[k].x;
        lines_[c].y[j] = pts_[k].y;
        pts_[k].slot = j;
    }

    void unlink(int c, int k)
    {
        const int p = prev_[k], n = next_[k];
        if (p >= 0)
            next_[p] = n;
        else
            extra_[c] = n;
        if (n >= 0)
            prev_[n] = p;
        else if (p < 0 && c != outside_)
            mark(c, -1);
    }

    /* The list behind line c starts (+1) or ends (-1): the count of
     * lists in the block from each corner follows. */
    void mark(int c, int by)
    {
        const int wide = 3 - shift_;
        for (int r = 0; r < 3; ++r)
            for (int d = 0; d < wide; ++d) {
                unsigned char &count = near_[base_ + c - r * row_ - d];
                count = static_cast<unsigned char>(count + by);
            }
    }

    /* The count of lists in the block of lines from `corner`. */
    int near(int corner) const { return near_[base_ + corner]; }

    /* The cells that hold every point within r (finite, non-negative)
     * of c. */
    Box box(const double *c, double r) const
    {
        const double reach = cells_.widened(r);
        Box b;
        for (int a = 0; a < 2; ++a) {
            const Cells<2>::Span span = cells_.direct(a, c[a], reach);
            b.lo[a] = span.lo;
            b.hi[a] = span.hi;
        }
        return b;
    }

    /* Whether box(c, r) lies within the 3 x 3 cells about (ix, iy). */
    bool in_block(const double *c, double r, int ix, int iy) const
    {
        const double reach = cells_.widened(r);
        return cells_.direct_within(0, c[0], reach, ix - 1, ix + 1) &&
               cells_.direct_within(1, c[1], reach, iy - 1, iy + 1);
    }

    /* the cells' geometry, without the border ring */
    Cells<2> cells_;
    /* lines per row (the border ring included), and 1 where a line holds
     * two cells side by side, else 0 */
    int row_ = 0, outside_ = 0, shift_ = 0;
    /* near_'s index of corner 0 */
    int base_ = 0;
    int below_ = 0;
    bool wide_ = wide_lanes();
    /* sure_square() */
    double sure_ = -1.0;
    /* quarter_widths(), zeros where the 2 x 2 query is off */
    std::array<double, 2> quarter_{{0.0, 0.0}};
    Scratch<Line> lines_;
    /* the places taken in each line (a bit each), and the lists behind
     * the block of lines from each corner */
    Scratch<unsigned char> fill_, near_;
    Scratch<int> extra_, next_, prev_;
    Scratch<Point> pts_;
};

/* The distance from the query point at s to the nearest point the
 * buckets hold, as sqrt(least_sq) of the rule gives it where it is at
 * most q.dmax, and otherwise some value above q.dmax; scan() gives the
 * rule's own distance where the buckets do not answer (`indexed` false:
 * they do not hold every point the rule sees, or cannot serve). */
template <class V, bool Q, class Scan>
ROVIMAL_LANES double nearest_in(const Buckets &buckets, bool indexed, const Buckets::Spot &s,
                                const Buckets::Within &q, Scan scan)
{
    double least;
    if (indexed && buckets.least_within<V, Q>(s, q, least))
        return std::sqrt(least);
    return scan();
}

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_BUCKETS_H */
