/* cells.h: the geometry of the neighbour index, a uniform grid of cells
 * over the field or box on which every storage of the index (Bins, Slots,
 * Buckets) keeps its points.
 *
 * The index only narrows down which points a test looks at; the test
 * itself is the rule's own, taken on the same squared distances
 * (invariant 5 of EXACTNESS.md, whose numbers the comments cite).  It is
 * exact because of three properties, invariants 1 to 3:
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
 * Found::scan: the caller then runs its whole scan, as without an index
 * (invariant 4).
 * The grid is scratch memory of one call, sized by the number of points
 * (about two cells per point at most, most_cells()), never by the
 * field. */
#ifndef ROVIMAL_CELLS_H
#define ROVIMAL_CELLS_H

#include "rules.h"

#include <cmath>

#pragma GCC visibility push(hidden)

namespace rovimal {

/* Outcome of a query: a visit stopped it (yes), every point it had to see
 * was visited (no), or the caller must scan (scan). */
enum class Found { no, yes, scan };

/* The cells of a grid over the box origin[a] .. origin[a] + side[a] in
 * D = 2 or 3 dimensions, toroidal (2 dimensions only) when the distances
 * wrap around it: which cell a point lies in and which cells a query
 * covers, for every storage of the index. */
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

    /* Cell of coordinate v along axis a, clamped to the axis: monotone in
     * v (invariant 1). */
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
     * and by the margin (invariant 2): false where r is not a finite
     * non-negative number, and the query must scan instead (4). */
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
     * scan instead (invariant 4). */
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

/* A typical inhibition distance of a model drawing mean + sd * z, for the
 * width of the grid's cells. */
inline double typical_reach(double mean, double sd)
{
    return std::fabs(mean) + 2.0 * std::fabs(sd);
}

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_CELLS_H */
