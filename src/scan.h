/* scan.h: the scans over the points of a pattern, screened in SIMD lanes.
 *
 * Below the neighbour index's crossovers (index.h), and wherever a query
 * must see most of the pattern, the simulators scan every point.  These
 * scans form squared distances a few at a time in lanes, with the same
 * IEEE arithmetic lane by lane as one at a time, only to pass over blocks
 * of points that cannot matter; every decision is still taken on the
 * scalar square, in index order.  The lanes are the compiler's vector
 * types, operated on element by element; on x86 the two-lane screen
 * compares with SSE2's own instructions, and where the CPU has AVX2
 * (checked at each scan) a second copy of the scan runs on four.
 * ROVIMAL_NARROW builds the two-lane copy alone; ROVIMAL_GENERIC builds
 * the generic lanes that other CPUs get, without either x86 path.
 *
 * The squared-distance functors (rules.h) give the scalar square, sq(k),
 * and the same arithmetic in lanes, sq.lanes(k, s), written once as a
 * template over the value type (invariant 7 of EXACTNESS.md).
 *
 * Included by rules.h, after the pragmas that keep its arithmetic free of
 * contraction. */
#ifndef ROVIMAL_SCAN_H
#define ROVIMAL_SCAN_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#if defined(__SSE2__) && !defined(ROVIMAL_GENERIC)
#define ROVIMAL_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ROVIMAL_NARROW) && !defined(ROVIMAL_GENERIC)
#include <immintrin.h>  /* for the four-lane copies, compiled for AVX2 */
#endif

#pragma GCC visibility push(hidden)

namespace rovimal {

typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ROVIMAL_NARROW) && !defined(ROVIMAL_GENERIC)
#define ROVIMAL_WIDE 1
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
#define ROVIMAL_WIDE_TARGET __attribute__((target("avx2")))
#endif

/* Lane code is inlined wherever it is called, so that it takes the
 * instruction set of its caller's screen. */
#define ROVIMAL_LANES inline __attribute__((always_inline))

/* v = T lanes of consecutive doubles from p, or the double at p.  Lane
 * values pass by reference, never by value, between the functions of a
 * screen, so that no call of a four-lane function meets the two-lane
 * calling convention. */
template <class T>
ROVIMAL_LANES void load(const double *p, T &v)
{
    std::memcpy(&v, p, sizeof v);
}

/* Points per block of the screen in lanes V: four vectors. */
template <class V>
constexpr int block_of()
{
    return 4 * static_cast<int>(sizeof(V) / sizeof(double));
}

/* The points of the block from k (four vectors V of them) whose squares
 * do not lie above t, a NaN among them, as bits: bit j for point k + j.
 * 0 when the whole block lies above t.  A lane's comparison gives all
 * bits set or none; the common case, a block wholly above t, is found by
 * and-ing the four comparisons, and only a block that is not has its
 * lanes sorted out. */
template <class V, class Sq>
ROVIMAL_LANES unsigned near_lanes(const Sq &sq, int k, double t)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    V a, b, c, e;  /* named, not an array, so that they stay in registers */
    sq.lanes(k, a);
    sq.lanes(k + W, b);
    sq.lanes(k + 2 * W, c);
    sq.lanes(k + 3 * W, e);
#ifdef ROVIMAL_SSE2
    /* the baseline's own comparisons and mask of sign bits: one test
     * for the four blocks, rather than a boolean for each lane */
    if constexpr (sizeof(V) == sizeof(__m128d)) {
        const __m128d v = _mm_set1_pd(t);
        const __m128d aa = _mm_cmpgt_pd(a, v), ab = _mm_cmpgt_pd(b, v),
                      ac = _mm_cmpgt_pd(c, v), ae = _mm_cmpgt_pd(e, v);
        if (_mm_movemask_pd(_mm_and_pd(_mm_and_pd(aa, ab), _mm_and_pd(ac, ae))) == 0x3)
            return 0;
        return ~(static_cast<unsigned>(_mm_movemask_pd(aa)) |
                 static_cast<unsigned>(_mm_movemask_pd(ab)) << 2 |
                 static_cast<unsigned>(_mm_movemask_pd(ac)) << 4 |
                 static_cast<unsigned>(_mm_movemask_pd(ae)) << 6) & 0xffU;
    } else
