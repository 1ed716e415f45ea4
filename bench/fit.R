# Accuracy, speed and the test's size and power of fit_dmin(), by
# simulation at known parameters, over a table of settings (run by
# `make bench-fit`, never by the tests). It measures whatever fit_dmin()
# and dmin_test() do on the branch it runs on.
#
# Each setting names the model that makes the data (a d_min model at
# known parameters, complete spatial randomness, a Strauss or a Matern
# cluster process), the model fitted to them, the window and the number
# of points. `null` settings are data from the fitted model: there the
# test's rejection rate is its size; in the others it is its power.
#
# Accuracy: `patterns` patterns per setting, times the setting's weight
# (each from a stream of its own, run in parallel on `workers`
# processes, each fit on one core),
# fitted with the defaults; per parameter the bias and RMSE relative to
# the truth and the coverage of the printed interval, with Monte Carlo
# standard errors. The first `tested` of them are also tested with
# dmin_test()'s two-stage form (`test_nsim` simulations, `refits`
# refits) and with its default uncorrected form: the share of p-values at
# most 0.05 (and of the two-stage ones at most 0.1), with its standard
# error. Settings marked untested (their refits cost too much) are only
# fitted.
#
# The targets: coverage 90-98 %, size 4-6 %, power at least 50 % against
# the Strauss process, median fit at most 1 s on 4 cores up to 500 points
# (5 s for dminlulbd and bdmin_bd), the two-stage test at most 60 s and
# the default (uncorrected) one at most 3 s with 999 simulations; every
# miss is listed last.
#
# Speed (`speed=TRUE`): for the settings marked timed, on `cores` cores,
# the median and largest time of `timed` fits, of one two-stage test and
# of one default test with 999 simulations, measured after the accuracy runs
# so nothing else of this script competes.
#
# Arguments (name=value): patterns (100), tested (patterns), test_nsim
# (99), refits (39), workers (6), cores (4), timed (5), speed (TRUE),
# seed (1), only (a comma-separated list of setting names).
#
# The report goes to standard error: the library's reject-cap line may
# reach standard output, which `make bench-fit` sends to /dev/null.

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))
options(width = 160)

args <- bench_args(list(patterns = 100, tested = NA, test_nsim = 99, refits = 39, workers = 6,
             cores = 4, timed = 5, speed = TRUE, seed = 1, only = ""))
if (is.na(args$tested)) args$tested <- args$patterns

unit <- c(0, 1, 0, 1)
thin <- c(0, 2, 0, 0.5)
shifted <- c(10, 11.5, -3, -2)

# One setting: its name, the function that makes one data pattern, the
# fitted model and its fixed arguments, the truth (NULL where the data
# come from outside the model), whether the data come from the fitted
# model (`null`), the share of `patterns` it gets (`weight`), whether its
# patterns are tested and whether it is timed in the speed table.
setting <- function(name, make, fit_model, n, win = unit, truth = NULL, null = !is.null(truth),
                    fixed = list(), weight = 1, tested = TRUE, timed = FALSE) {
  list(name = name, make = make, fit_model = fit_model, n = n, win = win, truth = truth,
       null = null, fixed = fixed, weight = weight, tested = tested, timed = timed)
}

# A d_min model's data at (mean, cv * mean), fitted as `fit_model`.
dmin_setting <- function(name, model, n, mean, cv, win = unit, fit_model = model,
                         fixed = list(), ...) {
  sd <- cv * mean
  truth <- if (fit_model == model) c(mean = mean, sd = sd)[setdiff(c("mean", "sd"), names(fixed))]
  setting(name, function() {
    sim <- getExportedValue("rovimal", model)
    do.call(sim, c(list(n = n, mean = mean, sd = sd, win = win), fixed))
  }, fit_model, n, win, truth, null = fit_model == model, fixed = fixed, ...)
}

