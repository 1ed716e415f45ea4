# The size of dmin_test() at the 5 % level, with both corrections, by
# simulation from the fitted model itself (and its power, on data from
# other processes, the alternatives): each pattern is drawn at
# known parameters, fitted with fit_dmin()'s defaults and tested once
# with dmin_test()'s two-stage form (`nsim` simulations, `refits`
# refits), which also gives the uncorrected (default) p-value of the
# same simulations. Each pattern's result is saved as it finishes (one file
# per pattern in `out`), the settings taken in turn, so a run stopped at
# any time leaves every setting with about as many patterns; `report=1`
# summarises whatever is there.
#
# The report, per setting: the number of patterns, the rejection rate
# at 5 % and 10 % of the two-stage and of the uncorrected p-value with
# Monte Carlo standard errors, the mean p-values, and a check of what the
# two-stage test rests on: the data's uncorrected p-values and the
# refits' (pooled) should have the same distribution, so their means and
# their shares at most 0.05 are printed side by side, and the refits'
# share with p at most the data's (the two-stage p-value's numerator
# divided by the refits), which is uniform when the two agree.
#
# Run by hand: Rscript bench/size.R [patterns=200] [workers=4] [seed=1]
#   [nsim=99] [refits=39] [only=name,name] [out=bench/size-out] [report=0]
# (standard output, where the library's reject-cap lines may go, to
# /dev/null; the report goes to standard error).

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))
options(width = 160)

args <- bench_args(list(patterns = 200, workers = 4, seed = 1, nsim = 99, refits = 39, only = "",
             out = "bench/size-out", report = 0))

unit <- c(0, 1, 0, 1)
away <- c(10, 11.5, -3, -2)

one_type <- function(name, n, mean, cv, win = unit, model = "dminsd") {
  simulator <- getExportedValue("rovimal", model)
  list(name = name, draw = function() simulator(n, mean, cv * mean, win = win),
       fit = function(X) fit_dmin(spatstat.geom::as.ppp(X), model))
}

two_type <- function(name, n1, n2, d, win = unit) {
  list(name = name, draw = function() {
    start <- list(x = win[1] + stats::runif(n1 + n2) * diff(win[1:2]),
                  y = win[3] + stats::runif(n1 + n2) * diff(win[3:4]),
                  type = factor(rep(c("a", "b"), c(n1, n2))))
    bdmin_bd(start, d1 = c(d[1], 0), d2 = c(d[2], 0), d12 = c(d[3], 0), nsweeps = 10, win = win)
  }, fit = function(X) fit_dmin(spatstat.geom::as.ppp(X, marks = "type"), "bdmin_bd"))
}

settings <- list(
  one_type("dminsd n=200 density 0.3 cv=0.25", 200, mean_for(0.3, 200), 0.25),
  one_type("dminsd n=100 density 0.05 cv=0.25", 100, mean_for(0.05, 100), 0.25),
  one_type("dminsd n=80 off-origin density 0.3 cv=0.4", 80, mean_for(0.3, 80, 1.5), 0.4,
           win = away),
  two_type("bdmin_bd 50+50 sd 0", 50, 50, c(0.08, 0.07, 0.03)),
  one_type("dminl n=100 thin density 0.3 cv=0.2", 100, mean_for(0.3, 100), 0.2,
           win = c(0, 2, 0, 0.5), model = "dminl"))
# The alternatives, data that are not from the fitted model: the share
# rejected is the test's power. Complete spatial randomness is dminsd's
# limit as its mean goes to 0, where the test should not reject.
away_win <- spatstat.geom::owin(away[1:2], away[3:4])
alternative <- function(name, draw, model = "dminsd") {
  list(name = name, role = "power", draw = draw, fit = function(X) fit_dmin(X, model))
}
alternatives <- list(
  alternative("Strauss beta 250 gamma 0.2 R 0.06 off-origin fitted dminsd",
              function() spatstat.random::rStrauss(250, 0.2, 0.06, W = away_win)),
  alternative("Matern cluster 20 0.08 10 fitted dminsd",
              function() spatstat.random::rMatClust(20, 0.08, 10)),
  alternative("CSR n=200 fitted dminsd", function() spatstat.random::runifpoint(200)),
  alternative("dminsd n=200 density 0.35 fitted dminl", function() {
    repeat {
      p <- dminsd(200, mean_for(0.35, 200), 0.25 * mean_for(0.35, 200))
      if (p$success) return(spatstat.geom::as.ppp(p))
    }
  }, model = "dminl"))
settings <- lapply(settings, function(s) c(s, role = "size"))
wanted <- if (nzchar(args$only)) strsplit(args$only, ",")[[1]] else
  vapply(c(settings, alternatives), `[[`, "", "name")

