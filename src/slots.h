/* slots.h: the storage of the index of the interaction products, which
 * gather every point within reach of a candidate. */
#ifndef ROVIMAL_SLOTS_H
#define ROVIMAL_SLOTS_H

#include "rules.h"
#include "cells.h"
#include "float_screen.h"
#include "gather.h"
#include "scratch.h"

#include <algorithm>
#include <climits>
#include <cmath>

#pragma GCC visibility push(hidden)

namespace rovimal {

/* A point and its squared distance, as gathered for a product. */
struct Near {
    int k;
    double s;
};

/* Cells over the field, each with a block of `cap` slots that hold copies of
 * the coordinates of its points and their indices, the blocks of a row
 * of cells side by side: a query reads the points of a run of cells as
 * one stretch of memory, in lanes.  A point whose cell is full, or that
 * lies outside the grid, takes a slot in the overflow stretch, which
 * every query reads.  Empty slots hold +inf coordinates, whose squares
 * (+inf, on the plane and on the torus) lie beyond any reach a query
 * takes.  Built for the products, which see every point within reach. */
class Slots {
public:
    /* An empty index: ready() is false and every visit_within scans. */
    Slots() = default;

    /* Slots over the box origin[a] .. origin[a] + side[a] for npts points
     * with indices 0..npts-1, toroidal where the distances wrap, its
     * cells about `reach` wide (the model's usual reach, only a matter of
     * speed) and no narrower than the mean spacing.  It serves queries
     * over `below` points or more (a crossover); left empty where the box
     * is not finite, below `below` points, or when memory cannot be had. */
    Slots(const double *origin, const double *side, bool torus, int npts, double reach,
          int below)
        : below_(below), screen_(origin, side, 2)
    {
        if (npts < below || npts < 1)
            return;
        double width = mean_spacing<2>(side, npts);
        if (reach > width && reach < HUGE_VAL)
            width = reach;
        cells_ = Cells<2>(origin, side, torus, width, most_cells(npts));
        if (!cells_.built())
            return;
        for (int a = 0; a < 2; ++a) {
            o_[a] = origin[a];
            end_[a] = origin[a] + side[a];
        }
        torus_ = torus;
        fw_ = static_cast<float>(side[0]);
        fh_ = static_cast<float>(side[1]);
        const int nc = cells_.count();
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
    bool serves(long long npoints) const { return ready() && npoints >= below_; }

    /* Point k, at p, enters the index (k not in it yet). */
    void insert(int k, const double *p)
    {
        if (!ready())
            return;
        const int c = cells_.cell_at(p);
        int slot;
        if (c < cells_.count() && fill_[c] < cap_)
            slot = c * cap_ + fill_[c]++;
        else
            slot = over_ + fill_[cells_.count()]++;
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
        const int c = slot < over_ ? slot / cap_ : cells_.count();
        const int last = (c < cells_.count() ? c * cap_ : over_) + --fill_[c];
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

    /* The float screen's bounds where the index keeps it (FloatScreen,
     * invariant 9), else null. */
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
        if (cells_.direct_cover(c, r, spans) && spans[1].hi - spans[1].lo < RUNS_MOST) {
            const int cap = cap_, stride = cells_.stride(1);
            const int *const fill = fill_.get();
            int n = 0;
            for (int cy = spans[1].lo; cy <= spans[1].hi; ++cy, ++n) {
                const int row = cy * stride;
                runs[n][0] = (row + spans[0].lo) * cap;
                runs[n][1] = (row + spans[0].hi) * cap + fill[row + spans[0].hi];
            }
            runs[n][0] = over_;
            runs[n][1] = over_ + fill[cells_.count()];
            nruns = n + 1;
            return true;
        }
        /* a query covers some three cells along each axis: far fewer runs
         * than room for them, or the caller scans */
        nruns = 0;
        const int cap = cap_;
        if (!cell_runs(c, r, [&](int first, int last) {
                if (nruns < RUNS_MOST) {
                    runs[nruns][0] = first * cap;
                    runs[nruns][1] = last * cap + fill_[last];
                }
                ++nruns;
            }) || nruns > RUNS_MOST)
            return false;
        runs[nruns][0] = over_;
        runs[nruns][1] = over_ + fill_[cells_.count()];
        ++nruns;
        return true;
    }

    /* Calls run(first, last) for each run of consecutive cells (along the
     * first axis) that a query for the points within r of c looks in,
     * the overflow left out: a row of cells a run where the query covers
     * its cells directly, else its cover's runs, across the edges on a
     * torus.  False, calling nothing, where the query must scan. */
    template <class Run>
    ROVIMAL_LANES bool cell_runs(const double *c, double r, Run run) const
    {
        typename Cells<2>::Span spans[2];
        if (cells_.direct_cover(c, r, spans)) {
            for (int cy = spans[1].lo; cy <= spans[1].hi; ++cy) {
                const int row = cy * cells_.stride(1);
                run(row + spans[0].lo, row + spans[0].hi);
            }
            return true;
        }
        typename Cells<2>::Cover q;
        if (!cells_.cover(c, r, q))
            return false;
        cells_.each_run(q, [&](int first, int last) {
            run(first, last);
            return false;
        });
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

    Cells<2> cells_;
    int below_ = 0;
    int cap_ = 0, over_ = 0;
    Scratch<double> xs_, ys_;
    Scratch<int> ks_, fill_, where_;
    /* one query's points, their ranks, and the points in order */
    Scratch<int> qk_, rank_;
    Scratch<double> qs_;
    Scratch<Near> near_;
    /* the float screen (invariant 9): the slots' coordinates as floats
     * from the origin, a query's float squares, the field, and the
     * number of points of the index outside it (while there are any the
     * screen is not used) */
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

#endif /* ROVIMAL_SLOTS_H */
