/* Host layer of the library fuzz harness (see host.h).
 *
 * Uniforms lie in the open interval (0, 1) and normals are finite, as R
 * promises; within that the script reaches the extremes (2^-53 from
 * either end of the interval, normals of +-38) that a real generator
 * gives almost never.  Past the end of the script a small xorshift
 * generator takes over, so that a run whose draws keep failing goes on
 * until a cap or a retry limit ends it.  Any draw outside the
 * random-state bracket, or a bracket opened twice, aborts. */
#include "host.h"

#include <R_ext/Print.h>
#include <R_ext/Random.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

struct Host {
    const uint8_t *script;
    size_t left;
    uint64_t state;
    int depth;
    HostRecord record;
};

Host host;

void fail(const char *what)
{
    std::fprintf(stderr, "host: %s\n", what);
    std::abort();
}

void count_draw()
{
    if (host.depth != 1)
        fail("draw outside the random-state bracket");
    ++host.record.draws;
}

bool take(void *out, size_t n)
{
    if (host.left < n)
        return false;
    unsigned char *o = static_cast<unsigned char *>(out);
    for (size_t i = 0; i < n; ++i)
        o[i] = host.script[i];
    host.script += n;
    host.left -= n;
    return true;
}

uint64_t next_bits()
{
    uint64_t x = host.state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    host.state = x;
    return x;
}

/* A uniform from 53 random bits, never 0 or 1. */
double bits_to_unit(uint64_t bits)
{
    return (static_cast<double>(bits >> 11) + 0.5) * 0x1p-53;
}

double scripted_unif()
{
    static const double extreme[] = {0x1p-53, 1 - 0x1p-53, 0x1p-32, 1 - 0x1p-32, 0.5};
    uint8_t kind;
    if (take(&kind, 1)) {
        if (kind < 5)
            return extreme[kind];
        uint32_t v;
        if (take(&v, sizeof v))
            return (v + 0.5) * 0x1p-32;
    }
    return bits_to_unit(next_bits());
}

double scripted_norm()
{
    static const double extreme[] = {0.0, 38.0, -38.0, 8.5, -8.5, 1e-300};
    uint8_t kind;
    if (take(&kind, 1)) {
        if (kind < 6)
            return extreme[kind];
        int16_t v;
        if (take(&v, sizeof v))
            return v / 4096.0;
    }
    /* Box-Muller, one value per pair */
    const double u1 = bits_to_unit(next_bits());
    const double u2 = bits_to_unit(next_bits());
    return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace

void host_begin(const uint8_t *script, size_t size, uint64_t seed)
{
    host.script = script;
    host.left = size;
    host.state = seed | 1;
    host.depth = 0;
    host.record = HostRecord{0, 0, 0};
}

HostRecord host_end()
{
    if (host.depth != 0)
        fail("random-state bracket left open");
    return host.record;
}

extern "C" {

void GetRNGstate(void)
{
    if (host.depth != 0)
        fail("random state loaded twice");
    ++host.depth;
    ++host.record.gets;
}

void PutRNGstate(void)
{
    if (host.depth != 1)
        fail("random state saved without being loaded");
    --host.depth;
    ++host.record.puts;
}

double unif_rand(void)
{
    count_draw();
    return scripted_unif();
}

double norm_rand(void)
{
    count_draw();
    return scripted_norm();
}

void Rprintf(const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

}  // extern "C"