m200 <- mean_for(0.3, 200)
settings <- list(
  dmin_setting("dminsd n=200 cv=0.25", "dminsd", 200, m200, 0.25, timed = TRUE),
  dmin_setting("dminsd n=50 cv=0.25", "dminsd", 50, mean_for(0.3, 50), 0.25),
  dmin_setting("dminsd n=500 cv=0.25", "dminsd", 500, mean_for(0.3, 500), 0.25,
               weight = 0.5, tested = FALSE, timed = TRUE),
  dmin_setting("dminsd n=1000 cv=0.1", "dminsd", 1000, mean_for(0.3, 1000), 0.1,
               weight = 0.25, tested = FALSE, timed = TRUE),
  dmin_setting("dminsd n=200 sd=0", "dminsd", 200, m200, 0),
  dmin_setting("dminsd n=100 cv=0.4", "dminsd", 100, mean_for(0.3, 100), 0.4, tested = FALSE),
  # near the edge of what the model can place
  dmin_setting("dminsd thin n=300 edge", "dminsd", 300, 0.035, 0.4, win = thin),
  dmin_setting("dminsd off-origin n=139", "dminsd", 139, mean_for(0.3, 139, 1.5),
               0.25, win = shifted, timed = TRUE),
  dmin_setting("dminl n=200 cv=0.25", "dminl", 200, m200, 0.25),
  dmin_setting("dminlul fixed 0.02-0.06", "dminlul", 200, 0.04, 0.25,
               fixed = list(lower = 0.02, upper = 0.06), tested = FALSE),
  dmin_setting("dminlulbd n=100 cv=0.25", "dminlulbd", 100, mean_for(0.3, 100), 0.25,
               weight = 0.25, tested = FALSE, timed = TRUE),
  dmin_setting("dminlul3d n=200 cv=0.25", "dminlul3d", 200, (0.3 * 6 / (pi * 200))^(1 / 3),
               0.25, win = c(0, 1, 0, 1, 0, 1), weight = 0.25, tested = FALSE, timed = TRUE),
  setting("bdmin_bd 100+100 small d12", function() {
    bdmin_bd(list(x = stats::runif(200), y = stats::runif(200), type = rep(1:2, each = 100)),
             d1 = c(0.06, 0), d2 = c(0.05, 0), d12 = c(0.02, 0), nsweeps = 10, win = unit)
  }, "bdmin_bd", 200, truth = c(d1 = 0.06, d2 = 0.05, d12 = 0.02), weight = 0.4, timed = TRUE),
  # the alternatives; CSR is dminsd's limit at mean 0
  dmin_setting("dminsd data fitted as dminl", "dminsd", 200, mean_for(0.35, 200), 0.25,
               fit_model = "dminl"),
  setting("CSR n=200 fitted dminsd", function() spatstat.random::rpoispp(200), "dminsd", 200,
          truth = c(mean = 0, sd = 0), null = FALSE),
  setting("Matern cluster fitted dminsd", function() spatstat.random::rMatClust(20, 0.08, 10),
          "dminsd", 200),
  setting("Strauss off-origin fitted dminsd", function() {
    spatstat.random::rStrauss(250, 0.2, 0.06, W = spatstat.geom::owin(shifted[1:2], shifted[3:4]))
  }, "dminsd", 139, win = shifted))
# the tested settings first, the fits alone after them
settings <- settings[order(!vapply(settings, `[[`, logical(1), "tested"))]
if (nzchar(args$only)) {
  wanted <- strsplit(args$only, ",", fixed = TRUE)[[1]]
  settings <- Filter(function(s) s$name %in% wanted, settings)
}

# A completed pattern of the setting (the data exist, so a run that
# stops early is drawn again) and the number of runs that stopped.
draw_data <- function(s) {
  stopped <- 0L
  repeat {
    p <- suppressWarnings(s$make())
    if (!inherits(p, "rovimal_pattern") || isTRUE(p$success)) {
      X <- if (!inherits(p, "rovimal_pattern")) p else if (is.null(p$z)) {
        spatstat.geom::as.ppp(p)
      } else as.pp3(p)
      return(list(X = X, stopped = stopped))
    }
    stopped <- stopped + 1L
  }
}

fit_setting <- function(s, X, cores = 1) {
  do.call(fit_dmin, c(list(X, s$fit_model), s$fixed,
                      list(cores = cores)))
}

# One pattern of a setting: its fit, and when asked its tests.
one_pattern_result <- function(s, stream, tested) {
  assign(".Random.seed", stream, envir = globalenv())
  d <- draw_data(s)
  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(suppressWarnings(fit_setting(s, d$X)), error = function(e) conditionMessage(e))
  if (is.character(fit)) return(list(error = fit, stopped = d$stopped))
  time <- proc.time()[["elapsed"]] - t0
  p <- c(two_stage = NA, none = NA)
  if (tested) {
    p[["two_stage"]] <- tryCatch(suppressWarnings(dmin_test(
      fit, nsim = args$test_nsim, correction = "two-stage", refits = args$refits))$p.value,
      error = function(e) NA)
    p[["none"]] <- tryCatch(suppressWarnings(dmin_test(
      fit, nsim = args$test_nsim, correction = "none"))$p.value, error = function(e) NA)
  }
  list(coef = coef(fit), interval = fit$interval, time = time, p = p,
       n = spatstat.geom::npoints(d$X), stopped = d$stopped)
}

