/* rovimal.cpp: distances, nearest-neighbour search and the sequential
 * inhibition (d_min) simulators, which place points one after another. */
#include "rovimal.h"
#include "rules.h"
#include "index.h"
#include "acceptance.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

using namespace rovimal;

namespace {

/* The file name alone, whatever folder the build ran in. */
constexpr const char *base_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

/* Reject-cap message of the d_min simulators, on the process's standard
 * output, with the line of the check that tripped. */
void cap_message(const char *name, int line)
{
    std::printf("%s error: num_rejects is too high (%s:%d)\n", name,
                base_name(__FILE__), line);
    std::fflush(stdout);
}

/* Closing report of the d_min simulators, on the R console. */
void dmin_report(const char *name, int total, double density)
{
    Rprintf("#rejects %d\t%s packing density %.3f\n", total, name, density);
}

/* Fraction of a w x h window that npts discs of diameter mean cover. */
double packing_density(int npts, double mean, double w, double h)
{
    return npts * PI * mean * mean / (4 * w * h);
}

/* A rectangle [x0, x0 + w] x [y0, y0 + h]. */
struct Window {
    double x0, w, y0, h;
};

/* The bins of n fixed points for their test at dfix, over the window
 * widened by e = 2 dfix + 2^-30 L on every side (L its largest
 * coordinate or side), holding the points inside that box.  A candidate
 * lies in the window up to an ulp, so a point outside the box lies more
 * than 2 dfix + 2^-31 L from it along some axis; the difference of
 * those coordinates rounds to more than 2 dfix, its square is a normal
 * double (e is 2^-400 or more) and the squared distance no less than
 * that square, whose root exceeds dfix.  Such a point, and one whose
 * coordinates are not finite (a NaN first point sends the test to the
 * scan), never decides the test (invariant 16 of EXACTNESS.md).  Empty
 * where the test scans. */
Bins<2> fixed_bins(const Window &win, const double *x, const double *y, int n, double dfix)
{
    if (n < FIXED_CROSSOVER || !(dfix > 0.0 && dfix < HUGE_VAL) || !(win.w > 0.0 && win.h > 0.0))
        return Bins<2>();
    const double ends[6] = {win.x0, win.x0 + win.w, win.y0, win.y0 + win.h, win.w, win.h};
    double big = 0.0;
    for (const double v : ends)
        big = std::fabs(v) > big ? std::fabs(v) : big;
    const double e = 2.0 * dfix + big * 0x1p-30;
    if (!(e >= 0x1p-400))
        return Bins<2>();
    const double origin[2] = {win.x0 - e, win.y0 - e};
    const double side[2] = {win.w + 2.0 * e, win.h + 2.0 * e};
    Bins<2> bins(origin, side, n, dfix, FIXED_CROSSOVER);
    for (int k = 0; k < n && bins.ready(); ++k) {
        const double p[2] = {x[k], y[k]};
        if (bins.holds(p))
            bins.insert(k, p);
    }
    return bins;
}

/* Fixed points a candidate must keep more than dfix away from; every
 * candidate they reject adds one to *rejected.  The bins answer whether
 * some fixed point lies within dfix, sqrt(s) <= dfix, as the d_min test
 * at the next double above dfix. */
struct FixedPoints {
    const double *x, *y;
    int n;
    double dfix;
    int *rejected;
    Bins<2> bins;
    Bins<2>::Probe probe;

    FixedPoints(const Window &win, const double *xfix, const double *yfix, int nfix,
                double dfix_, int *count)
        : x(xfix), y(yfix), n(nfix), dfix(dfix_), rejected(count),
          bins(fixed_bins(win, xfix, yfix, count ? nfix : 0, dfix_)),
          probe(bins.probe(nfix, std::nextafter(dfix_, HUGE_VAL)))
    {
    }

