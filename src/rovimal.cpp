/* rovimal.cpp: distances, nearest-neighbour search and the sequential
 * inhibition (d_min) simulators, which place points one after another. */
#include "rovimal.h"
#include "rules.h"

#include <climits>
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

/* Fixed points a candidate must keep more than dfix away from; every
 * candidate they reject adds one to *rejected. */
struct FixedPoints {
    const double *x, *y;
    int n;
    double dfix;
    int *rejected;
};

/* The truncated d_min loop in the plane, shared by dminl, dminlul and
 * dminlulfix2.  Every candidate draws its own distance (draw(d) returns
 * false when a bounded draw hits its retry limit) and a uniform position;
 * it is rejected when an earlier point lies closer than d, and then, if
 * there are fixed points, when one lies within dfix.  `name` is the
 * simulator's own name, `text` the one its report and cap message use. */
template <class Draw>
void dmin_plane(const char *name, const char *text, Window win, int n,
                double mean, bool quiet, Draw draw, const FixedPoints *fixed,
                double *xpts, double *ypts, double *dmins, int *nrejects)
{
    int total = 0;
    for (int i = 0; i < n; ++i) {
        int rejects = 0;
        long fixed_rejects = 0;
        for (;;) {
            double d;
            if (!draw(d)) {
                limit_message(name, MAX_DRAW_PASSES, BOUNDS_CAUSE);
                xpts[0] = -1.0;
                return;
            }
            const double x = uniform_in(win.x0, win.w);
            const double y = uniform_in(win.y0, win.h);
            if (rejects2d(xpts, ypts, i, x, y, d)) {
                ++rejects;
                if (++total > MAX_TOTAL_REJECTS) { cap_message(text, __LINE__);
                    xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            if (fixed &&
                !(nearest_dist2d_n(fixed->x, fixed->y, fixed->n, x, y) > fixed->dfix)) {
                if (*fixed->rejected < INT_MAX)  /* held there, not wrapped */
                    ++*fixed->rejected;
                if (++fixed_rejects >= MAX_CANDIDATES) {
                    limit_message(name, MAX_CANDIDATES,
                                  "candidates of one point were rejected by the fixed points");
                    xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            dmins[i] = d;
            xpts[i] = x;
            ypts[i] = y;
            nrejects[i] = rejects;
            break;
        }
    }
    if (!quiet)
        dmin_report(text, total, packing_density(n, mean, win.w, win.h));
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

/* Each point draws one inhibition distance, kept for all its candidates;
 * candidates are uniform in [0, width] x [0, height] until one lies at
 * least that far from every earlier point. */
void dminsd(const double *width, const double *height, const int *npts,
            const double *mean, const double *sd, double *xpts, double *ypts,
            double *dmins, int *nrejects)
{
    RandomState rng;
    const double w = *width, h = *height, m = *mean, s = *sd;
    const int n = *npts;
    int total = 0;

    for (int i = 0; i < n; ++i) {
        const double d = norm_rand() * s + m;
        dmins[i] = d;
        int rejects = 0;
        for (;;) {
            const double x = uniform_in(0.0, w);
            const double y = uniform_in(0.0, h);
            if (rejects2d(xpts, ypts, i, x, y, d)) {
                ++rejects;
                if (++total > MAX_TOTAL_REJECTS) { cap_message("dminsd", __LINE__);
                    xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            nrejects[i] = rejects;
            xpts[i] = x;
            ypts[i] = y;
            break;
        }
    }
    dmin_report("dminsd", total, packing_density(n, m, w, h));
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
    dmin_plane("dminl", "dminl", Window{0.0, *width, 0.0, *height}, *npts, m,
               *quiet != 0,
               [=](double &d) { d = clamped_normal(m, s); return true; },
               nullptr, xpts, ypts, dmins, nrejects);
}

/* A fresh distance for every candidate, drawn within (lower, upper). */
void dminlul(const double *field, const int *npts, const double *mean,
             const double *sd, const double *lower, const double *upper,
             const int *quiet, double *xpts, double *ypts, double *dmins,
             int *nrejects)
{
    RandomState rng;
    const double m = *mean, s = *sd, lo = *lower, up = *upper;
    dmin_plane("dminlul", "dminlul", field_window(field), *npts, m, *quiet != 0,
               [=](double &d) { return bounded_normal(m, s, lo, up, d); },
               nullptr, xpts, ypts, dmins, nrejects);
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
    const FixedPoints fixed{xfix, yfix, *nfix, *dfix, n > 0 ? &nrejects[n] : nullptr};
    dmin_plane("dminlulfix2", "dminlul", field_window(field), n, m, *quiet != 0,
               [=](double &d) { return bounded_normal(m, s, lo, up, d); },
               &fixed, xpts, ypts, dmins, nrejects);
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
    const double w = *width, h = *height, dp = *depth;
    const double m = *mean, s = *sd, lo = *lower, up = *upper;
    const int n = *npts;
    int total = 0;

    for (int i = 0; i < n; ++i) {
        int rejects = 0;
        for (;;) {
            double d;
            if (!bounded_normal(m, s, lo, up, d)) {
                limit_message("dminlul3d", MAX_DRAW_PASSES, BOUNDS_CAUSE);
                xpts[0] = -1.0;
                return;
            }
            const double x = uniform_in(0.0, w);
            const double y = uniform_in(0.0, h);
            const double z = uniform_in(0.0, dp);
            if (rejects3d(xpts, ypts, zpts, i, x, y, z, d)) {
                ++rejects;
                if (++total > MAX_TOTAL_REJECTS) {
                    std::puts("dminlul error: num_rejects is too high");
                    std::fflush(stdout);
                    xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            dmins[i] = d;
            xpts[i] = x;
            ypts[i] = y;
            zpts[i] = z;
            nrejects[i] = rejects;
            break;
        }
    }
    if (!*quiet)
        dmin_report("dminlul3d", total,
                    n * PI * 0.125 * (m * m * m) / (0.75 * dp * w * h));
}

/* ---- Acceptance-probability inhibition ----------------------------- */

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

    for (int i = 0; i < n; ++i) {
        int rejects = 0;
        for (;;) {
            const double x = uniform_in(0.0, w);
            const double y = uniform_in(0.0, h);
            if (!accept_by_table(nearest_dist2d_n(xpts, ypts, i, x, y), acc, dm, ds)) {
                if (++rejects >= MAX_CANDIDATES) {
                    limit_message("dminacc", MAX_CANDIDATES,
                                  "candidates of one point were rejected by the acceptance test");
                    xpts[0] = -1.0;
                    return;
                }
                continue;
            }
            xpts[i] = x;
            ypts[i] = y;
            nrejects[i] = rejects;
            break;
        }
    }
}
