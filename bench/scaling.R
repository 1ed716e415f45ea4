# Scaling benchmark, run by `make bench-scaling` (never by the tests or
# CI). For each simulator family and a range of sizes n it times, in one
# run on this machine:
#   rovimal  the library's call (median over seeds 1..reps);
#   floor    the draw floor: a compiled loop (bench/drawfloor.c) making
#            exactly the unif_rand and norm_rand calls the run made, and
#            nothing else, its samples taken in turns with rovimal's. The
#            counts come from the run's outputs and from the state the
#            run left in R's generator (a normal by inversion takes two
#            uniforms, so that state gives the total of uniforms taken);
#            the loop must leave the very same state, or the benchmark
#            stops;
#   plain    the plain transcription of tests/testthat/fixtures/reference.c
#            on the same call; outputs that differ from the library's are
#            listed under the tables;
#   peers    the same model in another package: whole runs for the
#            sequential models (spatial::SSI, spatstat.random::rSSI, fixed
#            distance as dminsd with sd = 0); for the equilibrium models
#            spatstat.random::rmh with the matching interaction, moving
#            points (p = 1, the number of points fixed), timed per
#            proposal from the difference of two runs of N and 2N
#            proposals and scaled to the number of candidates rovimal's
#            run drew, so that both sides make the same number of tests.
# A column is skipped, from one size on, once its time predicted from the
# sizes before exceeds the budget (`--budget`, seconds per call; rovimal
# gets six times as much, the whole-run peers three times); the table
# says so.
# The growth exponent is the slope of log time on log n over the sizes of
# each family's fit range.
#
# Options: --quick (smaller sizes and budget, a few minutes), --budget=S,
# --reps=R (samples per short call, 3), --only=REGEX (workloads whose
# label matches), --save=FILE (the measurements, as an R data file),
# --report=FILE (the tables of saved measurements, measuring nothing),
# --against=FILE (an earlier run's saved measurements, to compare the
# times at 100 points with), --baseline=FILE (instead of the scaling run,
# every workload at 100 points in turns with FILE, the shared library of
# an earlier build: <lib>/rovimal/libs/rovimal.so after R CMD INSTALL).
# The markdown tables go to standard output, progress to standard error.

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))

opts <- commandArgs(trailingOnly = TRUE)
opt_value <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), opts, value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[length(hit)]) else default
}
quick <- "--quick" %in% opts
budget <- as.numeric(opt_value("budget", if (quick) 2 else 20))
reps <- as.integer(opt_value("reps", "3"))
only <- opt_value("only", "")
save <- opt_value("save", "")
report <- opt_value("report", "")
against <- opt_value("against", "")
baseline <- opt_value("baseline", "")
lib_budget <- 6 * budget
peer_budget <- 3 * budget

seq_sizes <- if (quick) c(100, 1000, 16000, 64000) else c(100, 1000, 4000, 16000, 64000, 256000)
seq_fit <- c(16000, 256000)
other_sizes <- if (quick) c(100, 300, 3000, 10000) else c(100, 300, 1000, 3000, 10000, 30000)
other_fit <- c(300, 30000)
# relocation also at 100,000 points, outside the fit, where the budget allows
reloc_sizes <- if (quick) other_sizes else c(other_sizes, 100000)

# ---- timing ---------------------------------------------------------------

