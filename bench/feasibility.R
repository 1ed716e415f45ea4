# How densely the d_min simulators can pack points before the reject cap
# (1,000,000 rejected candidates in one run) stops them: the measurement
# behind the up-front warning for infeasible requests (R/feasibility.R).
#
# Each run asks for far more points than fit and counts how many were
# placed when the cap stopped it; the packing density reached is that
# count times the area of a disc of diameter `mean` (a ball in the box)
# over the window's area. Sequential inhibition with one fixed distance
# jams near 0.547 in the plane and 0.38 in a box for large windows; small
# windows reach more through their edges, the cap stops large ones short
# of the jam, and a spread of distances moves the density reached.
#
# Run from the checkout with the package installed (about 5 minutes on 4
# cores):
#   R_LIBS=.lib Rscript --vanilla bench/feasibility.R
suppressPackageStartupMessages(library(rovimal))
cores <- 4

# The edge term of a request: the window's perimeter (surface in a box)
# times half the distance, over its area (volume). In a unit square it
# is 2 * mean, in a unit cube 3 * mean.
edge_term <- function(d, dims) if (dims == 2) 2 * d else 3 * d

reached <- function(n_jam, sd_ratio, dims, reps) {
  d <- if (dims == 2) sqrt(0.547 * 4 / (pi * n_jam)) else (0.38 * 6 / (pi * n_jam))^(1 / 3)
  one <- function(seed) {
    set.seed(seed)
    p <- suppressWarnings(if (dims == 2) {
      dminsd(4 * n_jam + 10, d, sd_ratio * d)
    } else {
      dminlul3d(4 * n_jam + 10, d, sd_ratio * d, lower = 0, win = c(0, 1, 0, 1, 0, 1))
    })
    k <- length(p$x)
    c(k, if (dims == 2) k * pi * d^2 / 4 else k * pi * d^3 / 6)
  }
  got <- do.call(rbind, parallel::mclapply(seq_len(reps), one, mc.cores = cores))
  dens <- got[, 2]
  data.frame(dims = dims, sd_ratio = sd_ratio, mean = signif(d, 4),
             edge = signif(edge_term(d, dims), 3), n_reached = mean(got[, 1]),
             min = min(dens), q05 = unname(stats::quantile(dens, 0.05)),
             median = stats::median(dens), max = max(dens), reps = reps)
}

# dminsd draws one distance per point; in the box (dminlul3d) and for
# dminl and dminlul every candidate draws afresh, which a spread of
# distances makes easier, not harder: only sd = 0 is measured there.
cases <- rbind(
  expand.grid(n_jam = c(5, 10, 20, 42, 100, 200, 500, 1000, 2000), sd_ratio = 0, dims = 2),
  expand.grid(n_jam = c(10, 42, 200, 1000), sd_ratio = c(0.1, 0.2, 0.3), dims = 2),
  expand.grid(n_jam = c(5, 10, 20, 42, 100, 200, 500, 1000), sd_ratio = 0, dims = 3))
started <- proc.time()[["elapsed"]]
rows <- lapply(seq_len(nrow(cases)), function(i) {
  cs <- cases[i, ]
  reps <- if (cs$n_jam <= 200) 200 else 24
  reached(cs$n_jam, cs$sd_ratio, cs$dims, reps)
})
out <- do.call(rbind, rows)
cat("Packing density reached when the reject cap stopped the run\n")
cat("(edge: perimeter x mean / (2 x area); n_reached: mean number of points\n")
cat("placed; min, 5% quantile, median and max over the runs)\n\n")
print(out, row.names = FALSE, digits = 3)
s0 <- out[out$dims == 2 & out$sd_ratio == 0, ]
cat("\nRatio of the 5% quantile to that of sd = 0, by sd / mean (plane):\n")
for (r in c(0.1, 0.2, 0.3)) {
  sr <- out[out$dims == 2 & out$sd_ratio == r, ]
  base <- stats::approx(log(s0$n_reached), s0$q05, log(sr$n_reached))$y
  cat(sprintf("  sd/mean %.1f: %s\n", r, paste(format(sr$q05 / base, digits = 3),
                                               collapse = " ")))
}
cat(sprintf("\n%.0f s\n", proc.time()[["elapsed"]] - started))