#endif
    {
        const auto aa = a > t, ab = b > t, ac = c > t, ae = e > t;
        const auto all = (aa & ab) & (ac & ae);
        unsigned long long lane[W];
        std::memcpy(lane, &all, sizeof all);
        unsigned long long every = ~0ULL;
        for (const unsigned long long bits : lane)
            every &= bits;
        if (every != 0)
            return 0;
        /* lane j of vector i weighted by bit i * W + j */
        std::remove_const_t<decltype(all)> weight;
        for (int j = 0; j < W; ++j)
            weight[j] = 1LL << j;
        const auto near = (~aa & weight) | (~ab & (weight << W)) |
                          (~ac & (weight << 2 * W)) | (~ae & (weight << 3 * W));
        std::memcpy(lane, &near, sizeof near);
        unsigned long long bits = 0;
        for (const unsigned long long lane_bits : lane)
            bits |= lane_bits;
        return static_cast<unsigned>(bits);
    }
}

/* The screen of scan_near over points k..to-1 (k >= from) in blocks of
 * lanes V.  Passes over whole blocks whose squares all lie above t and
 * returns the start of the first block that has one at or below t (or a
 * NaN), with near_lanes() of it in `near`.  Fewer than a block before
 * `to` are screened as the last whole block from `from` on, which then
 * reaches back before k; `to` when they too lie above t.  Where
 * [from, to) holds less than a block, returns k. */
template <class V, class Sq>
ROVIMAL_LANES int screen_in(int from, int k, int to, double t, const Sq &sq,
                            unsigned &near)
{
    constexpr int B = block_of<V>();
    for (; k + B <= to; k += B) {
        const unsigned bits = near_lanes<V>(sq, k, t);
        if (bits != 0) {
            near = bits;
            return k;
        }
    }
    if (k < to && to - from >= B) {
        near = near_lanes<V>(sq, to - B, t);
        return near != 0 ? to - B : to;
    }
    return k;
}

/* Scans of fewer points than this visit them one by one (a block of
 * four-lane vectors). */
constexpr int SCALAR_MOST = 16;

/* Whether this CPU runs the four-lane copies. */
inline bool wide_lanes()
{
#ifdef ROVIMAL_WIDE
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

/* scan_near in lanes V. */
template <class V, class Sq, class Stop>
ROVIMAL_LANES int scan_in(int from, int to, double t, const Sq &sq, Stop &stop)
{
    constexpr int block = block_of<V>();
    for (int k = from; k < to;) {
        unsigned near = 0;
        const int b = screen_in<V>(from, k, to, t, sq, near);
        if (b <= to - block) {  /* a block near enough to visit */
            if (k > b)  /* the last block, reaching back */
                near &= ~0U << (k - b);
            for (; near != 0; near &= near - 1) {
                const int j = b + __builtin_ctz(near);
                if (stop(j, sq(j)))
                    return j;
            }
            k = b + block;
        } else {  /* `to`, or a rest of less than a block */
            for (k = b; k < to; ++k)
                if (stop(k, sq(k)))
                    return k;
        }
    }
    return -1;
}

#ifdef ROVIMAL_WIDE
/* The four-lane copy: the whole scan, visits included, so that a near
 * block costs no call. */
template <class Sq, class Stop>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) int
scan_wide(int from, int to, double t, Sq sq, Stop stop)
{
    return scan_in<Quad>(from, to, t, sq, stop);
}
#endif

/* First k in [from, to) with stop(k, sq(k)), or -1.  Points are visited
 * in index order, each once, except those the screen passes over:
 * points whose squares lie above t, for which stop must be false.
 * sq(k) is the scalar square of point k and sq.lanes(k, s) sets s to the
 * squares of points k, k+1, ... in lanes by the same arithmetic, so the
 * screen sees exactly the values a visit would. */
template <class Sq, class Stop>
inline int scan_lanes(int from, int to, double t, const Sq &sq, Stop stop)
{
#ifdef ROVIMAL_WIDE
    if (wide_lanes())
        return scan_wide(from, to, t, sq, stop);
#endif
    return scan_in<Pair>(from, to, t, sq, stop);
}