    /* Whether the fixed points reject a candidate at (cx, cy): the
     * nearest lies not beyond dfix (a NaN distance included). */
    template <class V>
    ROVIMAL_LANES bool reject(double cx, double cy) const
    {
        const double c[2] = {cx, cy};
        const Found f = found_near<V>(bins, probe, PlaneSq{x, y, cx, cy}, c);
        if (f != Found::scan)
            return f == Found::yes;
        return !(nearest_dist2d_n(x, y, n, cx, cy) > dfix);
    }
};

/* Candidates and placed points of the truncated d_min loop, in the plane
 * (below) or in a box: draw() takes a uniform position coordinate by
 * coordinate, rejects() is the d_min test against points 0..i-1,
 * rejected_by_fixed<V>() the test against fixed points if any, place()
 * stores the candidate as point i, cap() reports a tripped reject cap and
 * density() gives the closing report's packing density.  probe(i, d)
 * prepares the test of candidates at distance d, which rejects<V>(probe,
 * i, d) takes with the bins' screen in float lanes V; rejects<V>(i, d)
 * is the test of one candidate's own distance. */
struct PlaneCandidates {
    Window win;
    const char *text;  /* the name the cap message and report use */
    const FixedPoints *fixed;
    double *xpts, *ypts;
    double x = 0, y = 0;
    Bins<2> bins{};

    void index(int n, double reach)
    {
        const double origin[2] = {win.x0, win.y0}, side[2] = {win.w, win.h};
        bins = Bins<2>(origin, side, n, reach, DMIN_CROSSOVER);
    }
    void draw()
    {
        x = uniform_in(win.x0, win.w);
        y = uniform_in(win.y0, win.h);
    }
    Bins<2>::Probe probe(int i, double d) const { return bins.probe(i, d); }
    template <class V>
    ROVIMAL_LANES bool rejects(const Bins<2>::Probe &p, int i, double d) const
    {
        const double c[2] = {x, y};
        return rejects_near<V>(bins, p, i, d, PlaneSq{xpts, ypts, x, y}, c);
    }
    template <class V>
    ROVIMAL_LANES bool rejects(int i, double d) const
    {
        const double c[2] = {x, y};
        return rejects_near<V>(bins, i, d, PlaneSq{xpts, ypts, x, y}, c);
    }
    /* the fixed points' test (rejected unless farther than dfix), which
     * counts what it rejects */
    template <class V>
    ROVIMAL_LANES bool rejected_by_fixed()
    {
        if (!fixed || !fixed->reject<V>(x, y))
            return false;
        if (*fixed->rejected < INT_MAX)  /* held there, not wrapped */
            ++*fixed->rejected;
        return true;
    }
    ROVIMAL_LANES void place(int i)
    {
        xpts[i] = x;
        ypts[i] = y;
        const double p[2] = {x, y};
        bins.insert(i, p);
    }
    void cap(int line) const { cap_message(text, line); }
    double density(int n, double mean) const
    {
        return packing_density(n, mean, win.w, win.h);
    }
};

struct BoxCandidates {
    double w, h, depth;
    double *xpts, *ypts, *zpts;
    double x = 0, y = 0, z = 0;
    Bins<3> bins{};

