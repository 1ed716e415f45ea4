# The time of fit_dmin() over a table of settings, and a checksum of
# everything each fit returns, so that a change meant only to make the
# fits faster can be shown to leave them as they were. For each setting,
# `datasets` patterns are drawn at the truth (pattern i from seed
# seed * 100000 + i), each fitted from the same seed on every number of
# cores in `cores`; per setting and number of cores it prints the median
# and the largest fit time, and per pattern a checksum of the fit's
# estimates, intervals, standard errors, contrast, the points it ran with
# their contrasts, its runs and its answer on inhibition. Fits on
# different numbers of cores must have the same checksum.
#
#   Rscript bench/fit-speed.R [datasets=10] [cores=1,4] [seed=1]
#     [only=name,name] [save=FILE] [compare=FILE] [profile=FILE]
#
# `save` writes the fits' results to FILE (an .rds), `compare` reads such
# a file, from another build, and says for each setting how many of its
# fits are identical (bit for bit) to those there. Run it on two builds
# in turns, setting by setting (`only`), so that a change in the
# machine's load falls on both alike. `profile` writes an Rprof profile
# of the serial fits (the pool's forked workers hide their runs from it,
# so the profile sees only this session's part). The report goes to
# standard error.

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))

args <- bench_args(list(datasets = 10, cores = "1,4", seed = 1, only = "", save = "",
                        compare = "", profile = ""))
cores <- as.integer(strsplit(as.character(args$cores), ",", fixed = TRUE)[[1]])

unit <- c(0, 1, 0, 1)
thin <- c(0, 2, 0, 0.5)

# A setting: its name, how one pattern is drawn, and the fit of it (with
# the simulator's arguments `...`, and `fit_args` for the fit alone).
one_type <- function(name, model, n, mean, sd, win = unit, fit_args = list(), ...) {
  fixed <- list(...)
  list(name = name, draw = function() {
    repeat {
      p <- suppressWarnings(do.call(model, c(list(n = n, mean = mean, sd = sd, win = win), fixed)))
      if (isTRUE(p$success)) return(p)
    }
  }, fit = function(X, cores) {
    do.call(fit_dmin, c(list(X, model), fixed, fit_args, list(cores = cores)))
  })
}

two_type <- function(name, n1, n2, d) {
  list(name = name, draw = function() {
    start <- list(x = stats::runif(n1 + n2), y = stats::runif(n1 + n2),
                  type = factor(rep(c("a", "b"), c(n1, n2))))
    spatstat.geom::as.ppp(bdmin_bd(start, d1 = c(d[1], 0), d2 = c(d[2], 0), d12 = c(d[3], 0),
                                   nsweeps = 10, win = unit), marks = "type")
  }, fit = function(X, cores) fit_dmin(X, "bdmin_bd", cores = cores))
}

m200 <- mean_for(0.3, 200)
m500 <- mean_for(0.3, 500)
m100 <- mean_for(0.3, 100)
m50 <- mean_for(0.3, 50)
settings <- list(
  one_type("dminsd n=50", "dminsd", 50, m50, 0.25 * m50),
  one_type("dminsd n=200 sd=0 hard", "dminsd", 200, m200, 0, fit_args = list(sd = 0)),
  one_type("dminsd n=200", "dminsd", 200, m200, 0.25 * m200),
  one_type("dminsd n=500", "dminsd", 500, m500, 0.25 * m500),
  one_type("dminsd thin n=300 edge", "dminsd", 300, 0.035, 0.014, win = thin),
  one_type("dminl n=200", "dminl", 200, m200, 0.25 * m200),
  one_type("dminl n=500", "dminl", 500, m500, 0.25 * m500),
  one_type("dminlul bounds n=200", "dminlul", 200, 0.04, 0.01, lower = 0.02, upper = 0.06),
  one_type("dminlulbd n=100", "dminlulbd", 100, m100, 0.25 * m100),
  one_type("dminlulbd n=100 sparse", "dminlulbd", 100, mean_for(0.15, 100),
           0.25 * mean_for(0.15, 100)),
  two_type("bdmin_bd 100+100", 100, 100, c(0.06, 0.05, 0.02)))
if (nzchar(args$only)) {
  wanted <- strsplit(args$only, ",", fixed = TRUE)[[1]]
  settings <- Filter(function(s) s$name %in% wanted, settings)
}

# What a fit returns that a faster fit must keep.
kept <- function(fit) {
  fit[c("estimate", "interval", "se", "contrast", "points", "runs", "inhibition", "sims")]
}

checksum <- function(x) {
  f <- tempfile()
  on.exit(unlink(f))
  con <- file(f, "wb")
  serialize(x, con, xdr = TRUE)
  close(con)
  substr(unname(tools::md5sum(f)), 1, 10)
}

# The first fit of a session pays for loading what it uses (some 0.8 s),
# which no other fit pays for: one small fit first, untimed.
set.seed(1)
invisible(fit_dmin(dminsd(50, 0.05), "dminsd", nsim = 2, nr = 4))

old <- if (nzchar(args$compare) && file.exists(args$compare)) readRDS(args$compare)
results <- if (nzchar(args$save) && file.exists(args$save)) readRDS(args$save) else list()
say("fit_dmin speed: %d patterns per setting, cores %s; %s\n", args$datasets,
    paste(cores, collapse = ", "), machine_line())
if (nzchar(args$profile)) Rprof(args$profile, interval = 0.005)
for (s in settings) {
  fits <- vector("list", args$datasets)
  times <- matrix(NA_real_, args$datasets, length(cores))
  sums <- matrix("", args$datasets, length(cores))
  for (i in seq_len(args$datasets)) {
    set.seed(args$seed * 100000 + i)
    X <- s$draw()
    for (k in seq_along(cores)) {
      if (nzchar(args$profile) && cores[k] > 1L) Rprof(NULL)
      set.seed(args$seed * 100000 + i)
      t0 <- proc.time()[["elapsed"]]
      fit <- suppressWarnings(s$fit(X, cores[k]))
      times[i, k] <- proc.time()[["elapsed"]] - t0
      if (nzchar(args$profile) && cores[k] > 1L) Rprof(args$profile, append = TRUE, interval = 0.005)
      sums[i, k] <- checksum(kept(fit))
      if (k == 1L) fits[[i]] <- kept(fit)
    }
  }
  for (k in seq_along(cores)) {
    say("%-24s cores %d: median %5.2f s, max %5.2f s\n", s$name, cores[k],
        stats::median(times[, k]), max(times[, k]))
  }
  say("%-24s checksums: %s\n", s$name, paste(sums[, 1], collapse = " "))
  if (any(sums != sums[, 1])) {
    say("%-24s DIFFER between cores in patterns %s\n", s$name,
        paste(which(rowSums(sums != sums[, 1]) > 0), collapse = ", "))
  }
  if (!is.null(old[[s$name]])) {
    same <- vapply(seq_along(fits), function(i) identical(fits[[i]], old[[s$name]]$fits[[i]]),
                   logical(1))
    say("%-24s identical to %s: %d of %d\n", s$name, args$compare, sum(same), length(same))
  }
  results[[s$name]] <- list(fits = fits, times = times, cores = cores, sums = sums)
  if (nzchar(args$save)) saveRDS(results, args$save)
}
if (nzchar(args$profile)) Rprof(NULL)
