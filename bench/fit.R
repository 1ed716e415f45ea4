# Accuracy, speed and test size of fit_dmin(), by simulation at known
# parameters (run by `make bench-fit`, never by the tests).
#
# Accuracy: for each setting, `patterns` patterns simulated in the unit
# square at packing density 0.3 (n * pi * mean^2 / 4 = 0.3), each fitted
# with the defaults (L with translation correction over (0, 2.5 m0], 20
# simulations per point, grid and local quadratic) on `cores` cores; the
# share of fits within 5 %, 10 % of the true mean, within 25 %, 50 % of
# the true sd, printed beside the targets. Where sd is not identifiable,
# the share of fits that say so. Speed: the median and largest time per
# fit in each setting.
#
# Size: `datasets` patterns from the model, each fitted and tested with
# dmin_test() (by default on F, which the fit does not use) and with the
# conservative test on the fitted L; the share of p-values below 0.05.
#
# Arguments (name=value): patterns (40), datasets (100), test_nsim (199),
# cores (4), size (TRUE), seed (1).
#
# The report goes to standard error: runs at infeasible parameter points
# write the library's reject-cap line on standard output, which
# `make bench-fit` sends to /dev/null.

suppressPackageStartupMessages(library(rovimal))

args <- list(patterns = 40, datasets = 100, test_nsim = 199, cores = 4,
             size = TRUE, seed = 1)
for (a in commandArgs(trailingOnly = TRUE)) {
  kv <- strsplit(a, "=", fixed = TRUE)[[1]]
  args[[kv[1]]] <- utils::type.convert(kv[2], as.is = TRUE)
}

density_mean <- function(n) sqrt(0.3 * 4 / (pi * n))

# Setting, then the targets: share within 5 % / 10 % of the mean, 25 % /
# 50 % of the sd (NA: no target), and for sd = 0 the share with sd-hat at
# most 0.05 mean; `unidentified` marks settings where the fit should say
# sd is not identifiable.
settings <- list(
  list(model = "dminsd", n = 500, cv = 0.25, m5 = 85, m10 = NA, s25 = 80, s50 = NA),
  list(model = "dminsd", n = 200, cv = 0.25, m5 = 70, m10 = 95, s25 = 75, s50 = 95),
  list(model = "dminsd", n = 200, cv = 0.1, m5 = 85, m10 = NA, s25 = NA, s50 = 90),
  list(model = "dminsd", n = 100, cv = 0.25, m5 = NA, m10 = 85, s25 = NA, s50 = 85),
  list(model = "dminsd", n = 200, cv = 0, m5 = 95, m10 = NA, s0 = 95),
  list(model = "dminsd", n = 500, cv = 0, m5 = 95, m10 = NA, s0 = 95),
  list(model = "dminlul", n = 500, cv = 0.25, m5 = NA, m10 = 80),
  list(model = "dminsd", n = 100, cv = 0.1, unidentified = TRUE),
  list(model = "dminsd", n = 100, cv = 0, unidentified = TRUE))

simulate_data <- function(s) {
  mean <- density_mean(s$n)
  sim <- getExportedValue("rovimal", s$model)
  repeat {
    p <- suppressWarnings(sim(s$n, mean = mean, sd = s$cv * mean))
    if (isTRUE(p$success)) return(p)
  }
}

say <- function(...) cat(..., file = stderr())
show <- function(x) say(paste0(utils::capture.output(print(x, row.names = FALSE)), "\n"))
share <- function(x) round(100 * mean(x), 1)
target <- function(v) if (is.null(v) || is.na(v)) "" else sprintf(">= %g", v)

set.seed(args$seed)
rows <- list()
say(sprintf("fit_dmin accuracy: %d patterns per setting, density 0.3, unit square, %d cores\n\n",
            args$patterns, args$cores))
for (s in settings) {
  mean <- density_mean(s$n)
  sd <- s$cv * mean
  res <- t(replicate(args$patterns, {
    p <- simulate_data(s)
    t0 <- proc.time()[["elapsed"]]
    fit <- fit_dmin(p, s$model, cores = args$cores, progress = FALSE)
    c(coef(fit), time = proc.time()[["elapsed"]] - t0,
      unidentified = isFALSE(fit$identifiable),
      sd_lower = fit$interval["sd", 1], sd_upper = fit$interval["sd", 2])
  }))
  m_err <- abs(res[, "mean"] / mean - 1)
  s_err <- abs(res[, "sd"] / sd - 1)
  row <- data.frame(
    setting = sprintf("%s n = %d, sd/mean = %g", s$model, s$n, s$cv),
    `mean 5%` = share(m_err <= 0.05), `target` = target(s$m5),
    `mean 10%` = share(m_err <= 0.10), `target ` = target(s$m10),
    `sd 25%` = if (sd > 0) share(s_err <= 0.25) else NA, `target  ` = target(s$s25),
    `sd 50%` = if (sd > 0) share(s_err <= 0.5) else NA, `target   ` = target(s$s50),
    `sd<=0.05m` = if (sd == 0) share(res[, "sd"] <= 0.05 * mean) else NA,
    `target    ` = target(s$s0),
    `says unidentified` = share(res[, "unidentified"] == 1),
    `sd covered` = share(res[, "sd_lower"] <= sd & sd <= res[, "sd_upper"]),
    `median s` = round(stats::median(res[, "time"]), 2),
    `max s` = round(max(res[, "time"]), 2),
    check.names = FALSE)
  show(row)
  say(sprintf("  truth mean %.4f sd %.4f; median estimates mean %.4f sd %.4f\n\n",
              mean, sd, stats::median(res[, "mean"]), stats::median(res[, "sd"])))
  rows[[length(rows) + 1]] <- row
}
say("Summary (targets: speed <= 2 s per fit on 4 cores for n <= 500):\n")
show(do.call(rbind, rows))

if (isTRUE(args$size)) {
  s <- list(model = "dminsd", n = 100, cv = 0.25)
  say(sprintf("\nTest size: %d datasets from dminsd n = %d, sd/mean = %g, %d simulations per test\n",
              args$datasets, s$n, s$cv, args$test_nsim))
  # Runs at the estimate that stop early are left out of a test, with a
  # warning; they are counted here.
  left_out <- 0L
  p <- withCallingHandlers(t(replicate(args$datasets, {
    X <- spatstat.geom::as.ppp(simulate_data(s))
    fit <- fit_dmin(X, s$model, cores = args$cores, progress = FALSE)
    c(F = dmin_test(fit, nsim = args$test_nsim, cores = args$cores)$p.value,
      fitted = dmin_test(fit, nsim = args$test_nsim, fun = "fitted",
                         cores = args$cores)$p.value)
  })), rovimal_runs_dropped = function(w) {
    left_out <<- left_out + as.integer(sub(" of .*", "", conditionMessage(w)))
    invokeRestart("muffleWarning")
  })
  show(data.frame(test = c("F (default)", "fitted L (conservative)"),
                   `rejected at 5%` = c(share(p[, "F"] < 0.05), share(p[, "fitted"] < 0.05)),
                   target = c("4 to 6 %", "below 5 %"),
                  `mean p` = round(colMeans(p), 3), check.names = FALSE))
  say(sprintf("  %d of %d simulations at the estimates stopped early and were left out\n",
              left_out, 2L * args$datasets * args$test_nsim))
}
