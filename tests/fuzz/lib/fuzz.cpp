/* libFuzzer target for the native library: every entry point, direct and
 * .C forms, called with arguments built from the fuzz input inside the
 * domain the R layer lets through (positive finite windows, small counts,
 * bounds a draw can meet, tables in order) but with extreme values there:
 * huge and tiny windows, far-off means, NaN and infinite coordinates where
 * a caller's pattern is read, infinite distances, tables with repeated
 * distances.  Every vector is allocated with exactly the length its count
 * names, so AddressSanitizer reports any access past it;
 * UndefinedBehaviorSanitizer reports the rest, and libFuzzer's -timeout a
 * call that does not end.  The host layer (host.cpp) scripts the
 * generator with the bytes left after the arguments and checks that an
 * entry point that draws brackets its draws once, and that one that draws
 * nothing leaves the generator alone.
 *
 * One entry of `entries` per entry point; the harness does not link
 * without every one of them.
 *
 * ROVIMAL_FUZZ_ENTRY=name restricts a run to one entry point (empty: all). */
#include "rovimal.h"
#include "host.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int MAX_POINTS = 20;   /* keeps caps within reach */
constexpr int MAX_SWEEPS = 3;
constexpr int MAX_TABLE = 12;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

/* A vector of exactly n elements on the heap, filled with `fill` (R's
 * missing values for outputs), so that one element past it is caught. */
template <class T>
class Vec {
public:
    Vec(int n, T fill) : data_(new T[n > 0 ? n : 0]), n_(n)
    {
        for (int i = 0; i < n; ++i)
            data_[i] = fill;
    }
    T *get() { return data_.get(); }
    T &operator[](int i) { return data_[i]; }
    int size() const { return n_; }

private:
    std::unique_ptr<T[]> data_;
    int n_;
};

using Dbl = Vec<double>;
using Int = Vec<int>;

Dbl out_dbl(int n) { return Dbl(n, NaN); }
Int out_int(int n) { return Int(n, INT_MIN); }

/* Argument values drawn from the fuzz input. */
class Args {
public:
    explicit Args(FuzzedDataProvider &p) : p_(p) {}

    int count(int max = MAX_POINTS) { return p_.ConsumeIntegralInRange<int>(0, max); }
    int flag() { return p_.ConsumeIntegralInRange<int>(-1, 2); }
    int any_int() { return p_.ConsumeIntegral<int>(); }

    /* A finite number of any magnitude, often an ordinary one. */
    double finite()
    {
        switch (p_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return 0.0;
        case 1: return p_.ConsumeFloatingPoint<double>();
        case 2: return magnitude() * (p_.ConsumeBool() ? -1 : 1);
        case 3: {
            static const double edge[] = {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN,
                                          9999999.0, 1.0, -1.0, 0.5};
            return edge[p_.ConsumeIntegralInRange<int>(0, 7)];
        }
        default: return p_.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
        }
    }

    /* Greater than 0 and finite. */
    double positive()
    {
        const double v = std::fabs(finite());
        return v > 0 ? v : DBL_TRUE_MIN;
    }

    double nonnegative() { return std::fabs(finite()); }

    /* A coordinate of a caller's pattern: finite, or NaN or infinite. */
    double coord()
    {
        switch (p_.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: return NaN;
        case 1: return Inf;
        case 2: return -Inf;
        default: return finite();
        }
    }

    double probability() { return p_.ConsumeProbability<double>(); }

    Dbl coords(int n, bool special)
    {
        Dbl v(n, 0.0);
        for (int i = 0; i < n; ++i)
            v[i] = special ? coord() : finite();
        return v;
    }

