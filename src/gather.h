/* gather.h: the gathering of a Slots query in lanes, the slots of a run
 * of cells within reach packed without a branch per slot, and their
 * ranks by index. */
#ifndef ROVIMAL_GATHER_H
#define ROVIMAL_GATHER_H

#include "rules.h"
#include "float_screen.h"

#include <cstring>

#pragma GCC visibility push(hidden)

namespace rovimal {

/* The table entries (FloatBinning) of the slots of the stretches
 * [runs[r][0], runs[r][1]) whose float squares are not above t, read as
 * gather_floats_in reads them, into qb; their number.  qb needs room for
 * the slots kept and 7 more. */
template <class V, class I>
ROVIMAL_LANES int gather_bins_in(const int (*runs)[2], int nruns, float t, const FloatSq &sq,
                                 const FloatBinning &fb, const int *ks, int *qb)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
    const float last = static_cast<float>(fb.last);
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += W) {
            V s;
            sq.lanes(j, s);
            V bin = s * fb.scale;
            bin = bin < last ? bin : last;
            I b = __builtin_convertvector(bin, I);
            if (fb.signs) {
                I k;
                std::memcpy(&k, sq.xs + j, sizeof k);
                b += (k < 0) & fb.part;
            } else if (fb.split > 0) {
                I k;
                std::memcpy(&k, ks + j, sizeof k);
                b += (k < fb.split) & fb.part;
            }
            const auto beyond = s > t;
            int lane[W];
            std::memcpy(lane, &beyond, sizeof lane);
            for (int l = 0; l < W; ++l) {
                qb[m] = b[l];
                m += lane[l] == 0 && j + l < end;
            }
        }
    }
    return m;
}

/* The slots of the stretches [runs[r][0], runs[r][1]) whose float
 * squares are not above t, read in whole vectors of floats V as
 * gather_in reads doubles: their slots in qj, their squares in qs, their
 * number returned; or -1 as soon as a slot's float square lies below
 * `near`.  Each of qj and qs needs room for the slots kept and 7 more. */
template <class V>
ROVIMAL_LANES int gather_floats_in(const int (*runs)[2], int nruns, float near, float t,
                                   const FloatSq &sq, int *qj, float *qs)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(float));
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += W) {
            V s;
            sq.lanes(j, s);
            const auto beyond = s > t;
            const auto sure = s < near;
            int lane[W], hit[W];
            std::memcpy(lane, &beyond, sizeof lane);
            std::memcpy(hit, &sure, sizeof hit);
            for (int l = 0; l < W; ++l)
                if (hit[l] != 0 && j + l < end)
                    return -1;
            for (int l = 0; l < W; ++l) {
                qj[m] = j + l;
                qs[m] = s[l];
                m += lane[l] == 0 && j + l < end;
            }
        }
    }
    return m;
}


/* The gathering of a Slots query in lanes V: the slots of the stretches
 * [runs[r][0], runs[r][1]), read in whole vectors (the last of a stretch
 * reaching past its end, into slots that are not its own and are left
 * out), screened as scan_near's screen does (a NaN square kept), their
 * points' indices and squares written to qk and qs without a branch per
 * slot; their number.  The squares are those sq(slot) gives, the lanes
 * forming them as it does.  Each of qk and qs needs room for the points
 * kept and 3 more. */
template <class V, class Sq>
ROVIMAL_LANES int gather_in(const int (*runs)[2], int nruns, double t, const Sq &sq,
                            const int *ks, int *qk, double *qs)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += W) {
            V s;
            sq.lanes(j, s);
            const auto beyond = s > t;
            long long lane[W];
            std::memcpy(lane, &beyond, sizeof lane);
            for (int l = 0; l < W; ++l) {
                qk[m] = ks[j + l];
                qs[m] = s[l];
                m += lane[l] == 0 && j + l < end;
            }
        }
    }
    return m;
}

/* rank[i] = the number of keys qk[j], j < m, below qk[i], for the m
 * distinct keys of qk, in int lanes I; qk is read in whole vectors.  The
 * ranks put a product's factors in index order (invariant 14). */
