# One model fitted to a list of patterns, by simulation at known
# parameters: how much replication narrows the intervals (1, 3 and 9
# patterns of 100 points, dminsd and dminl), and which pooling of the
# patterns' contrasts estimates best (`pool`: each pattern's contrast
# weighted by its points, or equally, or the patterns' summaries averaged
# by points before one contrast), on patterns of equal and of unequal
# sizes (40, 100 and 250 points at one intensity). Each set of patterns
# is drawn once and fitted by every pooling, so the poolings are compared
# on the same data. Prints per setting and parameter: bias and RMSE
# (relative to the truth) with their Monte Carlo standard errors, the
# change of the mean squared error against pooling by points on the same
# sets (paired, with its standard error), the coverage of the fit's 95 %
# intervals with its standard error, the median width of the intervals
# (relative to the truth) and the median fit time.
#
# Run by hand: Rscript bench/replicated.R [sets=40] [cores=4] [seed=1]
#   [only=name,name]. The report goes to standard error (the library's
# reject-cap lines go to standard output; send it to /dev/null).

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))

args <- bench_args(list(sets = 40, cores = 4, seed = 1, only = ""))

# A square window holding `n` points at `intensity`.
square_for <- function(n, intensity) c(0, sqrt(n / intensity), 0, sqrt(n / intensity))

# Each setting: the model and its truth, the sizes of the patterns of a
# set (each in a square at intensity 100), and the poolings compared.
setting <- function(name, model, mean, sd, sizes, pools) {
  list(name = name, model = model, truth = c(mean = mean, sd = sd), sizes = sizes,
       pools = pools)
}
both <- c("points", "summaries")
settings <- list(
  setting("dminsd 1 x 100", "dminsd", 0.06, 0.015, 100, "points"),
  setting("dminsd 3 x 100", "dminsd", 0.06, 0.015, rep(100, 3), both),
  setting("dminsd 9 x 100", "dminsd", 0.06, 0.015, rep(100, 9), both),
  setting("dminl 1 x 100", "dminl", 0.06, 0.015, 100, "points"),
  setting("dminl 3 x 100", "dminl", 0.06, 0.015, rep(100, 3), both),
  setting("dminl 9 x 100", "dminl", 0.06, 0.015, rep(100, 9), both),
  setting("dminsd 40+100+250", "dminsd", 0.06, 0.015, c(40, 100, 250),
          c("points", "equal", "summaries"))
)
if (nzchar(args$only)) {
  settings <- Filter(function(s) s$name %in% strsplit(args$only, ",")[[1]], settings)
}

# One set of patterns of setting `s`, drawn from its own seed, fitted by
# each pooling on one core.
one_set <- function(i, s) {
  set.seed(args$seed * 100000 + i)
  X <- lapply(s$sizes, function(n) {
    repeat {
      p <- suppressWarnings(do.call(s$model, list(n = n, mean = s$truth[["mean"]],
                                                  sd = s$truth[["sd"]],
                                                  win = square_for(n, 100))))
      if (isTRUE(p$success)) return(spatstat.geom::as.ppp(p))
    }
  })
  lapply(stats::setNames(s$pools, s$pools), function(pool) {
    set.seed(i)
    t0 <- proc.time()[["elapsed"]]
    fit <- tryCatch(fit_dmin(X, s$model, pool = pool),
                    error = function(e) conditionMessage(e))
    if (is.character(fit)) return(list(error = fit))
    list(est = fit$estimate, lo = fit$interval[, 1], hi = fit$interval[, 2],
         time = proc.time()[["elapsed"]] - t0)
  })
}

rows <- list()
for (s in settings) {
  t0 <- proc.time()[["elapsed"]]
  res <- parallel::mclapply(seq_len(args$sets), one_set, s = s,
                            mc.cores = args$cores, mc.preschedule = FALSE)
  say("%s: %d sets, %.0f s\n", s$name, length(res), proc.time()[["elapsed"]] - t0)
  # the sets every pooling fitted, for the paired comparison
  whole <- vapply(res, function(r) all(vapply(r, function(f) is.null(f$error), logical(1))),
                  logical(1))
  base <- do.call(rbind, lapply(res[whole], function(r) r$points$est))
  for (pool in s$pools) {
    fits <- lapply(res, `[[`, pool)
    errors <- vapply(fits, function(r) !is.null(r$error), logical(1))
    if (any(errors)) say("  %s: %d fits failed: %s\n", pool, sum(errors), fits[errors][[1]]$error)
    ok <- fits[!errors]
    get <- function(field) do.call(rbind, lapply(ok, `[[`, field))
    est <- get("est"); lo <- get("lo"); hi <- get("hi")
    paired <- do.call(rbind, lapply(fits[whole], `[[`, "est"))
    for (p in names(s$truth)) {
      truth <- s$truth[[p]]
      err <- (est[, p] - truth) / truth
      sq <- err^2
      gain <- ((paired[, p] - truth)^2 - (base[, p] - truth)^2) / mean((base[, p] - truth)^2)
      cover <- mean(lo[, p] <= truth & truth <= hi[, p])
      n <- length(ok)
      rows[[length(rows) + 1]] <- data.frame(
        setting = s$name, pool = pool, par = p, bias = mean(err), bias_se = stats::sd(err) / sqrt(n),
        rmse = sqrt(mean(sq)),
        # delta method: se of sqrt(mean) is se(mean) / (2 sqrt(mean))
        rmse_se = stats::sd(sq) / sqrt(n) / (2 * sqrt(mean(sq))),
        dmse = mean(gain), dmse_se = stats::sd(gain) / sqrt(length(gain)),
        cover = cover, cover_se = sqrt(cover * (1 - cover) / n),
        width = stats::median((hi[, p] - lo[, p]) / truth),
        time = stats::median(get("time")), n = n)
    }
  }
}
tab <- do.call(rbind, rows)
say("\nbias, RMSE and median interval width relative to the true value, +/- MC se;\n")
say("cover: share of 95 %% intervals holding the truth, +/- MC se\n\n")
say("MSE vs points: the change of the mean squared error against pooling by points, same sets\n\n")
say("%-20s %-9s %-4s %15s %15s %16s %13s %6s %6s %4s\n", "setting", "pool", "par", "bias (se)",
    "RMSE (se)", "MSE vs points", "cover (se)", "width", "time", "n")
for (k in seq_len(nrow(tab))) {
  r <- tab[k, ]
  say("%-20s %-9s %-4s %+6.1f%% (%4.1f) %6.1f%% (%4.1f) %16s %5.1f (%4.1f) %6.3f %6.1f %4d\n",
      r$setting, r$pool, r$par, 100 * r$bias, 100 * r$bias_se, 100 * r$rmse, 100 * r$rmse_se,
      if (r$pool == "points") "" else sprintf("%+6.1f%% (%4.1f)", 100 * r$dmse, 100 * r$dmse_se),
      100 * r$cover, 100 * r$cover_se, r$width, r$time, r$n)
}