template <class Sq, class Stop>
inline int scan_near(int from, int to, double t, const Sq &sq, Stop stop)
{
    /* fewer points than a block of the widest lanes: the visits one by
     * one that scan_in makes of them too, here in the caller, without
     * the call and the choice of lanes, which cost more than the visits */
    if (to - from < SCALAR_MOST) {
        for (int k = from; k < to; ++k)
            if (stop(k, sq(k)))
                return k;
        return -1;
    }
    return scan_lanes(from, to, t, sq, stop);
}

/* The greatest double below b.  For a positive finite b the next bit
 * pattern down, which saves a library call per scan; the rest as
 * nextafter gives it. */
inline double double_below(double b)
{
    if (!(b > 0.0 && b < HUGE_VAL))
        return std::nextafter(b, -HUGE_VAL);
    std::uint64_t bits;
    std::memcpy(&bits, &b, sizeof bits);
    --bits;
    std::memcpy(&b, &bits, sizeof b);
    return b;
}

/* First k in [from, to) with hit(sq(k)), or -1, where every hit has
 * sq(k) < bound.  NaN squares never pass `<`. */
template <class Sq, class Hit>
inline int first_hit(int from, int to, double bound, const Sq &sq, Hit hit)
{
    /* s >= bound exactly when s lies above the double just below bound */
    return scan_near(from, to, double_below(bound), sq,
                     [&hit](int, double s) { return hit(s); });
}

/* Least of the squares sq(k), k in [from, to), in lanes V (two vectors
 * of them at a time, so that the comparisons of one do not wait for the
 * other's), without regard to a NaN first square; +inf for none.  A NaN
 * square never replaces a lesser one. */
template <class V, class Sq>
ROVIMAL_LANES double least_in(int from, int to, const Sq &sq)
{
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    V least0 = V{} + HUGE_VAL, least1 = least0;
    int k = from;
    for (; k + 2 * W <= to; k += 2 * W) {
        V s0, s1;
        sq.lanes(k, s0);
        sq.lanes(k + W, s1);
        least0 = s0 < least0 ? s0 : least0;
        least1 = s1 < least1 ? s1 : least1;
    }
    least0 = least1 < least0 ? least1 : least0;
    double m = HUGE_VAL;
    for (int j = 0; j < W; ++j)
        m = least0[j] < m ? least0[j] : m;
    for (; k < to; ++k) {
        const double s = sq(k);
        m = s < m ? s : m;
    }
    return m;
}

#ifdef ROVIMAL_WIDE
template <class Sq>
ROVIMAL_WIDE_TARGET __attribute__((noinline)) double least_wide(int from, int to,
                                                                 Sq sq)
{
    return least_in<Quad>(from, to, sq);
}
#endif

/* Least of the squares sq(k), k in [from, to), as the nearest-neighbour
 * rule finds it (a NaN first square stays the minimum); +inf for none.
 * The minimum of doubles does not depend on the order it is taken in. */
template <class Sq>
inline double least_lanes(int from, int to, const Sq &sq)
{
#ifdef ROVIMAL_WIDE
    if (wide_lanes())
        return least_wide(from, to, sq);
#endif
    return least_in<Pair>(from, to, sq);
}

template <class Sq>
inline double least_sq(int from, int to, const Sq &sq)
{
    /* few points: one by one in the caller, as least_in's own loop over
     * the rest takes them, without the call and the choice of lanes */
    if (to - from < SCALAR_MOST) {
        double m = HUGE_VAL;
        for (int k = from; k < to; ++k) {
            const double s = sq(k);
            if (k == from && std::isnan(s))
                return s;
            m = s < m ? s : m;
        }
        return m;
    }
    if (std::isnan(sq(from)))
        return sq(from);
    return least_lanes(from, to, sq);
}

/* v = |v| lane by lane, as fabs gives it: the sign bit cleared. */
template <class V>
ROVIMAL_LANES void magnitude(V &v)
{
    using Bits = decltype(v < v);
    v = reinterpret_cast<V>(reinterpret_cast<Bits>(v) & ~(Bits{} + LLONG_MIN));
}

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_SCAN_H */
