/* The draw floor of a benchmarked run: exactly the numbers of unif_rand
 * and norm_rand calls the run made, with nothing else around them, so
 * that a simulator's time can be read against the time of its random
 * draws alone. Built at bench time by bench/common.R.
 *
 * The counts come as doubles (runs make more than 2^31 draws). Under R's
 * default kinds the generator's state after the loop depends only on the
 * number of uniforms taken (a normal by inversion takes two), so the
 * caller checks the count by comparing that state with the run's. */
#include <R.h>
#include <Rmath.h>

void draw_floor(double *nunif, double *nnorm, double *sum)
{
    GetRNGstate();
    double s = 0.0;
    for (double i = 0; i < *nnorm; ++i) s += norm_rand();
    for (double i = 0; i < *nunif; ++i) s += unif_rand();
    PutRNGstate();
    *sum = s;  /* read by no one; keeps the draws' values live */
}