file_of <- function(s, i) {
  file.path(args$out, sprintf("%s--%04d.rds", gsub("[^A-Za-z0-9.=+]+", "_", s$name), i))
}

# One pattern of setting s from its own stream: a completed pattern (the
# data exist, so a run that stops early is drawn again; a ppp of another
# process is complete), its fit and its test; the result is saved in its
# file.
one_pattern <- function(s, i, stream) {
  assign(".Random.seed", stream, envir = globalenv())
  repeat {
    X <- suppressWarnings(s$draw())
    if (!identical(X$success, FALSE)) break
  }
  t0 <- proc.time()[["elapsed"]]
  res <- tryCatch({
    fit <- suppressWarnings(s$fit(X))
    tt <- suppressWarnings(dmin_test(fit, nsim = args$nsim, correction = "two-stage",
                                              refits = args$refits))
    list(p = tt$p.value, p0 = tt$p.uncorrected, refit_p = tt$refit_p, estimate = coef(fit))
  }, error = function(e) list(error = conditionMessage(e)))
  res$time <- proc.time()[["elapsed"]] - t0
  saveRDS(res, file_of(s, i))
  TRUE
}

share_se <- function(x) {
  x <- x[!is.na(x)]
  if (!length(x)) return("-")
  m <- mean(x)
  sprintf("%5.1f (%3.1f)", 100 * m, 100 * sqrt(m * (1 - m) / length(x)))
}

report <- function() {
  rows <- list()
  for (s in Filter(function(s) s$name %in% wanted, c(settings, alternatives))) {
    files <- Sys.glob(sub("--[0-9]+[.]rds$", "--*.rds", file_of(s, 1)))
    if (!length(files)) next
    res <- lapply(files, readRDS)
    bad <- vapply(res, function(r) !is.null(r$error), logical(1))
    ok <- res[!bad]
    if (!length(ok)) next
    p <- vapply(ok, `[[`, numeric(1), "p")
    p0 <- vapply(ok, `[[`, numeric(1), "p0")
    refit <- unlist(lapply(ok, `[[`, "refit_p"))
    # each pattern's share of refits at most its own uncorrected p-value
    below <- vapply(ok, function(r) mean(r$refit_p <= r$p0, na.rm = TRUE), numeric(1))
    rows[[length(rows) + 1L]] <- data.frame(
      setting = s$name, role = s$role, patterns = length(ok), failed = sum(bad),
      `two-stage 5 % (SE)` = share_se(p <= 0.05), `10 % (SE)` = share_se(p <= 0.1),
      `uncorrected 5 % (SE)` = share_se(p0 <= 0.05), `10 % ` = share_se(p0 <= 0.1),
      `mean p0` = round(mean(p0), 3), `mean refit p` = round(mean(refit, na.rm = TRUE), 3),
      `refit p <= .05 %` = round(100 * mean(refit <= 0.05, na.rm = TRUE), 1),
      `refits <= p0 (mean)` = round(mean(below), 3),
      `median s` = round(stats::median(vapply(ok, `[[`, numeric(1), "time"))),
      check.names = FALSE)
    if (any(bad)) say("%s: first failure: %s\n", s$name, res[bad][[1]]$error)
  }
  if (length(rows)) {
    say("%s\n", paste(utils::capture.output(print(do.call(rbind, rows), row.names = FALSE)),
                      collapse = "\n"))
  }
}

if (isTRUE(args$report == 1)) {
  report()
  quit(save = "no")
}

dir.create(args$out, showWarnings = FALSE, recursive = TRUE)
RNGkind("L'Ecuyer-CMRG")
set.seed(args$seed)
# pattern i of setting k from stream (i - 1) K + k of the K settings, in
# turn, so that a pattern's data do not depend on which settings run; the
# alternatives from a sequence of streams of their own, so that adding
# one leaves the null settings' patterns as they were
jobs_of <- function(list, first) {
  stream <- first
  jobs <- list()
  for (i in seq_len(args$patterns)) {
    for (k in seq_along(list)) {
      stream <- parallel::nextRNGStream(stream)
      if (list[[k]]$name %in% wanted && !file.exists(file_of(list[[k]], i))) {
        jobs[[length(jobs) + 1L]] <- list(s = list[[k]], i = i, stream = stream)
      }
    }
  }
  jobs
}
jobs <- jobs_of(settings, .Random.seed)
set.seed(args$seed + 1L)
jobs <- c(jobs, jobs_of(alternatives, .Random.seed))
say("%d patterns to run on %d workers\n", length(jobs), args$workers)
invisible(parallel::mclapply(jobs, function(j) one_pattern(j$s, j$i, j$stream),
                             mc.cores = args$workers, mc.preschedule = FALSE,
                             mc.set.seed = FALSE))
report()
