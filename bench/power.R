# Which of the default test's statistics has power against an
# alternative, before paying for two-stage tests: for each pattern of the
# alternative, fitted by fit_dmin(), the uncorrected p-values of several
# statistics over the same `nsim` simulations at the estimate, and the
# same for one pattern simulated at that estimate and refitted (a draw
# of what the two-stage test calibrates against). The two-stage test's
# power is then approximated by pooling those refits' p-values into one
# distribution G (per statistic): a pattern with uncorrected p-value p0
# is rejected at 5 % with probability P(Binomial(refits, G(p0)) <= 1),
# its chance of having at most one of `refits` refit p-values at or
# below its own. This takes one refit per pattern instead of `refits`,
# but it ignores how G moves with the estimate, so it screens the
# statistics; the power of the chosen default is measured by two-stage
# tests in bench/fit.R.
#
# The statistics, all over the default summaries' distances (L up to 2.5
# times the median nearest-neighbour distance, G and F up to their 95 %
# quantiles): the sum of squared standardised deviations (dclf) and the
# largest (mad) over L, G and F together; dclf over G and F, over G
# alone, over L alone, and over L, G and F with L taken only up to the
# median nearest-neighbour distance (its short range) together with G
# and F; and the extreme-rank-length envelope.
#
# Run by hand: Rscript bench/power.R [patterns=60] [workers=1] [seed=1]
#   [nsim=99] [refits=39] [alt=strauss|dminl] (standard output to /dev/null; the
#   report goes to standard error).

suppressPackageStartupMessages(library(rovimal))
source(file.path("bench", "common.R"))
options(width = 160)
args <- bench_args(list(patterns = 60, workers = 1, seed = 1, nsim = 99, refits = 39, alt = "strauss"))
ns <- asNamespace("rovimal")

shifted <- c(10, 11.5, -3, -2)
alternatives <- list(
  strauss = list(name = "Strauss (beta 250, gamma 0.2, R 0.06) in [10, 11.5] x [-3, -2]",
                 draw = function() {
                   spatstat.random::rStrauss(250, 0.2, 0.06, W = spatstat.geom::owin(
                     shifted[1:2], shifted[3:4]))
                 }, model = "dminsd"),
  dminl = list(name = "dminsd n = 200 (density 0.35, cv 0.25) fitted as dminl",
               draw = function() {
                 m <- sqrt(0.35 * 4 / (pi * 200))
                 repeat {
                   p <- suppressWarnings(dminsd(200, m, 0.25 * m))
                   if (isTRUE(p$success)) return(spatstat.geom::as.ppp(p))
                 }
               }, model = "dminl"))
alt <- alternatives[[args$alt]]

# The rows of the summary matrix that each statistic uses (L, G and F
# each take 50), and the statistic.
rows_of <- function(r) {
  L <- 1:50
  G <- 51:100
  F <- 101:150
  list(dclf = list(rows = c(L, G, F), test = "dclf"),
       mad = list(rows = c(L, G, F), test = "mad"),
       `dclf G+F` = list(rows = c(G, F), test = "dclf"),
       `dclf G` = list(rows = G, test = "dclf"),
       `dclf L` = list(rows = L, test = "dclf"),
       `dclf short L+G+F` = list(rows = c(L[r$L <= max(r$L) / 2.5], G, F), test = "dclf"),
       rank = list(rows = c(L, G, F), test = "rank"))
}

# The p-values of every statistic for a pattern fitted by `fit`, from
# `nsim` simulations at its estimate.
p_values <- function(fit, pts) {
  sims <- suppressWarnings(simulate(fit, nsim = args$nsim))
  r <- ns$default_r(pts)
  values <- ns$summary_matrix(pts, sims, r, list(cores = 1L, silent = TRUE))
  vapply(rows_of(r), function(v) {
    m <- values[v$rows, , drop = FALSE]
    if (v$test == "rank") ns$rank_length_p_value(m) else
      ns$rank_p_value(ns$deviation_statistics(m, v$test))
  }, numeric(1))
}

one <- function(i) {
  set.seed(args$seed * 100000 + i)
  X <- alt$draw()
  res <- tryCatch({
    fit <- suppressWarnings(fit_dmin(X, alt$model))
    p0 <- p_values(fit, ns$fit_points(X))
    Y <- NULL
    for (k in 1:10) if (!is.null(Y <- ns$one_pattern(fit$model, fit$estimate))) break
    refit <- suppressWarnings(fit_dmin(spatstat.geom::as.ppp(Y), alt$model))
    list(p0 = p0, p1 = p_values(refit, ns$fit_points(Y)))
  }, error = function(e) NULL)
  res
}

RNGkind("L'Ecuyer-CMRG")
t0 <- proc.time()[["elapsed"]]
res <- Filter(Negate(is.null), parallel::mclapply(seq_len(args$patterns), one,
                                                  mc.cores = args$workers,
                                                  mc.preschedule = FALSE))
p0 <- do.call(rbind, lapply(res, `[[`, "p0"))
p1 <- do.call(rbind, lapply(res, `[[`, "p1"))
se <- function(x) sqrt(x * (1 - x) / nrow(p0))
tab <- data.frame(statistic = colnames(p0), check.names = FALSE,
                  `uncorrected 5 %` = 100 * colMeans(p0 <= 0.05),
                  `(SE)` = 100 * se(colMeans(p0 <= 0.05)),
                  `mean p0` = colMeans(p0), `mean refit p` = colMeans(p1),
                  `approx. two-stage 5 %` = 100 * vapply(seq_len(ncol(p0)), function(k) {
                    mean(stats::pbinom(1, args$refits, vapply(p0[, k], function(p) {
                      mean(p1[, k] <= p)
                    }, numeric(1))))
                  }, numeric(1)))
tab$`(SE) ` <- 100 * se(tab$`approx. two-stage 5 %` / 100)
say("%s: %d patterns (%d failed), %.0f s\n", alt$name, nrow(p0), args$patterns - nrow(p0),
    proc.time()[["elapsed"]] - t0)
say("%s\n", paste(utils::capture.output(print(tab, row.names = FALSE, digits = 3)),
                  collapse = "\n"))