    /* c(xmin, xmax, ymin, ymax) of positive area. */
    Dbl field()
    {
        Dbl f(4, 0.0);
        for (int axis = 0; axis < 2; ++axis) {
            const double lo = finite();
            double hi = lo + positive();
            if (!(hi > lo) || !std::isfinite(hi))
                hi = std::nextafter(lo, Inf);
            if (!std::isfinite(hi)) {  /* lo was DBL_MAX */
                hi = lo;
                f[2 * axis] = std::nextafter(lo, -Inf);
            } else {
                f[2 * axis] = lo;
            }
            f[2 * axis + 1] = hi;
        }
        return f;
    }

    /* Bounds of the bounded normal draw that some draw can meet: upper
     * negative (none) or above lower, and with sd = 0 the mean strictly
     * inside. */
    void bounds(double &mean, double &sd, double &lower, double &upper)
    {
        mean = finite();
        sd = nonnegative();
        lower = finite();
        upper = p_.ConsumeBool() ? -positive() : finite();
        if (upper >= 0 && upper <= lower)
            upper = -1.0;
        within(mean, sd, lower, upper);
    }

    /* A second distribution under the same bounds: with sd = 0 the mean
     * must lie strictly inside them. */
    void within(double mean, double &sd, double lower, double upper)
    {
        if (sd == 0 && !(mean > lower && (upper < 0 || mean < upper)))
            sd = 1.0;
    }

    /* A LUT: nh >= 1 entries, distances non-decreasing, often repeated. */
    void table(Dbl &vals, Dbl &dists, int nh)
    {
        double d = p_.ConsumeBool() ? 0.0 : finite();
        for (int k = 0; k < nh; ++k) {
            if (k > 0 && !p_.ConsumeBool()) {
                const double next = d + nonnegative();
                if (std::isfinite(next))
                    d = next;
            }
            dists[k] = d;
            vals[k] = p_.ConsumeBool() ? probability() : finite();
        }
    }

    /* An acceptance table for dmax: trunc(dmax) + 2 entries. */
    double acceptance(std::vector<double> &acc)
    {
        const double dmax = p_.ConsumeFloatingPointInRange<double>(0.0, MAX_TABLE);
        acc.assign(static_cast<size_t>(dmax) + 2, 0.0);
        for (double &a : acc)
            a = p_.ConsumeBool() ? probability() : finite();
        return dmax;
    }

    /* A distance argument: anything from 0 to infinity, or NaN. */
    double distance()
    {
        switch (p_.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return Inf;
        case 1: return NaN;
        default: return nonnegative();
        }
    }

private:
    double magnitude()
    {
        return std::ldexp(p_.ConsumeFloatingPointInRange<double>(0.5, 1.0),
                          p_.ConsumeIntegralInRange<int>(-1074, 1024));
    }

    FuzzedDataProvider &p_;
};

/* ---- One driver per entry point ------------------------------------ */

void run_nnd(Args &a)
{
    const int n = a.count();
    Dbl x = a.coords(n, true), y = a.coords(n, true);
    int nearest;
    double dist;
    nnd(x.get(), y.get(), n, a.coord(), a.coord(), a.any_int(), &nearest, &dist);
}

void run_nnd_n(Args &a)
{
    const int n = a.count();
    Dbl x = a.coords(n, true), y = a.coords(n, true);
    int nearest;
    double dist;
    nnd_n(x.get(), y.get(), n, a.coord(), a.coord(), &nearest, &dist);
}

void run_rovnndp(Args &a)
{
    Int n(1, a.count());
    Dbl x = a.coords(n[0], true), y = a.coords(n[0], true);
    Dbl qx(1, a.coord()), qy(1, a.coord());
    Int skip(1, a.any_int());
    Int nearest = out_int(1);
    Dbl dist = out_dbl(1);
    rovnndp(x.get(), y.get(), n.get(), qx.get(), qy.get(), skip.get(), nearest.get(),
            dist.get());
}

/* The batch of queries, checked against nnd() one query at a time: up
 * to three times MAX_POINTS points, so that it sorts as well as scans. */