template <class I>
ROVIMAL_LANES void rank_in(const int *qk, int m, int *rank)
{
    constexpr int W = static_cast<int>(sizeof(I) / sizeof(int));
    for (int b = 0; b < m; b += W) {
        I v, r = {};
        std::memcpy(&v, qk + b, sizeof v);
        for (int j = 0; j < m; ++j)
            r -= (I{} + qk[j]) < v;
        std::memcpy(rank + b, &r, sizeof r);
    }
}

typedef int Ints4 __attribute__((vector_size(4 * sizeof(int))));

#ifdef ROVIMAL_WIDE
typedef int Ints8 __attribute__((vector_size(8 * sizeof(int))));

/* For each set of four lanes as bits, the set lanes first, in order. */
alignas(16) constexpr int COMPRESS4[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
    {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0}, {0, 1, 2, 0},
    {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
    {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

/* The same for doubles seen as pairs of floats: each lane as its two
 * halves. */
alignas(32) constexpr int COMPRESS8[16][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1},
    {2, 3, 0, 1, 0, 1, 0, 1}, {0, 1, 2, 3, 0, 1, 0, 1},
    {4, 5, 0, 1, 0, 1, 0, 1}, {0, 1, 4, 5, 0, 1, 0, 1},
    {2, 3, 4, 5, 0, 1, 0, 1}, {0, 1, 2, 3, 4, 5, 0, 1},
    {6, 7, 0, 1, 0, 1, 0, 1}, {0, 1, 6, 7, 0, 1, 0, 1},
    {2, 3, 6, 7, 0, 1, 0, 1}, {0, 1, 2, 3, 6, 7, 0, 1},
    {4, 5, 6, 7, 0, 1, 0, 1}, {0, 1, 4, 5, 6, 7, 0, 1},
    {2, 3, 4, 5, 6, 7, 0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}};

/* gather_in in four lanes, the points kept in a block of them moved to
 * the front of the block by one shuffle and written at once. */
template <class Sq>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) int
gather_wide(const int (*runs)[2], int nruns, double t, Sq sq, const int *ks, int *qk,
            double *qs)
{
    const __m256d tt = _mm256_set1_pd(t);
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += 4) {
            Quad s;
            sq.lanes(j, s);
            /* not above t (NaN included), and the stretch's own */
            const int own = end - j >= 4 ? 0xf : (1 << (end - j)) - 1;
            const int kept =
                ~_mm256_movemask_pd(_mm256_cmp_pd(s, tt, _CMP_GT_OQ)) & own;
            const __m128i sel =
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[kept]));
            const __m128i k4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ks + j));
            const __m128i packed = _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(k4), sel));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(qk + m), packed);
            const __m256i halves =
                _mm256_load_si256(reinterpret_cast<const __m256i *>(COMPRESS8[kept]));
            _mm256_storeu_pd(qs + m, _mm256_castps_pd(_mm256_permutevar8x32_ps(
                                         _mm256_castpd_ps(s), halves)));
            m += __builtin_popcount(static_cast<unsigned>(kept));
        }
    }
    return m;
}

/* gather_floats_in in eight lanes, each half's kept slots moved to its
 * front by one shuffle and written at once; with KINDS, the slots marked
 * in their sign bits (Slots::mark_below) take bounds of their own, near[1]
 * and t[1], and the others near[0] and t[0]. */
template <bool KINDS>
ROVIMAL_WIDE_TARGET __attribute__((always_inline)) inline int
gather_near_wide(const int (*runs)[2], int nruns, const float *near, const float *t, FloatSq sq,
                 int *qj, float *qs)
{
    typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
    const __m256 tt0 = _mm256_set1_ps(t[0]), nn0 = _mm256_set1_ps(near[0]);
    const __m256 tt1 = KINDS ? _mm256_set1_ps(t[1]) : tt0;
    const __m256 nn1 = KINDS ? _mm256_set1_ps(near[1]) : nn0;
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += 8) {
            Floats8 v;
            sq.lanes(j, v);
            const __m256 s = v;
            __m256 tt = tt0, nn = nn0;
            if (KINDS) {
                const __m256 x = _mm256_loadu_ps(sq.xs + j);
                tt = _mm256_blendv_ps(tt0, tt1, x);
                nn = _mm256_blendv_ps(nn0, nn1, x);
            }
            const int own = end - j >= 8 ? 0xff : (1 << (end - j)) - 1;
            if (_mm256_movemask_ps(_mm256_cmp_ps(s, nn, _CMP_LT_OQ)) & own)
                return -1;
            const int kept = ~_mm256_movemask_ps(_mm256_cmp_ps(s, tt, _CMP_GT_OQ)) & own;
            /* the hard core's query keeps a slot rarely: most vectors
             * write nothing */
            if (kept == 0)
                continue;
            const int lo = kept & 0xf, hi = kept >> 4;
            const __m128i sel_lo =
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[lo]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(qj + m),
                             _mm_add_epi32(_mm_set1_epi32(j), sel_lo));
            _mm_storeu_ps(qs + m, _mm_permutevar_ps(_mm256_castps256_ps128(s), sel_lo));
            m += __builtin_popcount(static_cast<unsigned>(lo));
            const __m128i sel_hi =
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[hi]));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(qj + m),
                             _mm_add_epi32(_mm_set1_epi32(j + 4), sel_hi));
            _mm_storeu_ps(qs + m, _mm_permutevar_ps(_mm256_extractf128_ps(s, 1), sel_hi));
            m += __builtin_popcount(static_cast<unsigned>(hi));
        }
    }
    return m;
}

