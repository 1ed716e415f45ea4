/* rovimal: simulation of spatial point patterns, native library.
 *
 * The exported entry points, in one list.  Sixteen follow R's .C
 * convention (every argument a pointer to a caller-owned R vector,
 * results written back into those vectors); six take their scalars by
 * value for callers that link the library directly (nnd, nnd_n, nnd_3d,
 * nnd_n_3d, dist2d_tor, bdmin_check).
 *
 * The library keeps no state between calls.  What it allocates is a
 * call's own scratch (its neighbour index and the bounds of its product
 * tables), freed on every way out; where that memory cannot be had the
 * call scans instead, with the same results.  The caller sizes every
 * vector; nothing here checks a length.  Indices written into outputs
 * count from 0, and -1 means none.
 */
#ifndef ROVIMAL_H
#define ROVIMAL_H

/* Declares the C interface of the library: distance searches, sequential simulators, relocation
   simulators and pairwise interaction processes. The export mark pairs with the hidden visibility
   that rules.h sets for its own helpers, and C linkage keeps the names unmangled so that R can
   look them up. The sequential simulators fill the coordinate vectors in index order, testing
   point i against points 0..i-1. They return nothing, so a run stopped by a limit shows as xpts[0]
   = -1.0, which the caller must check before using the pattern. */
#define ROVIMAL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Distances and nearest-neighbour search */
ROVIMAL_EXPORT void nnd(const double *xpts, const double *ypts, int npts,
                        double x, double y, int skip,
                        int *nearest, double *dist);
ROVIMAL_EXPORT void nnd_n(const double *xpts, const double *ypts, int npts,
                          double x, double y, int *nearest, double *dist);
ROVIMAL_EXPORT void rovnndp(const double *xpts, const double *ypts,
                            const int *npts, const double *x, const double *y,
                            const int *skip, int *nearest, double *dist);
/* Internal to the R layer, beside the entry points: nnd() for nq queries
 * (qx, qy) in one call, query i skipping point skip[i] (-1: none), each
 * answered as nnd() answers it. */
ROVIMAL_EXPORT void rovnndp_batch(const double *xpts, const double *ypts,
                                  const int *npts, const double *qx,
                                  const double *qy, const int *nq,
                                  const int *skip, int *nearest, double *dist);
ROVIMAL_EXPORT void nnd_3d(const double *xpts, const double *ypts,
                           const double *zpts, int npts,
                           double x, double y, double z, int skip,
                           int *nearest, double *dist);
ROVIMAL_EXPORT void nnd_n_3d(const double *xpts, const double *ypts,
                             const double *zpts, int npts,
                             double x, double y, double z,
                             int *nearest, double *dist);
ROVIMAL_EXPORT double dist2d_tor(int torus, double x1, double y1,
                                 double x2, double y2,
                                 double width, double height);
ROVIMAL_EXPORT void dist2d_tor_R(const int *torus, const double *x1,
                                 const double *y1, const double *x2,
                                 const double *y2, const double *width,
                                 const double *height, double *dist);

/* Sequential inhibition (d_min) simulators */
ROVIMAL_EXPORT void dminsd(const double *width, const double *height,
                           const int *npts, const double *mean,
                           const double *sd, double *xpts, double *ypts,
                           double *dmins, int *nrejects);
/* dmins[i] is the distance drawn with the accepted candidate, so large draws, rejected more often,
   are under-represented. A draw clamped to 0 rejects nothing. quiet drops only the closing report,
   not the limit messages. */
ROVIMAL_EXPORT void dminl(const double *width, const double *height,
                          const int *npts, const double *mean,
                          const double *sd, const int *quiet,
                          double *xpts, double *ypts, double *dmins,
                          int *nrejects);
/* field holds xmin, xmax, ymin, ymax: 100, 500, 50, 250 is a window 400 by 200. A negative upper
   means no upper bound. */
ROVIMAL_EXPORT void dminlul(const double *field, const int *npts,
                            const double *mean, const double *sd,
                            const double *lower, const double *upper,
                            const int *quiet, double *xpts, double *ypts,
                            double *dmins, int *nrejects);
/* The reported density is the balls' volume over the box's: 0.125 / 0.75 is the 1/6 of PI d^3 / 6. */
ROVIMAL_EXPORT void dminlul3d(const double *width, const double *height,
                              const double *depth, const int *npts,
                              const double *mean, const double *sd,
                              const double *lower, const double *upper,
                              const int *quiet, double *xpts, double *ypts,
                              double *zpts, double *dmins, int *nrejects);
/* nrejects needs npts + 1 entries, the last set beforehand because it is added to. A candidate
   failing both tests counts only in nrejects[i], since the fixed points are tested second. */
ROVIMAL_EXPORT void dminlulfix2(const double *field, const int *npts,
                                const double *mean, const double *sd,
                                const double *lower, const double *upper,
                                const int *quiet, double *xpts, double *ypts,
                                double *dmins, int *nrejects,
                                const double *xfix, const double *yfix,
                                const int *nfix, const double *dfix);
/* acc is indexed by trunc(r) and the slope reads one entry further: dmax = 50.5 reaches acc[51],
   so 52 entries are needed. */
ROVIMAL_EXPORT void dminacc(const double *width, const double *height,
                            const int *npts, const double *acc,
                            const double *dmax, const double *dstep,
                            double *xpts, double *ypts, int *nrejects);

/* Birth-and-death relocation simulators */
ROVIMAL_EXPORT void dminlulbd(const double *field, const int *npts,
                              const double *mean, const double *sd,
                              const double *lower, const double *upper,
                              double *xpts, double *ypts, double *dmins);
ROVIMAL_EXPORT void dminacc_bd(const double *width, const double *height,
                               const int *npts, const double *acc,
                               const double *dmax, const double *dstep,
                               double *xpts, double *ypts, int *nrejects);
ROVIMAL_EXPORT void bdmin_bd(const double *field, const int *n1,
                             const int *n2, const double *params,
                             const int *nsweeps, const int *verbose,
                             double *xpts, double *ypts, int *rejects);
ROVIMAL_EXPORT void bdmin_check(const double *xpts, const double *ypts,
                                int n1, int n2, int cell,
                                double dsame, double d12,
                                int *constraint, int *id);

/* Pairwise interaction point processes */
ROVIMAL_EXPORT void h_amac(const double *dist, const double *delta,
                           const double *phi, const double *kappa,
                           double *hval);
ROVIMAL_EXPORT void hlookup(const double *hvals, const double *hdists,
                            const int *nh, const double *dist, double *hval);
ROVIMAL_EXPORT void pairwise_amac(const double *width, const double *height,
                                  const int *npts, const double *delta,
                                  const double *phi, const double *kappa,
                                  double *xpts, double *ypts);
ROVIMAL_EXPORT void pipp_lookup(const double *field, const int *npts,
                                const double *hvals, const double *hdists,
                                const int *nh, const int *nsweeps,
                                const int *verbose, const int *torus,
                                double *xpts, double *ypts, int *ok);
ROVIMAL_EXPORT void pipp2_lookup(const double *field, const int *n1,
                                 const int *n2,
                                 const double *h1vals, const double *h1dists,
                                 const int *nh1,
                                 const double *h2vals, const double *h2dists,
                                 const int *nh2,
                                 const double *h12vals, const double *h12dists,
                                 const int *nh12,
                                 const int *nsweeps, const int *verbose,
                                 const int *fix, const int *torus,
                                 double *xpts, double *ypts, int *ok);

#ifdef __cplusplus
}
#endif

#endif /* ROVIMAL_H */
