# Benchmark of rovimal's simulators, run by `make bench` (never by the
# tests). For each workload one row, all from this one run:
#   rovimal    median time of the library's call
#   reference  median time of the same call in the plain reference
#              transcription of tests/testthat/fixtures/reference.c,
#              built here as a library of its own, and the speed-up
#   peer       median time of the same model in another package where
#              one exists (spatial::SSI, spatstat.random::rmh), and the
#              ratio peer / rovimal
#   ns/pair    for the sequential d_min workloads, rovimal's time per
#              nominal pair test: the pairs a plain linear scan compares,
#              the sum over points of (rejections + 1) x earlier points
# For pipp_lookup the peer column compares rmh's time per proposal with
# rovimal's time per candidate, since the two algorithms differ.
# Times are medians of repeated runs; on a shared machine read the
# ratios, not the absolute times. ROVIMAL_BENCH_REPS sets the number
# of timed samples per cell (7 by default).

suppressPackageStartupMessages(library(rovimal))

reps <- as.integer(Sys.getenv("ROVIMAL_BENCH_REPS", "7"))

source(file.path("bench", "common.R"))
build_reference()

# Median elapsed seconds of each of the functions `fs`, called as f(seed)
# for seeds 1..reps. The functions take turns seed by seed, so a change
# in the machine's load falls on all of them alike. Each sample repeats
# its call often enough to last about `min_sample` seconds, so the clock's
# resolution does not decide short calls; a first call warms up.
min_sample <- 0.25
elapsed <- function(f, s, k) {
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(k)) f(s)
  proc.time()[["elapsed"]] - t0
}
median_times <- function(fs) {
  k <- vapply(fs, function(f) max(1, ceiling(min_sample / max(elapsed(f, 1, 1), 1e-3))),
              numeric(1))
  samples <- vapply(seq_len(reps), function(s)
    vapply(seq_along(fs), function(j) elapsed(fs[[j]], s, k[j]) / k[j], numeric(1)),
    numeric(length(fs)))
  apply(matrix(samples, nrow = length(fs)), 1, stats::median)
}

# Nominal pair tests of a sequential run: point i (from 0) is compared
# with its i earlier points once per candidate.
pair_tests <- function(nrejects) sum((as.double(nrejects) + 1) * (seq_along(nrejects) - 1))

rows <- list()

add_row <- function(workload, lib, ref = NA, peer_name = "", peer = NA,
                    peer_ratio = NA, ns_pair = NA) {
  rows[[length(rows) + 1]] <<- data.frame(
    workload = workload, rovimal_ms = 1000 * lib, reference_ms = 1000 * ref,
    speedup = ref / lib, peer = peer_name, peer_ms = 1000 * peer,
    peer_ratio = peer_ratio, ns_per_pair = ns_pair)
}

# A workload of one .C entry point: times the library and the reference
# on the same call, and for the sequential ones the time per pair test.
bench_c <- function(workload, name, args, nrejects = NULL, peer_name = "", peer = NULL) {
  fs <- list(function(s) run_c(name, args, "rovimal", s),
             function(s) run_c(name, args, "reference", s))
  if (!is.null(peer)) fs[[3]] <- peer
  times <- median_times(fs)
  lib <- times[1]
  ref <- times[2]
  ns <- NA
  if (!is.null(nrejects)) {
    pairs <- stats::median(vapply(seq_len(reps), function(s)
      pair_tests(run_c(name, args, "rovimal", s)[[nrejects]]), numeric(1)))
    ns <- 1e9 * lib / pairs
  }
  p <- if (is.null(peer)) NA else times[3]
  add_row(workload, lib, ref, peer_name, p, p / lib, ns)
}

# The simulators' reports are dropped while the workloads run.
sink(nullfile())

# ---- sequential d_min ---------------------------------------------------

for (n in c(2000L, 4000L)) {
  bench_c(sprintf("dminsd sd=0, %d pts, d=0.012", n), "dminsd",
          list(1, 1, n, 0.012, 0, xpts = double(n), ypts = double(n),
               dmins = double(n), nrejects = integer(n)),
          nrejects = "nrejects", peer_name = "spatial::SSI",
          peer = function(s) {
            spatial::ppregion(0, 1, 0, 1)
            set.seed(s)
            spatial::SSI(n, 0.012)
          })
}

for (dens in c(0.3, 0.4, 0.5)) {
  n <- 2000L
  m <- mean_for(dens, n)
  bench_c(sprintf("dminlul %d pts, density %.1f", n, dens), "dminlul",
          list(c(0, 1, 0, 1), n, m, m / 20, 0, -1, 1L, xpts = double(n),
               ypts = double(n), dmins = double(n), nrejects = integer(n)),
          nrejects = "nrejects")
}

