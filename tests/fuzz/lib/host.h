/* Host layer of the library fuzz harness: stands in for R's services
 * (GetRNGstate, PutRNGstate, unif_rand, norm_rand, Rprintf) and scripts
 * the generator from the fuzz input. */
#ifndef ROVIMAL_FUZZ_HOST_H
#define ROVIMAL_FUZZ_HOST_H

#include <cstddef>
#include <cstdint>

/* What one call did with the host's services. */
struct HostRecord {
    long gets, puts;      /* random-state loads and saves */
    long long draws;      /* uniform and normal draws */
};

/* Starts a call: the draws return values read from `script` in turn,
 * then values of a generator seeded by `seed`. */
void host_begin(const uint8_t *script, size_t size, uint64_t seed);

/* Ends a call and returns what it did. */
HostRecord host_end();

#endif