    void index(int n, double reach)
    {
        const double origin[3] = {0.0, 0.0, 0.0}, side[3] = {w, h, depth};
        bins = Bins<3>(origin, side, n, reach, BOX_CROSSOVER);
    }
    void draw()
    {
        x = uniform_in(0.0, w);
        y = uniform_in(0.0, h);
        z = uniform_in(0.0, depth);
    }
    Bins<3>::Probe probe(int i, double d) const { return bins.probe(i, d); }
    template <class V>
    ROVIMAL_LANES bool rejects(const Bins<3>::Probe &p, int i, double d) const
    {
        const double c[3] = {x, y, z};
        return rejects_near<V>(bins, p, i, d, BoxSq{xpts, ypts, zpts, x, y, z}, c);
    }
    template <class V>
    ROVIMAL_LANES bool rejects(int i, double d) const
    {
        const double c[3] = {x, y, z};
        return rejects_near<V>(bins, i, d, BoxSq{xpts, ypts, zpts, x, y, z}, c);
    }
    template <class V>
    bool rejected_by_fixed() { return false; }
    ROVIMAL_LANES void place(int i)
    {
        xpts[i] = x;
        ypts[i] = y;
        zpts[i] = z;
        const double p[3] = {x, y, z};
        bins.insert(i, p);
    }
    /* the box's cap message names dminlul and carries no place */
    void cap(int) const
    {
        std::puts("dminlul error: num_rejects is too high");
        std::fflush(stdout);
    }
    /* npts balls of diameter mean in the box */
    double density(int n, double mean) const
    {
        return n * PI * 0.125 * (mean * mean * mean) / (0.75 * depth * w * h);
    }
};

/* The truncated d_min loop, shared by dminl, dminlul, dminlulfix2 and
 * dminlul3d.  Every candidate draws its own distance (draw_d(d) returns
 * false when a bounded draw hits its retry limit), then its position; it
 * is rejected when an earlier point lies closer than d, and then when it
 * lies too near a fixed point.  `name` is the simulator's own name, for
 * the retry limits; `report` the one its closing report uses; `reach`
 * a typical distance, for the neighbour index. */
template <class V, class Candidates, class DrawD>
ROVIMAL_LANES void dmin_truncated_in(const char *name, const char *report, Candidates &c,
                                     int n, double mean, double reach, bool quiet,
                                     DrawD draw_d, double *dmins, int *nrejects)
{
    c.index(n, reach);
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int rejects = 0;
        long fixed_rejects = 0;
        for (;;) {
            double d;
            if (!draw_d(d)) {
                stop_at_limit(name, MAX_DRAW_PASSES, BOUNDS_CAUSE, c.xpts);
                return;
            }
            c.draw();
            if (c.template rejects<V>(i, d)) {
                ++rejects;
                if (++total > MAX_TOTAL_REJECTS) { c.cap(__LINE__);
                    c.xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            if (c.template rejected_by_fixed<V>()) {
                if (++fixed_rejects >= MAX_CANDIDATES) {
                    stop_at_limit(name, MAX_CANDIDATES,
                                  "candidates of one point were rejected by the fixed points", c.xpts);
                    return;
                }
                continue;
            }
            dmins[i] = d;
            c.place(i);
            nrejects[i] = rejects;
            break;
        }
    }
    if (!quiet)
        dmin_report(report, total, c.density(n, mean));
}

#ifdef ROVIMAL_WIDE
template <class Candidates, class DrawD>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) void
dmin_truncated_wide(const char *name, const char *report, Candidates &c, int n, double mean,
                    double reach, bool quiet, DrawD draw_d, double *dmins, int *nrejects)
{
    dmin_truncated_in<Floats8>(name, report, c, n, mean, reach, quiet, draw_d, dmins, nrejects);
}
#endif

/* The loop in the lanes of this CPU: the whole of it, so that a
 * candidate's test is inlined in it. */
template <class Candidates, class DrawD>
void dmin_truncated(const char *name, const char *report, Candidates &c, int n,
                    double mean, double reach, bool quiet, DrawD draw_d,
                    double *dmins, int *nrejects)
{
#ifdef ROVIMAL_WIDE
    if (wide_lanes()) {
        dmin_truncated_wide(name, report, c, n, mean, reach, quiet, draw_d, dmins, nrejects);
        return;
    }
#endif
    dmin_truncated_in<Floats4>(name, report, c, n, mean, reach, quiet, draw_d, dmins, nrejects);
}

/* The window of a field given as xmin, xmax, ymin, ymax. */
Window field_window(const double *field)
{
    return Window{field[0], field[1] - field[0], field[2], field[3] - field[2]};
}

}  // namespace

/* ---- Distances and nearest-neighbour search ------------------------ */

void nnd(const double *xpts, const double *ypts, int npts, double x, double y,
         int skip, int *nearest, double *dist)
{
    const Neighbour nb = nearest2d(xpts, ypts, npts, x, y, skip);
    *nearest = nb.index;
    *dist = nb.dist;
}

void nnd_n(const double *xpts, const double *ypts, int npts, double x,
           double y, int *nearest, double *dist)
{
    const Neighbour nb = nearest2d_n(xpts, ypts, npts, x, y);
    *nearest = nb.index;
    *dist = nb.dist;
}

void rovnndp(const double *xpts, const double *ypts, const int *npts,
             const double *x, const double *y, const int *skip,
             int *nearest, double *dist)
{
    nnd(xpts, ypts, *npts, *x, *y, *skip, nearest, dist);
}

