/* rovimal.cpp: distances, nearest-neighbour search and the sequential
 * inhibition (d_min) simulators, which place points one after another. */
#include "rovimal.h"
#include "rules.h"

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
            if (d > nearest2d_n(xpts, ypts, i, x, y).dist) {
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
