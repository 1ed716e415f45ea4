# The estimators of fit_dmin() by simulation at known parameters: for a
# table of settings (sizes, windows, sds, models, two types, complete
# spatial randomness), `patterns` patterns simulated at the truth, each
# fitted with the defaults on one core while `cores` patterns are fitted
# at a time. Prints per setting and parameter: bias and RMSE (relative to
# the truth), the coverage of the fit's 95 % intervals with its Monte
# Carlo standard error, the share of fits whose hard distance exceeds the
# data's smallest distance, the RMSE of the minimum-distance estimator
# (min NND x n / (n + 1)) where the distance is hard, and the median fit
# time; then the settings whose coverage misses 90-98 % by more than two
# standard errors. On complete spatial randomness: the share of fits whose
# mean interval reaches 0 or which report sd as not identifiable.
#
# Run by hand: Rscript bench/estimates.R [patterns=60] [cores=6] [seed=1]
#   [only=name,name]. The report goes to standard error (the library's
# reject-cap lines go to standard output; send it to /dev/null).

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))

args <- bench_args(list(patterns = 60, cores = 6, seed = 1, only = ""))

unit <- c(0, 1, 0, 1)
thin <- c(0, 2, 0, 0.5)
away <- c(10, 11.5, -3, -2)

# Each setting: how a pattern is drawn (`draw`, from the current seed),
# the fit (`fit`), the true values of the fitted parameters, and which of
# them are hard (compared with the data's minimum).
one_type <- function(name, model, n, win, mean, sd, fit_sd = NULL, ...) {
  extra <- list(...)
  truth <- c(mean = mean, sd = sd)
  list(name = name, draw = function() {
    do.call(model, c(list(n = n, mean = mean, sd = sd, win = win), extra))
  }, fit = function(X) {
    do.call(fit_dmin, c(list(X, model),
                        if (!is.null(fit_sd)) list(sd = fit_sd), extra))
  }, truth = if (is.null(fit_sd)) truth else truth["mean"],
  hard = if (identical(fit_sd, 0)) "mean" else character(0))
}

two_type <- function(name, n1, n2, d, win, sd = 0 * d) {
  list(name = name, draw = function() {
    start <- list(x = win[1] + runif(n1 + n2) * diff(win[1:2]),
                  y = win[3] + runif(n1 + n2) * diff(win[3:4]),
                  type = factor(rep(c("a", "b"), c(n1, n2))))
    bdmin_bd(start, d1 = c(d[1], sd[1]), d2 = c(d[2], sd[2]), d12 = c(d[3], sd[3]),
             nsweeps = 10, win = win)
  }, fit = function(X) fit_dmin(spatstat.geom::as.ppp(X, marks = "type"), "bdmin_bd",
                                sd = sd),
  truth = c(d1 = d[1], d2 = d[2], d12 = d[3]), hard = c("d1", "d2", "d12")[sd == 0])
}

csr <- function(name, n, win) {
  list(name = name, draw = function() {
    structure(list(x = win[1] + runif(n) * diff(win[1:2]),
                   y = win[3] + runif(n) * diff(win[3:4]), window = win,
                   success = TRUE), class = "csr")
  }, fit = function(X) {
    fit_dmin(spatstat.geom::ppp(X$x, X$y, win[1:2], win[3:4]), "dminsd")
  }, truth = c(mean = 0, sd = NA), hard = character(0), csr = TRUE)
}

settings <- list(
  one_type("dminsd n200 sd0 hard", "dminsd", 200, unit, 0.04, 0, fit_sd = 0),
  one_type("dminsd n200 sd0 free", "dminsd", 200, unit, 0.04, 0),
  one_type("dminsd n50 sd.4", "dminsd", 50, unit, 0.08, 0.032),
  one_type("dminsd n500 thin sd.4", "dminsd", 500, thin, 0.025, 0.01),
  one_type("dminsd n300 thin edge", "dminsd", 300, thin, 0.035, 0.014),
  one_type("dminl n200 away sd.4", "dminl", 200, away, 0.05, 0.02),
  one_type("dminl n500 thin sd0 hard", "dminl", 500, thin, 0.025, 0, fit_sd = 0),
  one_type("dminlul n200 bounds", "dminlul", 200, unit, 0.04, 0.016,
           lower = 0.02, upper = 0.06),
  one_type("dminlul n50 away sd0 hard", "dminlul", 50, away, 0.08, 0, fit_sd = 0),
  one_type("dminl n100 thin sd.2", "dminl", 100, thin, 0.06, 0.012),
  one_type("dminlul n500 away lower", "dminlul", 500, away, 0.03, 0.009, lower = 0.015),
  one_type("dminsd n1000 sd.1", "dminsd", 1000, unit, 0.02, 0.002),
  one_type("dminlulbd n100 sd.2", "dminlulbd", 100, unit, 0.05, 0.01),
  two_type("bdmin_bd 50/50 sd0", 50, 50, c(0.06, 0.05, 0.03), unit),
  two_type("bdmin_bd 150/100 away sd0", 150, 100, c(0.05, 0.04, 0.02), away),
  two_type("bdmin_bd 50/50 sd.2 given", 50, 50, c(0.06, 0.05, 0.03), unit,
           sd = c(0.012, 0.01, 0.006)),
  csr("CSR n50", 50, unit),
  csr("CSR n500 thin", 500, thin),
  csr("CSR n200", 200, unit)
)
if (nzchar(args$only)) {
  settings <- Filter(function(s) s$name %in% strsplit(args$only, ",")[[1]], settings)
}