# Lines here are formatted at the call (they hold "%" signs), so they
# print as given.
say <- function(...) cat(..., file = stderr(), sep = "")
show <- function(x) say(paste0(utils::capture.output(print(x, row.names = FALSE)), "\n"))
pct <- function(x) sprintf("%.1f", 100 * x)
# a share with its Monte Carlo standard error, in percent
share_se <- function(x) {
  x <- x[!is.na(x)]
  if (length(x) == 0L) return("-")
  m <- mean(x)
  sprintf("%.1f (%.1f)", 100 * m, 100 * sqrt(m * (1 - m) / length(x)))
}

RNGkind("L'Ecuyer-CMRG")
set.seed(args$seed)
say(sprintf(paste("fit_dmin / dmin_test benchmark: %d patterns per setting, %d of them tested",
                  "(two-stage: %d simulations, %d refits), %d workers\n\n"),
            args$patterns, args$tested, args$test_nsim, args$refits, args$workers))

accuracy <- list()
tests <- list()
misses <- character()
stream <- .Random.seed
for (s in settings) {
  count <- max(2L, round(args$patterns * s$weight))
  streams <- vector("list", count)
  for (i in seq_len(count)) {
    stream <- parallel::nextRNGStream(stream)
    streams[[i]] <- stream
  }
  t0 <- proc.time()[["elapsed"]]
  res <- parallel::mclapply(seq_len(count), function(i) {
    one_pattern_result(s, streams[[i]], s$tested && i <= args$tested)
  }, mc.cores = args$workers, mc.set.seed = FALSE, mc.preschedule = FALSE)
  res <- lapply(res, function(r) if (inherits(r, "try-error")) list(error = as.character(r), stopped = 0L) else r)
  failed <- vapply(res, function(r) !is.null(r$error), logical(1))
  ok <- res[!failed]
  say(sprintf("%s: %d patterns (mean %.0f points, %.1f %% of data runs stopped early), %d fits failed, %.0f s\n",
              s$name, length(res), mean(vapply(ok, `[[`, numeric(1), "n")),
              100 * sum(vapply(res, `[[`, numeric(1), "stopped")) /
                (sum(vapply(res, `[[`, numeric(1), "stopped")) + length(res)),
              sum(failed), proc.time()[["elapsed"]] - t0))
  if (any(failed)) say(sprintf("  first failure: %s\n", res[failed][[1]]$error))
  if (length(ok) == 0L) next
  times <- vapply(ok, `[[`, numeric(1), "time")
  for (par in names(s$truth)) {
    truth <- s$truth[[par]]
    est <- vapply(ok, function(r) r$coef[[par]], numeric(1))
    inside <- vapply(ok, function(r) {
      if (!par %in% rownames(r$interval)) return(NA)
      r$interval[par, 1] <= truth && truth <= r$interval[par, 2]
    }, logical(1))
    scale <- if (truth > 0) truth else s$truth[["mean"]]
    rel <- if (truth > 0) (est - truth) / truth else est - truth
    accuracy[[length(accuracy) + 1L]] <- data.frame(
      setting = s$name, par = par, truth = signif(truth, 3),
      `bias %` = if (truth > 0) pct(mean(rel)) else sprintf("%.2g abs", mean(rel)),
      `RMSE %` = if (truth > 0) pct(sqrt(mean(rel^2))) else sprintf("%.2g abs", sqrt(mean(rel^2))),
      `bias SE` = if (truth > 0) pct(stats::sd(rel) / sqrt(length(rel))) else
        sprintf("%.2g", stats::sd(rel) / sqrt(length(rel))),
      `coverage % (SE)` = share_se(inside),
      `median fit s` = round(stats::median(times), 2), `max fit s` = round(max(times), 2),
      check.names = FALSE)
    cover <- mean(inside, na.rm = TRUE)
    if (!is.na(cover) && (cover < 0.9 || cover > 0.98)) {
      misses <- c(misses, sprintf("%s: %s coverage %s %% (target 90-98 %%)", s$name, par, pct(cover)))
    }
  }
  mine <- Filter(function(a) a$setting[1] == s$name, accuracy)
  if (length(mine)) show(do.call(rbind, mine)[, -1])
  p <- do.call(rbind, lapply(ok, `[[`, "p"))
  if (any(!is.na(p))) {
    rej <- colMeans(p <= 0.05, na.rm = TRUE)
    tests[[length(tests) + 1L]] <- data.frame(
      setting = s$name, role = if (s$null) "size" else "power",
      tested = sum(!is.na(p[, "two_stage"])),
      `two-stage reject % (SE)` = share_se(p[, "two_stage"] <= 0.05),
      `at 10 % (SE)` = share_se(p[, "two_stage"] <= 0.1),
      `mean p` = round(mean(p[, "two_stage"], na.rm = TRUE), 2),
      `uncorrected reject % (SE)` = share_se(p[, "none"] <= 0.05),
      target = if (s$null) "4-6" else if (grepl("Strauss", s$name)) ">= 50" else "", check.names = FALSE)
    show(tests[[length(tests)]][, -1])
    forms <- c(default = "none", `two-stage` = "two_stage")
    for (label in names(forms)) {
      form <- forms[[label]]
      if (s$null && (rej[[form]] < 0.04 || rej[[form]] > 0.06)) {
        misses <- c(misses, sprintf("%s: %s test's size %s %% (target 4-6 %%)", s$name, label,
                                    pct(rej[[form]])))
      }
      if (grepl("Strauss", s$name) && rej[[form]] < 0.5) {
        misses <- c(misses, sprintf("%s: %s test's power %s %% (target >= 50 %%)", s$name,
                                    label, pct(rej[[form]])))
      }
    }
  }
}