/* gather_near_wide for one kind of slot and for two */
ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline int
gather_floats_wide(const int (*runs)[2], int nruns, float near, float t, FloatSq sq, int *qj,
                   float *qs)
{
    return gather_near_wide<false>(runs, nruns, &near, &t, sq, qj, qs);
}


ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline int
gather_kinds_wide(const int (*runs)[2], int nruns, const float *near, const float *t, FloatSq sq,
                  int *qj, float *qs)
{
    return gather_near_wide<true>(runs, nruns, near, t, sq, qj, qs);
}

/* gather_bins_in in eight lanes, each half's kept entries moved to its
 * front by one shuffle and written at once. */
ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline int
gather_bins_wide(const int (*runs)[2], int nruns, float t, FloatSq sq, FloatBinning fb,
                 const int *ks, int *qb)
{
    typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));
    const __m256 tt = _mm256_set1_ps(t), scale = _mm256_set1_ps(fb.scale),
                 last = _mm256_set1_ps(static_cast<float>(fb.last));
    const __m256i split = _mm256_set1_epi32(fb.split), part = _mm256_set1_epi32(fb.part);
    int m = 0;
    for (int r = 0; r < nruns; ++r) {
        const int end = runs[r][1];
        for (int j = runs[r][0]; j < end; j += 8) {
            Floats8 v;
            sq.lanes(j, v);
            const __m256 s = v;
            __m256i b = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(s, scale), last));
            if (fb.signs) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sq.xs + j));
                b = _mm256_add_epi32(b, _mm256_and_si256(_mm256_srai_epi32(x, 31), part));
            } else if (fb.split > 0) {
                const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ks + j));
                b = _mm256_add_epi32(b, _mm256_and_si256(_mm256_cmpgt_epi32(split, k), part));
            }
            const int own = end - j >= 8 ? 0xff : (1 << (end - j)) - 1;
            const int kept = ~_mm256_movemask_ps(_mm256_cmp_ps(s, tt, _CMP_GT_OQ)) & own;
            const int lo = kept & 0xf, hi = kept >> 4;
            const __m128 sel_lo = _mm_castsi128_ps(
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[lo])));
            const __m128 bs = _mm_castsi128_ps(_mm256_castsi256_si128(b));
            _mm_storeu_ps(reinterpret_cast<float *>(qb + m),
                          _mm_permutevar_ps(bs, _mm_castps_si128(sel_lo)));
            m += __builtin_popcount(static_cast<unsigned>(lo));
            const __m128 sel_hi = _mm_castsi128_ps(
                _mm_load_si128(reinterpret_cast<const __m128i *>(COMPRESS4[hi])));
            const __m128 bh = _mm_castsi128_ps(_mm256_extracti128_si256(b, 1));
            _mm_storeu_ps(reinterpret_cast<float *>(qb + m),
                          _mm_permutevar_ps(bh, _mm_castps_si128(sel_hi)));
            m += __builtin_popcount(static_cast<unsigned>(hi));
        }
    }
    return m;
}

ROVIMAL_WIDE_TARGET __attribute__((noinline)) inline void
rank_wide(const int *qk, int m, int *rank)
{
    rank_in<Ints8>(qk, m, rank);
}
#endif

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_GATHER_H */