for (dens in c(0.2, 0.3)) {
  n <- 2000L
  m <- mean_for(dens, n, dim = 3)
  bench_c(sprintf("dminlul3d %d pts, density %.1f", n, dens), "dminlul3d",
          list(1, 1, 1, n, m, m / 20, 0, -1, 1L, xpts = double(n), ypts = double(n),
               zpts = double(n), dmins = double(n), nrejects = integer(n)),
          nrejects = "nrejects")
}

# ---- relocation ---------------------------------------------------------

local({
  n <- 300L
  m <- mean_for(0.3, n)
  bench_c("dminlulbd 300 pts, density 0.3", "dminlulbd",
          list(c(0, 1, 0, 1), n, m, m / 20, 0, -1, xpts = double(n), ypts = double(n),
               dmins = double(n)))
})

local({
  set.seed(99)
  x <- runif(400)
  y <- runif(400)
  bench_c("bdmin_bd 200+200 pts, 10 sweeps", "bdmin_bd",
          list(c(0, 1, 0, 1), 200L, 200L, c(0.03, 0.003, 0.03, 0.003, 0.02, 0, 0, -1),
               10L, 0L, xpts = x, ypts = y, rejects = integer(2)))
})

# ---- pairwise interaction -----------------------------------------------

local({
  n <- 300L
  bench_c("pairwise_amac 300 pts", "pairwise_amac",
          list(1, 1, n, 0.02, 0.05, 1, xpts = double(n), ypts = double(n)))
})

local({
  n <- 500L
  hdists <- seq(0.005, 0.05, length.out = 20)
  hvals <- c(0, seq(0.1, 1, length.out = 19))
  set.seed(98)
  args <- list(c(0, 1, 0, 1), n, hvals, hdists, 20L, 10L, 0L, 1L,
               xpts = runif(n), ypts = runif(n), ok = integer(1))
  workload <- "pipp_lookup 500 pts, 10 sweeps, LUT 20, torus"
  # each candidate takes three uniforms and nothing else draws
  candidates <- stats::median(vapply(seq_len(reps), function(s) {
    run_c("pipp_lookup", args, "rovimal", s)
    uniforms_taken(s, .Random.seed) / 3
  }, numeric(1)))
  # rmh with the same table as a step function, the number of points held
  # fixed (shifts only) and periodic edges; time per proposal.
  nrep <- 1e5
  model <- spatstat.random::rmhmodel(cif = "lookup", w = spatstat.geom::square(1),
                                     par = list(beta = n, h = hvals, r = hdists))
  control <- spatstat.random::rmhcontrol(nrep = nrep, p = 1, periodic = TRUE)
  times <- median_times(list(
    function(s) run_c("pipp_lookup", args, "rovimal", s),
    function(s) run_c("pipp_lookup", args, "reference", s),
    function(s) {
      set.seed(s)
      spatstat.random::rmh(model, start = list(n.start = n), control = control,
                           verbose = FALSE)
    }))
  lib <- times[1]
  ref <- times[2]
  peer <- times[3]
  per_cand <- lib / candidates
  per_prop <- peer / nrep
  add_row(sprintf("%s (per candidate: %.0f ns)", workload, 1e9 * per_cand),
          lib, ref, "rmh lookup, per proposal", per_prop, per_prop / per_cand)
})

sink()

# ---- report -------------------------------------------------------------

options(width = 200)
tab <- do.call(rbind, rows)
cat(sprintf("rovimal benchmark: median of %d runs per cell; ratios over rovimal\n\n", reps))
if (!is.null(tab)) {
  fmt <- function(x, d) ifelse(is.na(x), "", formatC(x, format = "f", digits = d))
  out <- data.frame(
    workload = tab$workload,
    `rovimal ms` = fmt(tab$rovimal_ms, 2),
    `reference ms` = fmt(tab$reference_ms, 2),
    `speed-up` = fmt(tab$speedup, 2),
    peer = tab$peer,
    `peer ms` = ifelse(grepl("per proposal", tab$peer),
                       paste0(fmt(tab$peer_ms * 1e6, 0), " ns"), fmt(tab$peer_ms, 2)),
    `peer/rovimal` = fmt(tab$peer_ratio, 2),
    `ns/pair test` = fmt(tab$ns_per_pair, 3),
    check.names = FALSE)
  print(out, row.names = FALSE, right = FALSE)
  sp <- tab$speedup[!is.na(tab$speedup)]
  cat(sprintf("\nspeed-up over the reference: geometric mean %.2f, least %.2f\n",
              exp(mean(log(sp))), min(sp)))
}