say("\nAccuracy (bias and RMSE relative to the truth; for a truth of 0, absolute):\n")
if (length(accuracy)) show(do.call(rbind, accuracy))
say("\nTests at the 5 % level (rejection rate; size where the data come from the fitted model):\n")
if (length(tests)) show(do.call(rbind, tests))

if (isTRUE(args$speed)) {
  say(sprintf("\nSpeed on %d cores (%d fits per setting, one test of each kind):\n", args$cores, args$timed))
  speed <- list()
  for (s in Filter(function(s) s$timed, settings)) {
    fits <- lapply(seq_len(args$timed), function(i) {
      X <- draw_data(s)$X
      t0 <- proc.time()[["elapsed"]]
      fit <- tryCatch(suppressWarnings(fit_setting(s, X, args$cores)), error = function(e) NULL)
      list(fit = fit, time = proc.time()[["elapsed"]] - t0)
    })
    times <- vapply(fits, `[[`, numeric(1), "time")
    fit <- fits[[1]]$fit
    timed_test <- function(...) {
      if (is.null(fit)) return(NA)
      t0 <- proc.time()[["elapsed"]]
      suppressWarnings(dmin_test(fit, ..., cores = args$cores))
      proc.time()[["elapsed"]] - t0
    }
    two <- timed_test(nsim = args$test_nsim, correction = "two-stage", refits = args$refits)
    quick <- timed_test(nsim = 999, correction = "none")
    speed[[length(speed) + 1L]] <- data.frame(
      setting = s$name, `median fit s` = round(stats::median(times), 2),
      `max fit s` = round(max(times), 2), `two-stage test s` = round(two, 1),
      `quick test (999) s` = round(quick, 2), check.names = FALSE)
    heavy <- s$fit_model %in% c("dminlulbd", "bdmin_bd")
    limit <- if (heavy) 5 else 1
    if ((heavy || s$n <= 500) && stats::median(times) > limit) {
      misses <- c(misses, sprintf("%s: median fit %.2f s (target %s s)", s$name,
                                  stats::median(times), limit))
    }
    if (!is.na(two) && s$n <= 500 && two > 60) {
      misses <- c(misses, sprintf("%s: two-stage test %.0f s (target 60 s)", s$name, two))
    }
    if (!is.na(quick) && quick > 3) {
      misses <- c(misses, sprintf("%s: quick test %.1f s (target 3 s)", s$name, quick))
    }
  }
  if (length(speed)) show(do.call(rbind, speed))
}

say("\nSettings that miss their targets:\n")
say(if (length(misses)) paste0("  ", misses, "\n") else "  none\n")