void run_rovnndp_batch(Args &a)
{
    Int n(1, a.count(3 * MAX_POINTS)), q(1, a.count());
    Dbl x = a.coords(n[0], true), y = a.coords(n[0], true);
    Dbl qx = a.coords(q[0], true), qy = a.coords(q[0], true);
    Int skip(q[0], -1);
    for (int i = 0; i < q[0]; ++i)
        skip[i] = a.count(n[0] + 1) - 1;
    Int nearest = out_int(q[0]);
    Dbl dist = out_dbl(q[0]);
    rovnndp_batch(x.get(), y.get(), n.get(), qx.get(), qy.get(), q.get(), skip.get(),
                  nearest.get(), dist.get());
    for (int i = 0; i < q[0]; ++i) {
        int k;
        double d;
        nnd(x.get(), y.get(), n[0], qx[i], qy[i], skip[i], &k, &d);
        if (k != nearest[i] || !(d == dist[i] || (std::isnan(d) && std::isnan(dist[i]))))
            std::abort();
    }
}

void run_nnd_3d(Args &a)
{
    const int n = a.count();
    Dbl x = a.coords(n, true), y = a.coords(n, true), z = a.coords(n, true);
    int nearest;
    double dist;
    nnd_3d(x.get(), y.get(), z.get(), n, a.coord(), a.coord(), a.coord(), a.any_int(),
           &nearest, &dist);
}

void run_nnd_n_3d(Args &a)
{
    const int n = a.count();
    Dbl x = a.coords(n, true), y = a.coords(n, true), z = a.coords(n, true);
    int nearest;
    double dist;
    nnd_n_3d(x.get(), y.get(), z.get(), n, a.coord(), a.coord(), a.coord(), &nearest,
             &dist);
}

void run_dist2d_tor(Args &a)
{
    const int torus = a.flag();
    dist2d_tor(torus, a.coord(), a.coord(), a.coord(), a.coord(), a.positive(),
               a.positive());
}

void run_dist2d_tor_R(Args &a)
{
    Int torus(1, a.flag());
    Dbl x1(1, a.coord()), y1(1, a.coord()), x2(1, a.coord()), y2(1, a.coord());
    Dbl w(1, a.positive()), h(1, a.positive());
    Dbl dist = out_dbl(1);
    dist2d_tor_R(torus.get(), x1.get(), y1.get(), x2.get(), y2.get(), w.get(), h.get(),
                 dist.get());
}

void run_dminsd(Args &a)
{
    Dbl w(1, a.positive()), h(1, a.positive());
    Int n(1, a.count());
    Dbl mean(1, a.finite()), sd(1, a.nonnegative());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]), d = out_dbl(n[0]);
    Int rej = out_int(n[0]);
    dminsd(w.get(), h.get(), n.get(), mean.get(), sd.get(), x.get(), y.get(), d.get(),
           rej.get());
}

void run_dminl(Args &a)
{
    Dbl w(1, a.positive()), h(1, a.positive());
    Int n(1, a.count());
    Dbl mean(1, a.finite()), sd(1, a.nonnegative());
    Int quiet(1, a.flag());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]), d = out_dbl(n[0]);
    Int rej = out_int(n[0]);
    dminl(w.get(), h.get(), n.get(), mean.get(), sd.get(), quiet.get(), x.get(), y.get(),
          d.get(), rej.get());
}

void run_dminlul(Args &a)
{
    Dbl field = a.field();
    Int n(1, a.count());
    Dbl mean(1, 0), sd(1, 0), lower(1, 0), upper(1, 0);
    a.bounds(mean[0], sd[0], lower[0], upper[0]);
    Int quiet(1, a.flag());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]), d = out_dbl(n[0]);
    Int rej = out_int(n[0]);
    dminlul(field.get(), n.get(), mean.get(), sd.get(), lower.get(), upper.get(),
            quiet.get(), x.get(), y.get(), d.get(), rej.get());
}

