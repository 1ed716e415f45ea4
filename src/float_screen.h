/* float_screen.h: float copies of the coordinates, whose squares stand
 * for the double squares within bounds that allow for every rounding,
 * and the float lanes they are screened in. */
#ifndef ROVIMAL_FLOAT_SCREEN_H
#define ROVIMAL_FLOAT_SCREEN_H

#include "rules.h"

#include <cfloat>
#include <cmath>

#pragma GCC visibility push(hidden)

namespace rovimal {

/* The float lanes of the bins' screen: four, and eight on AVX2. */
typedef float Floats4 __attribute__((vector_size(4 * sizeof(float))));
typedef float Floats8 __attribute__((vector_size(8 * sizeof(float))));

/* The float screen of Slots: copies of the coordinates as floats, from
 * the field's origin, whose squares stand for the double squares of the
 * products' rules within bounds that allow for every rounding.  Let L be
 * the field's largest side and delta = 2^-22 L.  For a field whose
 * origin lies within 2^24 L of 0, a coordinate inside it is kept as
 * float(fl(v - origin)), within 2^-52 L + 2^-24 L < delta of v - origin,
 * and so is the candidate's, also inside.  Along an axis the float
 * difference is then within 2 delta of the true one and its rounding
 * adds at most 2^-24 (L + 2 delta); on a torus the wrapped difference,
 * the side (as a float, within 2^-24 L) less that, rounded once more,
 * and the lesser of the two, stay within 2.8 delta of the true wrapped
 * difference.  The double difference the rule takes is within 2^-50 L of
 * the true one.  So the vector of float differences lies within
 * sqrt(2) 3 delta < A = 5 delta of the double one, and their lengths
 * differ by at most A.  The float square sf, three roundings, lies
 * within a factor 1 +- 2^-22 of its length squared, up to 2^-146 where
 * it falls below the normal floats; the double square s within
 * 1 +- 2^-51 of its own, up to 2^-1000.  least() and most() bound s from
 * sf that way, above() is a float that sf does not exceed where s <= t,
 * below() one under which sf lies only where s < t; each takes margins of
 * 2^-40 (or more) for the roundings of its own arithmetic, and 2^-20 and
 * 2^-140 for the float's.  The screen is kept only for fields whose
 * sides lie within 2^-40 .. 2^40, where no float square overflows and
 * delta is a normal float.  Invariant 9 of EXACTNESS.md. */
/* The largest of the field's dims sides, and whether the field keeps
 * float copies of its coordinates: sides within 2^-40 .. 2^40 and an
 * origin within 2^24 of them from 0, where the float screens' bounds
 * hold (invariant 9).  The one guard of the bins' screen and of this. */
inline bool keeps_floats(const double *origin, const double *side, int dims, double &big)
{
    double far = 0.0;
    big = 0.0;
    for (int d = 0; d < dims; ++d) {
        big = side[d] > big ? side[d] : big;
        far = std::fabs(origin[d]) > far ? std::fabs(origin[d]) : far;
    }
    return big >= 0x1p-40 && big <= 0x1p40 && far <= 0x1p24 * big;
}

struct FloatScreen {
    bool on = false;
    double a = 0.0;

    FloatScreen() = default;
    FloatScreen(const double *origin, const double *side)
    {
        double big;
        on = keeps_floats(origin, side, 2, big);
        a = 5.0 * 0x1p-22 * big;
    }

    /* The least and the most s where the float square is sf. */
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

    /* sf > above(t) only where s > t; sf < below(t) only where s < t. */
    float above(double t) const
    {
        const double g = std::sqrt(t + 0x1p-1000) * (1 + 0x1p-49) + a;
        const double f = g * g * (1 + 0x1p-20) + 0x1p-140;
        return f <= FLT_MAX ? static_cast<float>(f) : HUGE_VALF;
    }
    float below(double t) const
    {
        if (!(t > 0x1p-999))
            return 0.0f;
        const double g = std::sqrt(t - 0x1p-999) * (1 - 0x1p-40) - a;
        const double f = g > 0.0 ? g * g * (1 - 0x1p-20) - 0x1p-140 : 0.0;
        return f > 0.0 && f < FLT_MAX ? static_cast<float>(f) : 0.0f;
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