namespace {

/* The nearest of the n points sorted by x (indices order[], coordinates
 * xs[], ys[]) to (x, y), all but `skip`, as nearest2d() answers it: the
 * search goes outward from the query's place among them (invariant 17).
 * On either side |x_k - x| only grows, and so does its rounded square,
 * which no square of a point further out falls below: once it exceeds
 * the least square so far, no point beyond can be nearer or tie. Equal
 * squares go to the least index, the scan's first minimum. */
Neighbour nearest_sorted(const int *order, const double *xs, const double *ys, int n,
                         double x, double y, int skip)
{
    double best = 0.0;
    int index = -1;
    auto visit = [&](int j) {
        const int k = order[j];
        if (k == skip)
            return;
        const double dx = xs[j] - x, dy = ys[j] - y;
        const double s = dx * dx + dy * dy;
        if (index < 0 || best > s || (best == s && k < index)) {
            best = s;
            index = k;
        }
    };
    /* the first point at or right of x */
    int hi = 0;
    for (int step = n; step > 0;) {
        const int half = step / 2;
        if (xs[hi + half] < x) {
            hi += half + 1;
            step -= half + 1;
        } else {
            step = half;
        }
    }
    int lo = hi - 1;
    while (lo >= 0 || hi < n) {
        if (hi < n) {
            const double dx = xs[hi] - x;
            if (index >= 0 && dx * dx > best)
                hi = n;
            else
                visit(hi++);
        }
        if (lo >= 0) {
            const double dx = xs[lo] - x;
            if (index >= 0 && dx * dx > best)
                lo = -1;
            else
                visit(lo--);
        }
    }
    return Neighbour{index, std::sqrt(best)};
}

/* A point's x and index, sorted by x (a type of this file, so that the
 * sort's instantiations stay out of the library's exports). */
struct ByX {
    double x;
    int k;
};

/* Sets and query counts below which sorting is not paid back. */
constexpr int SORTED_NN_POINTS = 32;
constexpr int SORTED_NN_QUERIES = 8;

bool all_finite(const double *v, int n)
{
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k]))
            return false;
    return true;
}

}  // namespace

void rovnndp_batch(const double *xpts, const double *ypts, const int *npts,
                   const double *qx, const double *qy, const int *nq,
                   const int *skip, int *nearest, double *dist)
{
    const int n = *npts, q = *nq;
    /* sorted only for finite coordinates, whose squares are never NaN */
    const bool sort = n >= SORTED_NN_POINTS && q >= SORTED_NN_QUERIES &&
                      all_finite(xpts, n) && all_finite(ypts, n) && all_finite(qx, q) &&
                      all_finite(qy, q);
    Scratch<ByX> sorted(sort ? n : 0);
    Scratch<int> order(sort ? n : 0);
    Scratch<double> xs(sort ? n : 0), ys(sort ? n : 0);
    if (!(sorted && order && xs && ys)) {
        for (int i = 0; i < q; ++i)
            nnd(xpts, ypts, n, qx[i], qy[i], skip[i], &nearest[i], &dist[i]);
        return;
    }
    for (int k = 0; k < n; ++k)
        sorted[k] = ByX{xpts[k], k};
    std::sort(sorted.get(), sorted.get() + n, [](const ByX &a, const ByX &b) { return a.x < b.x; });
    for (int j = 0; j < n; ++j) {
        order[j] = sorted[j].k;
        xs[j] = sorted[j].x;
        ys[j] = ypts[sorted[j].k];
    }
    for (int i = 0; i < q; ++i) {
        const Neighbour nb = nearest_sorted(order.get(), xs.get(), ys.get(), n, qx[i], qy[i],
                                            skip[i]);
        nearest[i] = nb.index;
        dist[i] = nb.dist;
    }
}

void nnd_3d(const double *xpts, const double *ypts, const double *zpts,
            int npts, double x, double y, double z, int skip,
            int *nearest, double *dist)
{
    const Neighbour nb = nearest3d(xpts, ypts, zpts, npts, x, y, z, skip);
    *nearest = nb.index;
    *dist = nb.dist;
}

void nnd_n_3d(const double *xpts, const double *ypts, const double *zpts,
              int npts, double x, double y, double z,
              int *nearest, double *dist)
{
    const Neighbour nb = nearest3d_n(xpts, ypts, zpts, npts, x, y, z);
    *nearest = nb.index;
    *dist = nb.dist;
}

double dist2d_tor(int torus, double x1, double y1, double x2, double y2,
                  double width, double height)
{
    return dist2d(torus != 0, x1, y1, x2, y2, width, height);
}

void dist2d_tor_R(const int *torus, const double *x1, const double *y1,
                  const double *x2, const double *y2, const double *width,
                  const double *height, double *dist)
{
    *dist = dist2d_tor(*torus, *x1, *y1, *x2, *y2, *width, *height);
}

/* ---- Basic d_min simulator ----------------------------------------- */