elapsed <- function(f) {
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

# Calls of f that make a sample last about `min_sample` seconds: the call
# is repeated, twice as often each time, until the repeats last long
# enough for the clock (whose step is a millisecond) to measure them.
calls_per_sample <- function(f) {
  k <- 1
  repeat {
    t <- elapsed(function() for (i in seq_len(k)) f())
    if (t >= 0.02) return(max(1, ceiling(k * min_sample / t)))
    k <- 2 * k
  }
}

# Median seconds of f(seed) over seeds 1..reps. Each sample repeats the
# call often enough to last `min_sample` seconds; the first call warms up
# and, when it lasts `long_call` seconds or more, is the only sample.
min_sample <- 0.2
long_call <- 2
time_seeds <- function(f) {
  t1 <- elapsed(function() f(1))
  if (t1 >= long_call) return(list(time = t1, seeds = 1L))
  k <- calls_per_sample(function() f(1))
  ts <- vapply(seq_len(reps), function(s) elapsed(function() for (i in seq_len(k)) f(s)) / k,
               numeric(1))
  list(time = stats::median(ts), seeds = seq_len(reps))
}

# Median seconds of lib(seed) and of its draw floor over seeds 1..reps,
# their samples taken in turns (lib, floor, lib, floor, ...), so that a
# slow spell of a shared machine falls on both sides of the ratio rather
# than on one. The floor needs lib's outputs: every seed runs once first,
# then floor_of(seeds) gives the floor's call, f(s) for seed s. A long lib
# call is its own only sample, as in time_seeds().
time_in_turns <- function(lib, floor_of) {
  t1 <- elapsed(function() lib(1))
  long <- t1 >= long_call
  seeds <- if (long) 1L else seq_len(reps)
  for (s in seeds[-1]) lib(s)
  floor <- floor_of(seeds)
  if (long) return(list(lib = t1, floor = time_seeds(function(s) floor(1))$time, seeds = seeds))
  kl <- calls_per_sample(function() lib(1))
  kf <- calls_per_sample(function() floor(1))
  ts <- vapply(seeds, function(s) {
    c(elapsed(function() for (i in seq_len(kl)) lib(s)) / kl,
      elapsed(function() for (i in seq_len(kf)) floor(s)) / kf)
  }, numeric(2))
  list(lib = stats::median(ts[1, ]), floor = stats::median(ts[2, ]), seeds = seeds)
}

# Time predicted at size n from the times measured at smaller sizes: the
# local growth exponent of the last two (between 1 and 2.2), or 2.
predict_time <- function(ns, ts, n) {
  ok <- !is.na(ts)
  ns <- ns[ok]
  ts <- ts[ok]
  if (!length(ns)) return(0)
  k <- length(ns)
  e <- if (k >= 2) log(ts[k] / ts[k - 1]) / log(ns[k] / ns[k - 1]) else 2
  ts[k] * (n / ns[k])^min(max(e, 1), 2.2)
}

# ---- workloads --------------------------------------------------------------

# A workload gives, for a size n, the entry point and its .C arguments
# (`call`), and the draws of one run (`counts`, from the outputs and the
# uniforms U the run took): c(unif, norm, candidates). `peers` takes n and
# returns a named list of functions: of the seed for a whole run, or of
# the number of proposals when marked `per_proposal` (rmh_peer()).
workloads <- list()
workload <- function(label, sizes, fit, call, counts, peers = list()) {
  workloads[[length(workloads) + 1]] <<- list(label = label, sizes = sizes, fit = fit,
                                              call = call, counts = counts, peers = peers)
}

whole <- function(x) abs(x - round(x)) < 1e-9
draws <- function(unif, norm, cand, ok) {
  if (!ok || !whole(norm) || !whole(cand) || norm < 0 || cand < 0) {
    stop("the draws of a run do not add up")
  }
  c(unif = unif, norm = norm, cand = cand)
}

# Whole-run peers of the fixed-distance sequential model.
ssi_peers <- function(n, m) {
  list("spatial::SSI" = function(s) {
    spatial::ppregion(0, 1, 0, 1)
    set.seed(s)
    spatial::SSI(n, m)
  }, "spatstat.random::rSSI" = function(s) {
    set.seed(s)
    spatstat.random::rSSI(m, n, win = spatstat.geom::square(1))
  })
}

# A per-proposal peer: rmh of `model`, moving points only, from a start of
# `nstart` uniform points; `f(nrep)` runs nrep proposals.
rmh_peer <- function(name, model, nstart, periodic, fixall = FALSE) {
  peer <- list()
  peer[[name]] <- structure(function(nrep) {
    control <- spatstat.random::rmhcontrol(nrep = nrep, p = 1, expand = 1,
                                           periodic = periodic, fixall = fixall)
    suppressWarnings(spatstat.random::rmh(model, start = list(n.start = nstart),
                                          control = control, verbose = FALSE))
  }, per_proposal = TRUE)
  peer
}

unit <- c(0, 1, 0, 1)
spacing <- function(n) 1 / sqrt(n)

for (dens in c(0.2, 0.35)) local({
  dens <- dens
  workload(sprintf("`dminsd` sd = 0, density %.2f", dens), seq_sizes, seq_fit,
           call = function(n) list("dminsd", list(1, 1, n, mean_for(dens, n), 0,
                                                  xpts = double(n), ypts = double(n),
                                                  dmins = double(n), nrejects = integer(n))),
           counts = function(out, U, n) {
             cand <- n + sum(out$nrejects)
             draws(2 * cand, n, cand, out$xpts[1] != -1 && U == 2 * cand + 2 * n)
           },
           peers = function(n) ssi_peers(n, mean_for(dens, n)))
})

for (dens in c(0.2, 0.35)) local({
  dens <- dens
  workload(sprintf("`dminlul` sd = d/20, density %.2f", dens), seq_sizes, seq_fit,
           call = function(n) {
             m <- mean_for(dens, n)
             list("dminlul", list(unit, n, m, m / 20, 0, -1, 1L, xpts = double(n),
                                  ypts = double(n), dmins = double(n), nrejects = integer(n)))
           },
           counts = function(out, U, n) {
             cand <- n + sum(out$nrejects)
             norm <- (U - 2 * cand) / 2
             draws(2 * cand, norm, cand, out$xpts[1] != -1 && norm >= cand)
           })
})

# as many fixed points as points, on a jittered lattice, each keeping the
# candidates 0.3 of the lattice's spacing away
workload("`dminlulfix2` sd = d/20, density 0.20, n fixed points", seq_sizes, seq_fit,
         call = function(n) {
           m <- mean_for(0.2, n)
           k <- as.integer(ceiling(sqrt(n)))
           at <- (seq_len(k) - 0.5) / k
           jitter <- 0.3 / k * sin(seq_len(k * k))
           list("dminlulfix2", list(unit, n, m, m / 20, 0, -1, 1L, xpts = double(n),
                                    ypts = double(n), dmins = double(n),
                                    nrejects = integer(n + 1), rep(at, each = k) + jitter,
                                    rep(at, k) - jitter, k * k, 0.3 / k))
         },
         counts = function(out, U, n) {
           cand <- n + sum(out$nrejects)
           norm <- (U - 2 * cand) / 2
           draws(2 * cand, norm, cand, out$xpts[1] != -1 && norm >= cand)
         })

workload("`dminlul3d` sd = d/20, density 0.20", seq_sizes, seq_fit,
         call = function(n) {
           m <- mean_for(0.2, n, dim = 3)
           list("dminlul3d", list(1, 1, 1, n, m, m / 20, 0, -1, 1L, xpts = double(n),
                                  ypts = double(n), zpts = double(n), dmins = double(n),
                                  nrejects = integer(n)))
         },
         counts = function(out, U, n) {
           cand <- n + sum(out$nrejects)
           norm <- (U - 3 * cand) / 2
           draws(3 * cand, norm, cand, out$xpts[1] != -1 && norm >= cand)
         })

# Steps of a relocation or birth-and-death run.
steps <- function(n) 40 * n + 1

# Every birth attempt draws x, y, one uniform thrown away and one normal:
# with sd = d/20 and lower = 0 the bounded draw never draws again, since a
# normal by inversion never lies below -9.
workload("`dminlulbd` sd = d/20, density 0.30", reloc_sizes, other_fit,
         call = function(n) {
           m <- mean_for(0.3, n)
           list("dminlulbd", list(unit, n, m, m / 20, 0, -1, xpts = double(n),
                                  ypts = double(n), dmins = double(n)))
         },
         counts = function(out, U, n) {
           att <- (U - 2 * n - steps(n)) / 5
           draws(2 * n + steps(n) + 3 * att, att, att, TRUE)
         },
         peers = function(n) rmh_peer("rmh hardcore",
           spatstat.random::rmhmodel(cif = "hardcore", w = spatstat.geom::square(1),
                                     par = list(beta = n, hc = mean_for(0.3, n))),
           n, periodic = FALSE))

# Distances in units of the table: the side grows with n so that the mean
# spacing stays 4, and no candidate closer than 2 to a point is accepted.
acc_table <- c(0, 0, 0.25, 0.5, 0.75, 1, 1)
workload("`dminacc_bd` spacing 4, table to 5", reloc_sizes, other_fit,
         call = function(n) {
           side <- 4 * sqrt(n)
           list("dminacc_bd", list(side, side, n, acc_table, 5, 1, xpts = double(n),
                                   ypts = double(n), nrejects = integer(n)))
         },
         counts = function(out, U, n) {
           att <- steps(n) + max(out$nrejects)
           tests <- U - 2 * n - steps(n) - 3 * att
           draws(U, 0, att, tests >= 0 && tests <= att)
         })

# The same table for the sequential model: each candidate draws x, y and,
# within dmax of its nearest earlier point, the acceptance uniform.
workload("`dminacc` spacing 4, table to 5", seq_sizes, seq_fit,
         call = function(n) {
           side <- 4 * sqrt(n)
           list("dminacc", list(side, side, n, acc_table, 5, 1, xpts = double(n),
                                ypts = double(n), nrejects = integer(n)))
         },
         counts = function(out, U, n) {
           cand <- n + sum(out$nrejects)
           tests <- U - 2 * cand
           draws(U, 0, cand, tests >= 0 && tests <= cand)
         })

# Bivariate: half the points of each type, all three distances at
# density 0.2 for the whole pattern, 10 sweeps from a uniform start.
start_xy <- function(n) {
  set.seed(99)
  list(x = stats::runif(n), y = stats::runif(n))
}
workload("`bdmin_bd` n/2 + n/2, density 0.20, 10 sweeps", other_sizes, other_fit,
         call = function(n) {
           d <- mean_for(0.2, n)
           xy <- start_xy(n)
           list("bdmin_bd", list(unit, n %/% 2L, n - n %/% 2L, c(d, 0, d, 0, d, 0, 0, -1), 10L, 0L,
                                 xpts = xy$x, ypts = xy$y, rejects = integer(2)))
         },
         counts = function(out, U, n) {
           att <- 10 * n + sum(out$rejects)
           draws(2 * att, att, att, out$rejects[1] >= 0 && U == 4 * att)
         },
         peers = function(n) {
           d <- mean_for(0.2, n)
           rmh_peer("rmh multihard",
                    spatstat.random::rmhmodel(cif = "multihard", w = spatstat.geom::square(1),
                                              par = list(beta = c(n, n) / 2,
                                                         hradii = matrix(d, 2, 2)),
                                              types = c(1, 2)),
                    c(n %/% 2L, n - n %/% 2L), periodic = FALSE, fixall = TRUE)
         })

# Pairwise: hard core of half a mean spacing, range of 2.5 spacings.
amac_par <- function(n) c(delta = 0.5, phi = 2.5, kappa = 0.05) * c(spacing(n), spacing(n), 1)
workload("`pairwise_amac` range 2.5 spacings", other_sizes, other_fit,
         call = function(n) {
           p <- amac_par(n)
           list("pairwise_amac", list(1, 1, n, p[["delta"]], p[["phi"]], p[["kappa"]],
                                      xpts = double(n), ypts = double(n)))
         },
         counts = function(out, U, n) {
           cand <- (U - 2 * n - steps(n)) / 3
           draws(U, 0, cand, TRUE)
         },
         peers = function(n) {
           # the parametric function as a step table of 32 steps
           p <- amac_par(n)
           r <- p[["delta"]] + (p[["phi"]] - p[["delta"]]) * (1:32) / 32
           h <- ((r - p[["delta"]]) / (p[["phi"]] - p[["delta"]]) - 1 / 64)^p[["kappa"]]
           rmh_peer("rmh lookup (32 steps)",
                    spatstat.random::rmhmodel(cif = "lookup", w = spatstat.geom::square(1),
                                              par = list(beta = n, h = c(0, h),
                                                         r = c(p[["delta"]], r))),
                    n, periodic = FALSE)
         })

# Tabulated: 20 entries from a hard core at half a spacing (0.9 there)
# to 1 at three spacings, toroidal, 10 sweeps from a uniform start.
lut <- function(n) list(h = seq(0.9, 1, length.out = 20),
                        r = seq(0.5, 3, length.out = 20) * spacing(n))
workload("`pipp_lookup` LUT 20 to 3 spacings, torus, 10 sweeps", other_sizes,
         other_fit,
         call = function(n) {
           t <- lut(n)
           xy <- start_xy(n)
           list("pipp_lookup", list(unit, n, t$h, t$r, 20L, 10L, 0L, 1L, xpts = xy$x,
                                    ypts = xy$y, ok = integer(1)))
         },
         counts = function(out, U, n) draws(U, 0, U / 3, out$ok == 1),
         peers = function(n) {
           t <- lut(n)
           rmh_peer("rmh lookup",
                    spatstat.random::rmhmodel(cif = "lookup", w = spatstat.geom::square(1),
                                              par = list(beta = n, h = t$h, r = t$r)),
                    n, periodic = TRUE)
         })

# Two types, Strauss steps with a hard core: (hard core, range, value)
# per pair of types in mean spacings of the whole pattern.
strauss <- rbind(h1 = c(0.5, 2, 0.8), h2 = c(0.5, 2, 0.8), h12 = c(0.3, 1.5, 0.9))
workload("`pipp2_lookup` n/2 + n/2, Strauss steps to 2 spacings, torus, 10 sweeps",
         other_sizes, other_fit,
         call = function(n) {
           s <- spacing(n)
           xy <- start_xy(n)
           tab <- function(k) list(c(1, 1) * strauss[k, 3], strauss[k, 1:2] * s, 2L)
           list("pipp2_lookup", c(list(unit, n %/% 2L, n - n %/% 2L), tab(1), tab(2), tab(3),
                                  list(10L, 0L, 0L, 1L, xpts = xy$x, ypts = xy$y,
                                       ok = integer(1))))
         },
         counts = function(out, U, n) draws(U, 0, U / 3, out$ok == 1),
         peers = function(n) {
           s <- spacing(n)
           mat <- function(col) matrix(strauss[c(1, 3, 3, 2), col], 2, 2)
           rmh_peer("rmh straushm",
                    spatstat.random::rmhmodel(cif = "straushm", w = spatstat.geom::square(1),
                                              par = list(beta = c(n, n) / 2, gamma = mat(3),
                                                         iradii = s * mat(2), hradii = s * mat(1)),
                                              types = c(1, 2)),
                    c(n %/% 2L, n - n %/% 2L), periodic = TRUE, fixall = TRUE)
         })

all_workloads <- workloads
if (nzchar(only)) workloads <- Filter(function(w) grepl(only, w$label), workloads)

# ---- measuring --------------------------------------------------------------

progress <- function(...) message(format(Sys.time(), "%H:%M:%S "), sprintf(...))
`%||%` <- function(a, b) if (is.null(a)) b else a

# Seconds per proposal of a per-proposal peer: a pilot of 1,000 proposals
# sizes N so that a run lasts about a second (within the budget), then
# the difference of runs of 2N and N proposals, which cancels the set-up.
per_proposal <- function(f) {
  pilot <- elapsed(function() f(1000))
  target <- min(1, budget / 4)
  nrep <- max(2000, round(target / max(pilot / 1000, 1e-8)))
  t1 <- time_seeds(function(s) f(nrep))$time
  t2 <- time_seeds(function(s) f(2 * nrep))$time
  per <- (t2 - t1) / nrep
  if (per > 0) per else NA
}

# Measures every workload; returns the run: its rows (one per workload and
# size) and what the report says about it.
measure <- function() {
  build_reference()
  build_library(file.path("bench", "drawfloor.c"))
  started <- Sys.time()
  machine <- machine_line()
  rows <- list()
  notes <- character()
  sink(nullfile())  # the simulators' reports
  on.exit(sink())
  for (w in workloads) {
    done <- list(lib = numeric(), floor = numeric(), plain = numeric(), peers = list())
    stopped <- c(lib = FALSE, plain = FALSE)
    peer_stopped <- list()
    for (n in as.integer(w$sizes)) {
      row <- list(label = w$label, n = n, lib = NA, floor = NA, plain = NA, peers = list())
      measured <- w$sizes[seq_along(done$lib)]
      if (!stopped[["lib"]] && predict_time(measured, done$lib, n) > lib_budget) stopped[["lib"]] <- TRUE
      if (stopped[["lib"]]) {
        row$lib_skip <- TRUE
        done$lib <- c(done$lib, NA)
        done$floor <- c(done$floor, NA)
        done$plain <- c(done$plain, NA)
        rows[[length(rows) + 1]] <- row
        next
      }
      cl <- w$call(n)
      name <- cl[[1]]
      args <- cl[[2]]
      progress("%s, n = %d: rovimal and its draw floor", w$label, n)
      outs <- list()
      states <- list()
      cnt <- list()
      floor_of <- function(seeds) {
        cnt <<- lapply(seeds, function(s) w$counts(outs[[s]], uniforms_taken(s, states[[s]]), n))
        function(s) {
          set.seed(s)
          .C("draw_floor", cnt[[s]][["unif"]], cnt[[s]][["norm"]], double(1), PACKAGE = "drawfloor")
        }
      }
      tt <- time_in_turns(function(s) {
        outs[[s]] <<- run_c(name, args, "rovimal", s)
        states[[s]] <<- .Random.seed
      }, floor_of)
      lib <- list(time = tt$lib, seeds = tt$seeds)
      fl <- list(time = tt$floor)
      for (s in tt$seeds) {
        set.seed(s)
        .C("draw_floor", cnt[[s]][["unif"]], cnt[[s]][["norm"]], double(1), PACKAGE = "drawfloor")
        if (!identical(.Random.seed, states[[s]])) {
          stop(sprintf("%s, n = %d: the draw floor does not leave the run's random state", w$label, n))
        }
      }
      row$lib <- lib$time
      row$floor <- fl$time
      row$cand <- cnt[[1]][["cand"]]
      done$lib <- c(done$lib, lib$time)
      done$floor <- c(done$floor, fl$time)

      measured <- w$sizes[seq_along(done$lib)]
      if (!stopped[["plain"]] &&
          predict_time(measured[-length(measured)], done$plain, n) > budget) stopped[["plain"]] <- TRUE
      if (stopped[["plain"]]) {
        row$plain_skip <- TRUE
        done$plain <- c(done$plain, NA)
      } else {
        progress("%s, n = %d: plain", w$label, n)
        same <- TRUE
        plain <- time_seeds(function(s) {
          out <- run_c(name, args, "reference", s)
          same <<- same && identical(out, outs[[s]] %||% out)
        })
        if (!same) {
          notes[length(notes) + 1] <- sprintf(
            "%s, n = %d: outputs differ from the plain transcription", w$label, n)
        }
        row$plain <- plain$time
        done$plain <- c(done$plain, plain$time)
      }

      peers <- if (n > 100 && is.function(w$peers)) w$peers(n) else list()
      for (pn in names(peers)) {
        f <- peers[[pn]]
        prev <- done$peers[[pn]] %||% list(n = numeric(), t = numeric())
        if (isTRUE(peer_stopped[[pn]]) ||
            (is.null(attr(f, "per_proposal")) && predict_time(prev$n, prev$t, n) > peer_budget)) {
          peer_stopped[[pn]] <- TRUE
          row$peers[[pn]] <- NA
          next
        }
        progress("%s, n = %d: %s", w$label, n, pn)
        t <- if (isTRUE(attr(f, "per_proposal"))) per_proposal(f) * row$cand else time_seeds(f)$time
        row$peers[[pn]] <- t
        done$peers[[pn]] <- list(n = c(prev$n, n), t = c(prev$t, t))
      }
      rows[[length(rows) + 1]] <- row
    }
  }
  list(rows = rows, notes = notes, machine = machine, started = started,
       minutes = as.numeric(difftime(Sys.time(), started, units = "mins")), quick = quick,
       budget = budget, peer_budget = peer_budget, reps = reps)
}

# ---- report -----------------------------------------------------------------

ms <- function(t) {
  if (is.na(t)) return("")
  trimws(formatC(1000 * t, digits = 3, format = "fg", big.mark = ","))
}
ratio <- function(a, b) if (is.na(a) || is.na(b)) "" else trimws(formatC(a / b, digits = 3, format = "fg"))
num <- function(n) formatC(n, format = "d", big.mark = ",")
fmt_e <- function(e) if (is.na(e)) "" else formatC(e, digits = 2, format = "f")

# Slope of log time on log n, where two or more sizes were measured.
slope <- function(n, t) {
  ok <- !is.na(t)
  if (sum(ok) < 2) return(NA)
  unname(stats::coef(stats::lm(log(t[ok]) ~ log(n[ok])))[2])
}

rows_of <- function(run, label) Filter(function(r) r$label == label, run$rows)
row_at <- function(run, label, n) Find(function(r) r$label == label && r$n == n, run$rows)
fit_of <- function(label) Find(function(w) w$label == label, all_workloads)$fit

# Growth exponents of one workload over its fit range: rovimal, floor,
# plain and each peer.
exponents <- function(run, label) {
  fit <- fit_of(label)
  rs <- Filter(function(r) r$n >= fit[1] && r$n <= fit[2], rows_of(run, label))
  n <- vapply(rs, `[[`, 0, "n")
  get <- function(k) vapply(rs, function(r) as.numeric(r[[k]]), 0)
  pn <- unique(unlist(lapply(rs, function(r) names(r$peers))))
  pe <- vapply(pn, function(p) slope(n, vapply(rs, function(r) r$peers[[p]] %||% NA, 0)), 0)
  list(n = n, lib = slope(n, get("lib")), floor = slope(n, get("floor")),
       plain = slope(n, get("plain")), peers = pe[!is.na(pe)])
}

print_tables <- function(run) {
  lib_budget <- 6 * run$budget
  peer_budget <- run$peer_budget %||% run$budget
  skip <- function(b) sprintf("skipped (over %g s)", b)
  cat(sprintf("Scaling benchmark%s, %s UTC, %.0f min; budget %g s per call (rovimal %g s, whole-run peers %g s), %d samples per short call.\n\n",
              if (run$quick) " (--quick)" else "",
              format(run$started, format = "%Y-%m-%d %H:%M", tz = "UTC"), run$minutes,
              run$budget, lib_budget, peer_budget, run$reps))
  cat("Machine: ", run$machine, ".\n\n", sep = "")
  cat("| workload | n | rovimal ms | draw floor ms | rovimal / floor | plain ms | plain / rovimal | peer | peer ms | peer / rovimal |\n")
  cat("|---|---|---|---|---|---|---|---|---|---|\n")
  last <- ""
  for (r in run$rows) {
    lab <- if (r$label != last) r$label else ""
    last <- r$label
    if (isTRUE(r$lib_skip)) {
      cat(sprintf("| %s | %s | %s | | | | | | | |\n", lab, num(r$n), skip(lib_budget)))
      next
    }
    plain <- if (isTRUE(r$plain_skip)) skip(run$budget) else ms(r$plain)
    cells <- c(lab, num(r$n), ms(r$lib), ms(r$floor), ratio(r$lib, r$floor), plain,
               ratio(r$plain, r$lib))
    pn <- names(r$peers)
    if (!length(pn)) {
      cat("|", paste(c(cells, "", "", ""), collapse = " | "), "|\n")
      next
    }
    for (k in seq_along(pn)) {
      t <- r$peers[[k]]
      peer <- c(pn[k], if (is.na(t)) skip(peer_budget) else ms(t), ratio(t, r$lib))
      if (k > 1) cells <- rep("", length(cells))
      cat("|", paste(c(cells, peer), collapse = " | "), "|\n")
    }
  }

  cat("\nGrowth exponents (slope of log time on log n):\n\n")
  cat("| workload | sizes | rovimal | draw floor | plain | peer |\n|---|---|---|---|---|---|\n")
  for (label in unique(vapply(run$rows, `[[`, "", "label"))) {
    e <- exponents(run, label)
    if (!length(e$n)) next
    cat(sprintf("| %s | %s-%s | %s | %s | %s | %s |\n", label, num(min(e$n)), num(max(e$n)),
                fmt_e(e$lib), fmt_e(e$floor), fmt_e(e$plain),
                paste(sprintf("%s %s", names(e$peers), vapply(e$peers, fmt_e, "")),
                      collapse = "; ")))
  }
  cat("\nThe draw floor makes the run's own unif_rand and norm_rand calls (a normal by inversion takes",
      "two uniforms) and leaves R's generator in the run's final state. Peers: spatial::SSI and",
      "spatstat.random::rSSI run the whole fixed-distance model; the rmh times are its time per",
      "proposal (moving one point, the number of points fixed) times the candidates rovimal drew.\n")
  if (length(run$notes)) cat("\n", paste0("- ", run$notes, "\n"), sep = "")
}

# The targets, each with its measurement. A peer skipped at
# 256,000 points is predicted from its sizes before, and said so.
print_targets <- function(run, against) {
  verdict <- function(ok) if (is.na(ok)) "not measured" else if (ok) "met" else "missed"
  line <- function(...) cat("- ", sprintf(...), "\n", sep = "")
  sub_line <- function(...) cat("  - ", sprintf(...), "\n", sep = "")
  label_of <- function(prefix) Find(function(l) startsWith(l, prefix),
                                    unique(vapply(run$rows, `[[`, "", "label")))
  floor_ratio <- function(r) if (is.null(r) || is.na(r$lib)) NA else r$lib / r$floor
  cat("\nTargets:\n\n")
  for (t in list(list("`dminsd` sd = 0, density 0.20", 3), list("`dminsd` sd = 0, density 0.35", 4),
                 list("`dminlul` sd = d/20, density 0.20", 3),
                 list("`dminlul` sd = d/20, density 0.35", 3))) {
    if (is.null(label_of(t[[1]]))) next
    q <- floor_ratio(row_at(run, t[[1]], 256000))
    if (is.na(q)) {
      line("%s at 256,000 points: not measured", t[[1]])
      next
    }
    line("%s at 256,000 points: %s times the draw floor (target %g): %s", t[[1]],
         ratio(q, 1), t[[2]], verdict(q <= t[[2]]))
    r <- row_at(run, t[[1]], 256000)
    if (startsWith(t[[1]], "`dminsd`")) {
      ssi <- Filter(function(x) !is.na(x$peers[["spatial::SSI"]] %||% NA), rows_of(run, t[[1]]))
      n <- vapply(ssi, `[[`, 0, "n")
      tt <- vapply(ssi, function(x) x$peers[["spatial::SSI"]], 0)
      p <- if (256000 %in% n) tt[n == 256000] else if (length(n)) predict_time(n, tt, 256000) else NA
      how <- if (256000 %in% n) "measured" else sprintf("SSI predicted from n = %s", paste(num(n), collapse = ", "))
      sub_line("spatial::SSI / rovimal at 256,000 points: %s (%s; target 200): %s",
           ratio(p, r$lib), how, verdict(p / r$lib >= 200))
    }
  }
  in_range <- function(label, lo, hi) {
    Filter(function(r) r$n >= lo && r$n <= hi && !is.na(r$lib), rows_of(run, label))
  }
  for (prefix in c("`dminlulbd`", "`dminacc_bd`")) {
    label <- label_of(prefix)
    if (is.null(label)) next
    rs <- in_range(label, 300, 30000)
    q <- vapply(rs, floor_ratio, 0)
    line("%s from 300 to 30,000 points: at most %s times the draw floor, at %s points (target 2.5): %s",
         prefix, ratio(max(q), 1), num(rs[[which.max(q)]]$n), verdict(max(q) <= 2.5))
    big <- row_at(run, label, 100000)
    sub_line("at 100,000 points: %s", if (is.null(big) || is.na(big$lib)) "not measured" else
         sprintf("%.1f s", big$lib))
  }
  for (prefix in c("`pairwise_amac`", "`pipp_lookup`", "`pipp2_lookup`", "`bdmin_bd`")) {
    label <- label_of(prefix)
    if (is.null(label)) next
    rs <- in_range(label, 3000, Inf)
    if (!length(rs)) {
      line("%s from 3,000 points: not measured", prefix)
      next
    }
    q <- vapply(rs, floor_ratio, 0)
    peer <- vapply(rs, function(r) r$peers[[1]] / r$lib, 0)
    line("%s from 3,000 to %s points: at most %s times the draw floor (target 10, stretch 5): %s; rmh / rovimal at least %s (target 10): %s",
         prefix, num(max(vapply(rs, `[[`, 0, "n"))), ratio(max(q), 1),
         if (max(q) <= 5) "met, stretch too" else verdict(max(q) <= 10),
         ratio(min(peer, na.rm = TRUE), 1), verdict(min(peer, na.rm = TRUE) >= 10))
  }
  for (label in unique(vapply(run$rows, `[[`, "", "label"))) {
    e <- exponents(run, label)
    target <- if (fit_of(label)[1] == seq_fit[1]) 1.1 else 1.2
    line("growth exponent of %s over %s-%s: %.3f (target %g): %s", label, num(min(e$n)),
         num(max(e$n)), e$lib, target, verdict(e$lib <= target))
  }
  if (is.null(against)) {
    line("at 100 points: give an earlier run with --against=FILE to compare")
    return(invisible())
  }
  cat(sprintf("\nAt 100 points, this run against the run of %s UTC (time, and time over the draw floor, as a ratio of the two runs):\n\n",
              format(against$started, format = "%Y-%m-%d %H:%M", tz = "UTC")))
  cat("| workload | rovimal ms | earlier ms | ratio | rovimal / floor | earlier | ratio |\n|---|---|---|---|---|---|---|\n")
  for (label in unique(vapply(run$rows, `[[`, "", "label"))) {
    a <- row_at(run, label, 100)
    b <- row_at(against, label, 100)
    if (is.null(a) || is.null(b)) next
    cat(sprintf("| %s | %s | %s | %s | %s | %s | %s |\n", label, ms(a$lib), ms(b$lib),
                ratio(a$lib, b$lib), ratio(a$lib, a$floor), ratio(b$lib, b$floor),
                ratio(a$lib / a$floor, b$lib / b$floor)))
  }
}

# Every workload at 100 points in this build and in an earlier one, the
# two calls taking turns sample by sample, so that both meet the same
# load; a sample repeats its call for `min_sample` seconds.
compare_small <- function(so, n = 100L, samples = 15) {
  file.copy(so, file.path(tempdir(), "baseline.so"), overwrite = TRUE)
  dyn.load(file.path(tempdir(), "baseline.so"))
  sink(nullfile())
  on.exit(sink())
  res <- lapply(workloads, function(w) {
    progress("%s, n = %d: rovimal and baseline in turns", w$label, n)
    cl <- w$call(n)
    fs <- lapply(c("rovimal", "baseline"), function(pkg) function(s) run_c(cl[[1]], cl[[2]], pkg, s))
    k <- calls_per_sample(function() fs[[1]](1))
    # the order within a pair of samples alternates too
    t <- vapply(seq_len(samples), function(j) {
      order <- if (j %% 2) 1:2 else 2:1
      t <- numeric(2)
      for (o in order) t[o] <- elapsed(function() for (i in seq_len(k)) fs[[o]](1)) / k
      t
    }, numeric(2))
    c(lib = stats::median(t[1, ]), base = stats::median(t[2, ]))
  })
  sink()
  on.exit()
  cat(sprintf("At %d points, this build against the baseline, in turns (medians of %d samples); machine: %s.\n\n",
              n, samples, machine_line()))
  cat("| workload | rovimal ms | baseline ms | rovimal / baseline |\n|---|---|---|---|\n")
  for (i in seq_along(workloads)) {
    cat(sprintf("| %s | %s | %s | %s |\n", workloads[[i]]$label, ms(res[[i]][["lib"]]),
                ms(res[[i]][["base"]]), ratio(res[[i]][["lib"]], res[[i]][["base"]])))
  }
}

if (nzchar(baseline)) {
  compare_small(baseline)
} else {
  run <- if (nzchar(report)) readRDS(report) else measure()
  if (nzchar(save)) saveRDS(run, save)
  print_tables(run)
  print_targets(run, if (nzchar(against)) readRDS(against))
}
