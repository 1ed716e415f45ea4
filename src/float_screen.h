/* float_screen.h: float copies of the coordinates, whose squares stand
 * for the double squares within bounds that allow for every rounding
 * (the one screen of the sequential and of the product queries), and
 * the float lanes they are screened in. */
#ifndef ROVIMAL_FLOAT_SCREEN_H
#define ROVIMAL_FLOAT_SCREEN_H

#include "rules.h"

#include <cfloat>
#include <cmath>

#pragma GCC visibility push(hidden)

namespace rovimal {

/* The float lanes of the screen: four, and eight on AVX2. */
typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));

/* The one float screen of the index, that of the sequential queries
 * (Bins) and of the products' (Slots): copies of the coordinates as
 * floats, from the field's origin, whose squares sf stand for the double
 * squares s the rules form within bounds that allow for every rounding.
 * Two bounds on the root of s are the whole rule, and every other is
 * taken from them: above_root(g), which sf exceeds only where
 * sqrt(s) > g (1 + 2^-50), and below_root(g), which sf falls short of
 * only where sqrt(s) < g (1 - 2^-50), both a few multiplications, so
 * that a query may take them for every distance it draws.  The 2^-50
 * of g lets a caller hand in a computed root, or the d_min test's own
 * distance, whose hits have sqrt(s) < d.  Kept only for fields whose
 * sides lie within 2^-40 .. 2^40 and whose origin lies within 2^24 of
 * them from 0, for a candidate inside the field and the points it
 * screens inside it too.  Why the bounds hold is invariant 9 of
 * EXACTNESS.md, written once for both storages. */
class FloatScreen {
public:
    bool on = false;
    /* a = 5 2^-22 L, L the field's largest side: the float vector of
     * differences lies within a of the double one */
    double a = 0.0;

    FloatScreen() = default;
    /* The screen of the box origin[k] .. origin[k] + side[k], k < dims
     * (2 or 3). */
    FloatScreen(const double *origin, const double *side, int dims)
    {
        double big = 0.0, far = 0.0;
        for (int k = 0; k < dims; ++k) {
            big = side[k] > big ? side[k] : big;
            far = std::fabs(origin[k]) > far ? std::fabs(origin[k]) : far;
        }
        on = big >= 0x1p-40 && big <= 0x1p40 && far <= 0x1p24 * big;
        a = 5.0 * 0x1p-22 * big;
    }

    /* sf > above_root(g) only where sqrt(s) > g (1 + 2^-50); +inf where
     * the bound passes the floats (g +inf or NaN among them). */
    float above_root(double g) const
    {
        const double h = g * (1 + 0x1p-48) + a;
        const double f = h * h * (1 + 0x1p-20) + 0x1p-140;
        return f <= FLT_MAX ? static_cast<float>(f) : HUGE_VALF;
    }
    /* sf < below_root(g) only where sqrt(s) < g (1 - 2^-50); 0 where
     * no float square is that sure. */
    float below_root(double g) const
    {
        const double h = g * (1 - 0x1p-48) - a;
        const double f = h > 0.0 ? h * h * (1 - 0x1p-20) - 0x1p-140 : 0.0;
        return f > 0.0 && f < FLT_MAX ? static_cast<float>(f) : 0.0f;
    }

    /* The same for a bound t on squares: sf > above(t) only where s > t,
     * sf < below(t) only where s < t (the root's rounding within the
     * 2^-50). */
    float above(double t) const { return above_root(std::sqrt(t)); }
    float below(double t) const { return below_root(std::sqrt(t)); }

    /* The least and the most s where the float square is sf, from the
     * same bounds read the other way. */
    double least(double sf) const
    {
        const double f = sf - 0x1p-146;
        const double g = std::sqrt(f > 0.0 ? f * (1 - 0x1p-21) : 0.0) * (1 - 0x1p-50) - a;
        const double s = g > 0.0 ? g * g * (1 - 0x1p-40) - 0x1p-1000 : 0.0;
        return s > 0.0 ? s : 0.0;
    }
    double most(double sf) const
    {
        const double g = std::sqrt((sf + 0x1p-146) * (1 + 0x1p-21)) + a;
        return g * g * (1 + 0x1p-40) + 0x1p-1000;
    }
};

/* The float squares of a candidate at (x, y), as floats from the field's
 * origin, to the slots' float copies, on the plane or on a torus of
 * sides w, h: in lanes V of floats.  The copies' x are never negative,
 * their sign bit marking the point's kind (Slots::mark_below), taken off
 * here. */
struct FloatSq {
    bool torus;
    float x, y, w, h;
    const float *xs, *ys;

    template <class V>
    ROVIMAL_LANES void lanes(int j, V &s) const
    {
        using Bits = decltype(s < s);
        V dx, dy;
        std::memcpy(&dx, xs + j, sizeof dx);
        std::memcpy(&dy, ys + j, sizeof dy);
        dx = reinterpret_cast<V>(reinterpret_cast<Bits>(dx) & ~(Bits{} + INT_MIN));
        dx = x - dx;
        dy = y - dy;
        if (torus) {
            dx = reinterpret_cast<V>(reinterpret_cast<Bits>(dx) & ~(Bits{} + INT_MIN));
            dy = reinterpret_cast<V>(reinterpret_cast<Bits>(dy) & ~(Bits{} + INT_MIN));
            const V wx = w - dx, wy = h - dy;
            dx = wx < dx ? wx : dx;
            dy = wy < dy ? wy : dy;
        }
        s = dx * dx + dy * dy;
    }
};

/* How a float square sf picks its entry in a table of bounds: its bin
 * is the whole part of the float product sf * scale, capped at `last`,
 * and `part` is added for the slots whose keys lie below `split` (keys
 * are read only where split > 0, and not at all where `signs`: the
 * slots' float x then carry that mark in their sign bits). */
struct FloatBinning {
    float scale;
    int last;
    int split, part;
    bool signs;
};

}  // namespace rovimal

#pragma GCC visibility pop

#endif /* ROVIMAL_FLOAT_SCREEN_H */
