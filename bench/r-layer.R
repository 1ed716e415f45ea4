# Benchmark of the R layer's own work, run by `make bench-r` (never by the
# tests): summary() of a large pattern and the vector forms of
# hlookup(), h_amac() and dist2d_tor(), each beside the one-native-call-
# per-element way (the library's routine called through .C for every
# element), timed on a slice and scaled up where the whole would take
# minutes; and as_solist() of many small patterns. Times are medians of
# ROVIMAL_BENCH_REPS runs (3 by default).

suppressPackageStartupMessages(library(rovimal))

reps <- as.integer(Sys.getenv("ROVIMAL_BENCH_REPS", "3"))

median_time <- function(f) {
  stats::median(vapply(seq_len(reps), function(i) {
    system.time(f())[["elapsed"]]
  }, numeric(1)))
}

per_element <- function(n, f) vapply(seq_len(n), f, numeric(1))

rows <- list()
row <- function(what, elements, t, t_one, scaled) {
  rows[[length(rows) + 1L]] <<- data.frame(
    what = what, elements = elements, seconds = signif(t, 3),
    per_element_seconds = signif(t_one, 3), scaled_from = scaled,
    speedup = signif(t_one / t, 3))
}

set.seed(1)
n <- 1e5
x <- runif(n)
y <- runif(n)

p <- structure(list(x = x, y = y, z = NULL, type = NULL, marks = list(),
                    window = c(0, 1, 0, 1), model = "uniform", params = list(),
                    success = TRUE, message = NULL, info = list(), fixed = NULL),
               class = "rovimal_pattern")
slice <- 2000
one_nnd <- function(i) {
  .C("rovnndp", x, y, n, x[i], y[i], i - 1L, nearest = integer(1),
     dist = double(1), PACKAGE = "rovimal")$dist
}
t_one <- median_time(function() per_element(slice, one_nnd)) * n / slice
row("summary() of 1e5 points", n, median_time(function() summary(p)), t_one,
    sprintf("%d points", slice))
row("  nearest distances in one library call", n,
    median_time(function() rovimal:::nearest_batch(x, y, x, y, seq_len(n) - 1L)$dist),
    t_one, sprintf("%d points", slice))

lut <- data.frame(dist = sort(runif(1e6)), value = runif(1e6))
q <- runif(1000)
one_lookup <- function(i) {
  .C("hlookup", lut$value, lut$dist, nrow(lut), q[i], hval = double(1),
     PACKAGE = "rovimal")$hval
}
row("hlookup(), 1e6-entry LUT", length(q), median_time(function() hlookup(q, lut)),
    median_time(function() per_element(100, one_lookup)) * length(q) / 100,
    "100 queries")

d <- runif(1e6)
for (kappa in c(1.5, 2)) {
  one_h <- function(i) {
    .C("h_amac", d[i], 0.1, 0.5, kappa, hval = double(1), PACKAGE = "rovimal")$hval
  }
  row(sprintf("h_amac(), kappa = %s", kappa), length(d),
      median_time(function() h_amac(d, 0.1, 0.5, kappa)),
      median_time(function() per_element(1e4, one_h)) * length(d) / 1e4,
      "1e4 distances")
}

x2 <- runif(1e6)
y2 <- runif(1e6)
one_tor <- function(i) {
  .C("dist2d_tor_R", 1L, d[i], x2[i], y2[i], d[i], 1, 1, dist = double(1),
     PACKAGE = "rovimal")$dist
}
row("dist2d_tor(), torus", length(d),
    median_time(function() dist2d_tor(d, x2, y2, d, win = c(0, 1, 0, 1))),
    median_time(function() per_element(1e4, one_tor)) * length(d) / 1e4,
    "1e4 pairs")

print(do.call(rbind, rows), row.names = FALSE)

# as_solist() of 999 small simulations beside the simulations themselves
# and beside spatstat.geom::ppp() for each (the way before).
if (requireNamespace("spatstat.geom", quietly = TRUE)) {
  set.seed(1)
  t_sims <- median_time(function() dminsd(50, mean = 0.05, nsim = 999))
  sims <- dminsd(50, mean = 0.05, nsim = 999)
  t_list <- median_time(function() as_solist(sims))
  t_ppp <- median_time(function() lapply(sims, function(p) {
    spatstat.geom::ppp(p$x, p$y, marks = as.data.frame(p$marks),
                       window = spatstat.geom::owin(p$window[1:2], p$window[3:4]))
  }))
  cat(sprintf(paste("\nas_solist() of 999 patterns of 50 points: %.3f s (their",
                    "simulation %.3f s; spatstat.geom::ppp() for each %.3f s)\n"),
              t_list, t_sims, t_ppp))
}
