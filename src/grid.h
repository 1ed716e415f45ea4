/* grid.h: the storage of the index that keeps a list of points per
 * cell, for the simulators that move and remove points. */
#ifndef ROVIMAL_GRID_H
#define ROVIMAL_GRID_H

#include "rules.h"
#include "cells.h"
#include "scratch.h"

#pragma GCC visibility push(hidden)

namespace rovimal {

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

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_GRID_H */