namespace {

/* dminsd's loop in float lanes V.  It differs from the truncated loop
 * (dmin_truncated_in) only in its draw, one distance a point, written at
 * once, with its test prepared once (a Probe), yet keeps a loop of its
 * own: the shared loop with the draw as a parameter, tried with the
 * point's distance and probe kept in locals, took 0.6 to 2.5 % more
 * instructions in dminsd from 5 to 20000 points (callgrind), for the
 * fixed points' test, the second store of the distance and the probe's
 * hand-over that this loop does without. */
template <class V>
ROVIMAL_LANES void dminsd_in(double w, double h, int n, double m, double s, double *xpts,
                             double *ypts, double *dmins, int *nrejects)
{
    int total = 0;
    PlaneCandidates c{Window{0.0, w, 0.0, h}, "dminsd", nullptr, xpts, ypts};
    c.index(n, typical_reach(m, s));
    /* the probe of the mean, every point's distance where sd = 0: taken
     * on a comparison the branch predictor learns, so that the
     * candidates' tests need not wait for the normal draw's value */
    const Bins<2>::Probe usual = c.probe(n, m);

    for (int i = 0; i < n; ++i) {
        const double d = norm_rand() * s + m;
        dmins[i] = d;
        const Bins<2>::Probe probe = d == m && c.bins.serves(i) ? usual : c.probe(i, d);
        int rejects = 0;
        for (;;) {
            c.draw();
            if (c.rejects<V>(probe, i, d)) {
                ++rejects;
                if (++total > MAX_TOTAL_REJECTS) { cap_message("dminsd", __LINE__);
                    xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            nrejects[i] = rejects;
            c.place(i);
            break;
        }
    }
    dmin_report("dminsd", total, packing_density(n, m, w, h));
}

#ifdef ROVIMAL_WIDE
ROVIMAL_WIDE_TARGET __attribute__((noinline)) void
dminsd_wide(double w, double h, int n, double m, double s, double *xpts, double *ypts,
            double *dmins, int *nrejects)
{
    dminsd_in<Floats8>(w, h, n, m, s, xpts, ypts, dmins, nrejects);
}
#endif

}  // namespace

/* Each point draws one inhibition distance, kept for all its candidates;
 * candidates are uniform in [0, width] x [0, height] until one lies at
 * least that far from every earlier point. */
void dminsd(const double *width, const double *height, const int *npts,
            const double *mean, const double *sd, double *xpts, double *ypts,
            double *dmins, int *nrejects)
{
    RandomState rng;
#ifdef ROVIMAL_WIDE
    if (wide_lanes()) {
        dminsd_wide(*width, *height, *npts, *mean, *sd, xpts, ypts, dmins, nrejects);
        return;
    }
#endif
    dminsd_in<Floats4>(*width, *height, *npts, *mean, *sd, xpts, ypts, dmins, nrejects);
}

/* ---- Truncated d_min simulators ------------------------------------ */

/* A fresh distance for every candidate, clamped at 0; the window is
 * [0, width] x [0, height]. */
void dminl(const double *width, const double *height, const int *npts,
           const double *mean, const double *sd, const int *quiet,
           double *xpts, double *ypts, double *dmins, int *nrejects)
{
    RandomState rng;
    const double m = *mean, s = *sd;
    PlaneCandidates c{Window{0.0, *width, 0.0, *height}, "dminl", nullptr,
                            xpts, ypts};
    dmin_truncated("dminl", "dminl", c, *npts, m, typical_reach(m, s), *quiet != 0,
                   [=](double &d) { d = clamped_normal(m, s); return true; },
                   dmins, nrejects);
}

/* A fresh distance for every candidate, drawn within (lower, upper). */
void dminlul(const double *field, const int *npts, const double *mean,
             const double *sd, const double *lower, const double *upper,
             const int *quiet, double *xpts, double *ypts, double *dmins,
             int *nrejects)
{
    RandomState rng;
    const double m = *mean, s = *sd, lo = *lower, up = *upper;
    PlaneCandidates c{field_window(field), "dminlul", nullptr, xpts, ypts};
    dmin_truncated("dminlul", "dminlul", c, *npts, m, typical_reach(m, s), *quiet != 0,
                   [=](double &d) { return bounded_normal(m, s, lo, up, d); },
                   dmins, nrejects);
}

/* dminlul beside fixed points: a candidate must also lie more than dfix
 * from every fixed point.  nrejects[npts] counts, on top of what the
 * caller put there, the candidates the fixed points rejected. */
void dminlulfix2(const double *field, const int *npts, const double *mean,
                 const double *sd, const double *lower, const double *upper,
                 const int *quiet, double *xpts, double *ypts, double *dmins,
                 int *nrejects, const double *xfix, const double *yfix,
                 const int *nfix, const double *dfix)
{
    RandomState rng;
    const double m = *mean, s = *sd, lo = *lower, up = *upper;
    const int n = *npts;
    const Window win = field_window(field);
    const FixedPoints fixed(win, xfix, yfix, *nfix, *dfix, n > 0 ? &nrejects[n] : nullptr);
    PlaneCandidates c{win, "dminlul", &fixed, xpts, ypts};
    dmin_truncated("dminlulfix2", "dminlul", c, n, m, typical_reach(m, s), *quiet != 0,
                   [=](double &d) { return bounded_normal(m, s, lo, up, d); },
                   dmins, nrejects);
}

/* ---- Three-dimensional d_min simulator ----------------------------- */

/* dminlul in the box [0, width] x [0, height] x [0, depth]. */
void dminlul3d(const double *width, const double *height, const double *depth,
               const int *npts, const double *mean, const double *sd,
               const double *lower, const double *upper, const int *quiet,
               double *xpts, double *ypts, double *zpts, double *dmins,
               int *nrejects)
{
    RandomState rng;
    const double m = *mean, s = *sd, lo = *lower, up = *upper;
    BoxCandidates c{*width, *height, *depth, xpts, ypts, zpts};
    dmin_truncated("dminlul3d", "dminlul3d", c, *npts, m, typical_reach(m, s), *quiet != 0,
                   [=](double &d) { return bounded_normal(m, s, lo, up, d); },
                   dmins, nrejects);
}

/* ---- Acceptance-probability inhibition ----------------------------- */

namespace {

/* The points of dminacc, placed in turn, the queries in lanes V. */
struct Placements {
    template <class V, bool Q>
    static ROVIMAL_LANES bool run(const AcceptRun &run);
};

template <class V, bool Q>
ROVIMAL_LANES bool Placements::run(const AcceptRun &run)
{
    Buckets &buckets = run.buckets;
    const double w = run.w, h = run.h;
    const int n = run.n;
    double *const xpts = run.xpts, *const ypts = run.ypts;
    const Buckets::Within within = buckets.within(run.dmax);
    for (int i = 0; i < n; ++i) {
        /* the buckets answer for points 0..i-1 (a NaN first square cannot
         * arise where they are ready: the window is finite, and every
         * point and candidate lies in it) */
        const bool indexed = within.ok && buckets.serves(i);
        int rejects = 0;
        double x, y;
        for (;;) {
            x = uniform_in(0.0, w);
            y = uniform_in(0.0, h);
            const double r =
                i == 0 ? nearest_dist2d_n(xpts, ypts, 0, x, y)
                       : nearest_in<V, Q>(buckets, indexed, buckets.spot<Q>(x, y), within, [&] {
                             return std::sqrt(least_sq(0, i, PlaneSq{xpts, ypts, x, y}));
                         });
            if (run.table.accept(r))
                break;
            if (++rejects >= MAX_CANDIDATES)
                return false;
        }
        xpts[i] = x;
        ypts[i] = y;
        buckets.insert(i, x, y);
        run.nrejects[i] = rejects;
    }
    return true;
}

}  // namespace

/* Candidates uniform in [0, width] x [0, height], each accepted with the
 * probability the table gives at the distance to its nearest earlier
 * point. */
void dminacc(const double *width, const double *height, const int *npts,
             const double *acc, const double *dmax, const double *dstep,
             double *xpts, double *ypts, int *nrejects)
{
    RandomState rng;
    const double w = *width, h = *height, dm = *dmax, ds = *dstep;
    const int n = *npts;
    const AcceptTable table(acc, dm, ds);
    const double origin[2] = {0.0, 0.0}, side[2] = {w, h};
    const bool quarters = quarters_for(n, dm, w, h);
    Buckets buckets(origin, side, n, quarters ? dm : 0.0, BUCKET_PLACEMENT_CROSSOVER, quarters);
    if (!steps_in_lanes<Placements>(AcceptRun{buckets, table, w, h, dm, n, xpts, ypts, nrejects}))
        stop_at_limit("dminacc", MAX_CANDIDATES,
                      "candidates of one point were rejected by the acceptance test", xpts);
}