void run_dminlul3d(Args &a)
{
    Dbl w(1, a.positive()), h(1, a.positive()), depth(1, a.positive());
    Int n(1, a.count());
    Dbl mean(1, 0), sd(1, 0), lower(1, 0), upper(1, 0);
    a.bounds(mean[0], sd[0], lower[0], upper[0]);
    Int quiet(1, a.flag());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]), z = out_dbl(n[0]), d = out_dbl(n[0]);
    Int rej = out_int(n[0]);
    dminlul3d(w.get(), h.get(), depth.get(), n.get(), mean.get(), sd.get(), lower.get(),
              upper.get(), quiet.get(), x.get(), y.get(), z.get(), d.get(), rej.get());
}

void run_dminlulfix2(Args &a)
{
    Dbl field = a.field();
    Int n(1, a.count());
    Dbl mean(1, 0), sd(1, 0), lower(1, 0), upper(1, 0);
    a.bounds(mean[0], sd[0], lower[0], upper[0]);
    Int quiet(1, a.flag());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]), d = out_dbl(n[0]);
    Int rej = out_int(n[0] + 1);
    rej[n[0]] = 0;  /* the running count of fixed-point rejections */
    Int nfix(1, a.count());
    Dbl xfix = a.coords(nfix[0], false), yfix = a.coords(nfix[0], false);
    Dbl dfix(1, a.nonnegative());
    dminlulfix2(field.get(), n.get(), mean.get(), sd.get(), lower.get(), upper.get(),
                quiet.get(), x.get(), y.get(), d.get(), rej.get(), xfix.get(), yfix.get(),
                nfix.get(), dfix.get());
}

void run_dminacc(Args &a)
{
    Dbl w(1, a.positive()), h(1, a.positive());
    Int n(1, a.count());
    std::vector<double> table;
    Dbl dmax(1, a.acceptance(table));
    Dbl acc(static_cast<int>(table.size()), 0.0);
    for (int k = 0; k < acc.size(); ++k)
        acc[k] = table[k];
    Dbl dstep(1, a.positive());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]);
    Int rej = out_int(n[0]);
    dminacc(w.get(), h.get(), n.get(), acc.get(), dmax.get(), dstep.get(), x.get(),
            y.get(), rej.get());
}

void run_dminlulbd(Args &a)
{
    Dbl field = a.field();
    Int n(1, a.count());
    Dbl mean(1, 0), sd(1, 0), lower(1, 0), upper(1, 0);
    a.bounds(mean[0], sd[0], lower[0], upper[0]);
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]), d = out_dbl(n[0]);
    dminlulbd(field.get(), n.get(), mean.get(), sd.get(), lower.get(), upper.get(),
              x.get(), y.get(), d.get());
}

void run_dminacc_bd(Args &a)
{
    Dbl w(1, a.positive()), h(1, a.positive());
    Int n(1, a.count());
    std::vector<double> table;
    Dbl dmax(1, a.acceptance(table));
    Dbl acc(static_cast<int>(table.size()), 0.0);
    for (int k = 0; k < acc.size(); ++k)
        acc[k] = table[k];
    Dbl dstep(1, a.positive());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]);
    Int rej = out_int(n[0]);
    dminacc_bd(w.get(), h.get(), n.get(), acc.get(), dmax.get(), dstep.get(), x.get(),
               y.get(), rej.get());
}

void run_bdmin_bd(Args &a)
{
    Dbl field = a.field();
    Int n1(1, a.count(MAX_POINTS / 2)), n2(1, a.count(MAX_POINTS / 2));
    Dbl params(8, 0.0);
    /* d1, d2 with the shared bounds; d12 drawn with the same lower bound */
    a.bounds(params[0], params[1], params[6], params[7]);
    params[2] = a.finite();
    params[3] = a.nonnegative();
    a.within(params[2], params[3], params[6], params[7]);
    params[4] = a.finite();
    params[5] = a.nonnegative();  /* above 0: d12 redrawn, lower bound only */
    Int sweeps(1, a.count(MAX_SWEEPS)), verbose(1, a.flag());
    const int n = n1[0] + n2[0];
    Dbl x = a.coords(n, true), y = a.coords(n, true);
    Int rejects(2, 0);
    bdmin_bd(field.get(), n1.get(), n2.get(), params.get(), sweeps.get(), verbose.get(),
             x.get(), y.get(), rejects.get());
}

