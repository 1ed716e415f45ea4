/* bins.h: the storage of the index of the sequential simulators, which
 * only ever add points, and its d_min test. */
#ifndef ROVIMAL_BINS_H
#define ROVIMAL_BINS_H

#include "rules.h"
#include "cells.h"
#include "float_screen.h"
#include "scratch.h"

#include <cmath>
#include <cstring>

#pragma GCC visibility push(hidden)

namespace rovimal {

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
 * The float screen is the products' own (FloatScreen): a float square
 * above the far bound of a query's distance d is passed over, one below
 * the near bound decides a hit, and only those between are tested on s;
 * where the field keeps no screen, and for a candidate outside the
 * field, every point of the cells is tested on s.  Exact by invariant 9
 * of EXACTNESS.md, on the cells' invariants 1 to 5. */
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
     * over `below` points or more (a crossover). */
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
        for (int a = 0; a < D; ++a)
            o_[a] = origin[a];
        screen_ = FloatScreen(origin, side, D);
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
                b.v[a][j] = screen_.on ? static_cast<float>(p[a] - o_[a]) : 0.0f;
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
        /* bounds on the root, which d is: a hit has sqrt(s) < d, and one
         * below d (1 - 2^-50) rounds below d (invariant 9) */
        if (p.indexed && screen_.on) {
            p.far = screen_.above_root(d);
            p.near = screen_.below_root(d);
        }
        return p;
    }

    /* Whether some point k lies closer to c than the probe's distance d,
     * sqrt(sq(k)) < d, for a probe that is indexed: Found::yes or no,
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
        bool inside = screen_.on;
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
    FloatScreen screen_;
    int below_ = 0;
    int outside_ = -1;
    Scratch<Bin> bins_;
    Scratch<int> keys_, list_, next_;
};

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

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_BINS_H */
