# The R layer's cost per simulation: 999 simulations of a 42-point
# dminsd pattern (one call with nsim = 999, whose arguments are checked
# once) beside a loop of 999 spatial::SSI(42, r) calls, the peer's
# sequential inhibition, and beside 999 bare .C calls of the library's
# dminsd, the floor that no R layer can go under. Medians of 15 repeats,
# each after a warm-up.
#
# Run from the checkout with the package installed:
#   R_LIBS=.lib Rscript --vanilla bench/overhead.R
suppressPackageStartupMessages(library(rovimal))
if (!requireNamespace("spatial", quietly = TRUE)) stop("needs the package spatial")
spatial::ppregion(0, 1, 0, 1)
r <- 0.09
n <- 42L
nsim <- 999L
reps <- 15L

time_of <- function(f) {
  f()
  stats::median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]],
                       numeric(1)))
}

x <- double(n)
k <- integer(n)
set.seed(1)
bare <- function() {
  con <- textConnection(NULL, "w")
  sink(con)
  on.exit({
    sink()
    close(con)
  })
  for (i in seq_len(nsim)) {
    .C("dminsd", 1, 1, n, r, 0, xpts = x, ypts = x, dmins = x, nrejects = k,
       PACKAGE = "rovimal")
  }
}
times <- c(
  "dminsd(42, r, nsim = 999)" = time_of(function() dminsd(n, r, nsim = nsim)),
  "999 x spatial::SSI(42, r)" = time_of(function() for (i in seq_len(nsim)) spatial::SSI(n, r)),
  "999 x dminsd(42, r)" = time_of(function() for (i in seq_len(nsim)) dminsd(n, r)),
  "999 x .C(\"dminsd\") (floor)" = time_of(bare))
out <- data.frame(ms = round(1000 * times, 1),
                  per_simulation_us = round(1e6 * times / nsim, 1),
                  vs_SSI = round(times / times[2], 2))
print(out)