void run_bdmin_check(Args &a)
{
    /* the tested cell is one of the points, or cell 0 of no points,
     * where nothing may be read */
    const int n1 = a.count(MAX_POINTS / 2), n2 = a.count(MAX_POINTS / 2);
    Dbl x = a.coords(n1 + n2, true), y = a.coords(n1 + n2, true);
    const int cell = n1 + n2 > 0 ? a.count(n1 + n2 - 1) : 0;
    int constraint, id;
    bdmin_check(x.get(), y.get(), n1, n2, cell, a.distance(), a.distance(), &constraint,
                &id);
}

void run_h_amac(Args &a)
{
    Dbl dist(1, a.distance()), delta(1, a.nonnegative());
    Dbl phi(1, delta[0] + a.nonnegative());
    if (!std::isfinite(phi[0]))
        phi[0] = delta[0];
    Dbl kappa(1, a.nonnegative());
    Dbl hval = out_dbl(1);
    h_amac(dist.get(), delta.get(), phi.get(), kappa.get(), hval.get());
}

void run_hlookup(Args &a)
{
    Int nh(1, 1 + a.count(MAX_TABLE - 1));
    Dbl vals(nh[0], 0.0), dists(nh[0], 0.0);
    a.table(vals, dists, nh[0]);
    Dbl dist(1, a.distance());
    Dbl hval = out_dbl(1);
    hlookup(vals.get(), dists.get(), nh.get(), dist.get(), hval.get());
}

void run_pairwise_amac(Args &a)
{
    Dbl w(1, a.positive()), h(1, a.positive());
    Int n(1, a.count());
    Dbl delta(1, a.nonnegative());
    Dbl phi(1, delta[0] + a.nonnegative());
    if (!std::isfinite(phi[0]))
        phi[0] = delta[0];
    Dbl kappa(1, a.nonnegative());
    Dbl x = out_dbl(n[0]), y = out_dbl(n[0]);
    pairwise_amac(w.get(), h.get(), n.get(), delta.get(), phi.get(), kappa.get(), x.get(),
                  y.get());
}

void run_pipp_lookup(Args &a)
{
    Dbl field = a.field();
    Int n(1, a.count());
    Int nh(1, 1 + a.count(MAX_TABLE - 1));
    Dbl vals(nh[0], 0.0), dists(nh[0], 0.0);
    a.table(vals, dists, nh[0]);
    Int sweeps(1, a.count(MAX_SWEEPS)), verbose(1, a.flag()), torus(1, a.flag());
    Dbl x = a.coords(n[0], true), y = a.coords(n[0], true);
    Int ok = out_int(1);
    pipp_lookup(field.get(), n.get(), vals.get(), dists.get(), nh.get(), sweeps.get(),
                verbose.get(), torus.get(), x.get(), y.get(), ok.get());
}

void run_pipp2_lookup(Args &a)
{
    Dbl field = a.field();
    Int n1(1, a.count(MAX_POINTS / 2)), n2(1, a.count(MAX_POINTS / 2));
    Int nh1(1, 1 + a.count(MAX_TABLE - 1));
    Dbl v1(nh1[0], 0.0), d1(nh1[0], 0.0);
    a.table(v1, d1, nh1[0]);
    Int nh2(1, 1 + a.count(MAX_TABLE - 1));
    Dbl v2(nh2[0], 0.0), d2(nh2[0], 0.0);
    a.table(v2, d2, nh2[0]);
    Int nh12(1, 1 + a.count(MAX_TABLE - 1));
    Dbl v12(nh12[0], 0.0), d12(nh12[0], 0.0);
    a.table(v12, d12, nh12[0]);
    Int sweeps(1, a.count(MAX_SWEEPS)), verbose(1, a.flag());
    Int fix(1, a.count(3)), torus(1, a.flag());
    const int n = n1[0] + n2[0];
    Dbl x = a.coords(n, true), y = a.coords(n, true);
    Int ok = out_int(1);
    pipp2_lookup(field.get(), n1.get(), n2.get(), v1.get(), d1.get(), nh1.get(), v2.get(),
                 d2.get(), nh2.get(), v12.get(), d12.get(), nh12.get(), sweeps.get(),
                 verbose.get(), fix.get(), torus.get(), x.get(), y.get(), ok.get());
}