data_minima <- function(X, hard) {
  if (!length(hard)) return(numeric(0))
  if (identical(hard, "mean")) {
    return(c(mean = min(spatstat.geom::nndist(spatstat.geom::as.ppp(X)))))
  }
  P <- spatstat.geom::as.ppp(X, marks = "type")
  one <- P$marks == "a"
  c(d1 = min(spatstat.geom::nndist(P[one])), d2 = min(spatstat.geom::nndist(P[!one])),
    d12 = min(spatstat.geom::nncross(P[one], P[!one])$dist))
}

counts_of <- function(X, hard) {
  if (identical(hard, "mean")) return(c(mean = length(X$x)))
  c(d1 = sum(X$type == "a"), d2 = sum(X$type == "b"), d12 = length(X$x))
}

one_pattern_fit <- function(i, s) {
  set.seed(args$seed * 100000 + i)
  repeat {
    X <- suppressWarnings(s$draw())
    if (isTRUE(X$success)) break
  }
  m <- data_minima(X, s$hard)
  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(s$fit(X), error = function(e) conditionMessage(e))
  time <- proc.time()[["elapsed"]] - t0
  if (is.character(fit)) return(list(error = fit))
  md <- if (length(m)) m * counts_of(X, s$hard) / (counts_of(X, s$hard) + 1)
  par <- names(s$truth)
  list(est = fit$estimate[par], lo = stats::setNames(fit$interval[par, 1], par),
       hi = stats::setNames(fit$interval[par, 2], par), se = fit$se[par], above = fit$estimate[s$hard] > m,
       md = md, time = time, ident = fit$identifiable)
}

rows <- list()
for (s in settings) {
  t0 <- proc.time()[["elapsed"]]
  res <- parallel::mclapply(seq_len(args$patterns), one_pattern_fit, s = s,
                            mc.cores = args$cores, mc.preschedule = FALSE)
  errors <- vapply(res, function(r) !is.null(r$error), logical(1))
  ok <- res[!errors]
  say("%s: %d fits (%d failed%s), %.0f s\n", s$name, length(ok), sum(errors),
      if (any(errors)) sprintf(": %s", res[errors][[1]]$error) else "",
      proc.time()[["elapsed"]] - t0)
  if (!length(ok)) next
  get <- function(field) do.call(rbind, lapply(ok, `[[`, field))
  est <- get("est"); lo <- get("lo"); hi <- get("hi"); se <- get("se")
  for (p in names(s$truth)) {
    truth <- s$truth[[p]]
    if (isTRUE(s$csr)) {
      if (p == "mean") {
        reach <- mean(lo[, p] <= 0 | vapply(ok, function(r) isFALSE(r$ident), logical(1)))
        rows[[length(rows) + 1]] <- data.frame(setting = s$name, par = p, bias = NA,
          rmse = NA, cover = reach, se = sqrt(reach * (1 - reach) / length(ok)), spread = NA,
          above = NA, md_rmse = NA, time = stats::median(get("time")), n = length(ok))
      }
      next
    }
    cover <- mean(lo[, p] <= truth & truth <= hi[, p])
    scale <- if (truth > 0) truth else s$truth[["mean"]]
    md <- if (p %in% s$hard) get("md")[, p]
    rows[[length(rows) + 1]] <- data.frame(
      setting = s$name, par = p, bias = mean(est[, p] - truth) / scale,
      rmse = sqrt(mean((est[, p] - truth)^2)) / scale,
      cover = cover, se = sqrt(cover * (1 - cover) / length(ok)),
      spread = stats::sd(est[, p]) / mean(se[, p]),
      above = if (p %in% s$hard) mean(get("above")[, p]) else NA,
      md_rmse = if (!is.null(md)) sqrt(mean((md - truth)^2)) / scale else NA,
      time = stats::median(get("time")), n = length(ok))
  }
}
tab <- do.call(rbind, rows)
say("\nbias and RMSE relative to the true value (to the mean where it is 0);\n")
say("cover: share of 95 %% intervals holding the truth (CSR: the mean's reaching 0), +/- MC se;\n")
say("SD/se: the estimates' standard deviation over the mean of the fits' standard errors\n\n")
say("%-28s %-4s %7s %7s %12s %6s %6s %8s %6s %4s\n", "setting", "par", "bias", "RMSE",
    "cover (se)", "SD/se", "above", "MD RMSE", "time", "n")
for (k in seq_len(nrow(tab))) {
  r <- tab[k, ]
  say("%-28s %-4s %7s %7s %5.1f (%3.1f) %6s %6s %8s %6.2f %4d\n", r$setting, r$par,
      if (is.na(r$bias)) "" else sprintf("%+.1f%%", 100 * r$bias),
      if (is.na(r$rmse)) "" else sprintf("%.1f%%", 100 * r$rmse),
      100 * r$cover, 100 * r$se, if (is.finite(r$spread)) sprintf("%.2f", r$spread) else "",
      if (is.na(r$above)) "" else sprintf("%.0f%%", 100 * r$above),
      if (is.na(r$md_rmse)) "" else sprintf("%.1f%%", 100 * r$md_rmse), r$time, r$n)
}
# A setting misses when the exact 95 % binomial interval of its coverage
# lies wholly outside 90-98 %.
exact <- t(mapply(function(p, n) stats::binom.test(round(p * n), n)$conf.int, tab$cover, tab$n))
miss <- tab[exact[, 2] < 0.9 | exact[, 1] > 0.98, ]
say("\nmissing 90-98 %% coverage (exact 95 %% binomial interval outside it):\n")
if (!nrow(miss)) say("  none\n")
for (k in seq_len(nrow(miss))) {
  say("  %s, %s: %.1f %% (se %.1f, of %d fits)\n", miss$setting[k], miss$par[k],
      100 * miss$cover[k], 100 * miss$se[k], miss$n[k])
}