/* ---- The table ----------------------------------------------------- */

struct Entry {
    const char *name;
    bool draws;           /* brackets R's random state and draws */
    void (*run)(Args &);
};

#define ENTRY(name, draws) {#name, draws, run_##name}

const Entry entries[] = {
    ENTRY(nnd, false),          ENTRY(nnd_n, false),        ENTRY(rovnndp, false),
    ENTRY(nnd_3d, false),       ENTRY(nnd_n_3d, false),     ENTRY(dist2d_tor, false),
    ENTRY(dist2d_tor_R, false), ENTRY(dminsd, true),        ENTRY(dminl, true),
    ENTRY(dminlul, true),       ENTRY(dminlul3d, true),     ENTRY(dminlulfix2, true),
    ENTRY(dminacc, true),       ENTRY(dminlulbd, true),     ENTRY(dminacc_bd, true),
    ENTRY(bdmin_bd, true),      ENTRY(bdmin_check, false),  ENTRY(h_amac, false),
    ENTRY(hlookup, false),      ENTRY(pairwise_amac, true), ENTRY(pipp_lookup, true),
    ENTRY(pipp2_lookup, true),  ENTRY(rovnndp_batch, false),
};

std::vector<const Entry *> active;
std::vector<long> calls;  /* per active entry, for the closing line */

void report_calls()
{
    std::fprintf(stderr, "calls per entry point:");
    for (size_t i = 0; i < active.size(); ++i)
        std::fprintf(stderr, " %s %ld", active[i]->name, calls[i]);
    std::fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *only = std::getenv("ROVIMAL_FUZZ_ENTRY");
    for (const Entry &e : entries) {
        if (!only || !*only || std::strcmp(only, e.name) == 0)
            active.push_back(&e);
    }
    std::fprintf(stderr, "fuzzing %zu entry points:", active.size());
    for (const Entry *e : active)
        std::fprintf(stderr, " %s", e->name);
    std::fprintf(stderr, "\n");
    if (active.empty())
        std::abort();
    calls.assign(active.size(), 0);
    std::atexit(report_calls);
    /* the d_min simulators write their cap messages on standard output */
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider p(data, size);
    const size_t pick = p.ConsumeIntegralInRange<size_t>(0, active.size() - 1);
    const Entry &e = *active[pick];
    ++calls[pick];
    const uint64_t seed = p.ConsumeIntegral<uint64_t>();
    /* arguments from the front half, the generator's script from the rest */
    const size_t half = p.remaining_bytes() / 2;
    std::vector<uint8_t> arg_bytes = p.ConsumeBytes<uint8_t>(half);
    std::vector<uint8_t> script = p.ConsumeRemainingBytes<uint8_t>();
    FuzzedDataProvider arg_source(arg_bytes.data(), arg_bytes.size());
    Args args(arg_source);
    host_begin(script.data(), script.size(), seed);
    e.run(args);
    const HostRecord r = host_end();
    if (e.draws ? (r.gets != 1 || r.puts != 1) : (r.gets != 0 || r.puts != 0 || r.draws != 0)) {
        std::fprintf(stderr, "%s: %ld loads, %ld saves of the random state, %lld draws\n",
                     e.name, r.gets, r.puts, r.draws);
        std::abort();
    }
    return 0;
}
