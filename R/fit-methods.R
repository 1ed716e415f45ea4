# The methods of a fitted model: coef, print, summary, plot, simulate.

#' Fitted d_min models
#'
#' [fit_dmin()] and [fit_simulated()] return an object of class
#' `"rovimal_fit"`, a list holding, among others, `coef` (the estimates,
#' with any fixed `mean` or `sd`), `interval` (approximate 95 %
#' intervals), `identifiable` (whether sd is identifiable, for the d_min
#' models), `inhibition` (for grid fits of the mean, `FALSE` when complete
#' spatial randomness fits the data as well), `contrast` (at the
#' estimate), `points` (every parameter point evaluated, with its
#' contrast, `Inf` where infeasible), `refused` (the points the simulator
#' refused, with its messages), `spec$r` (the distances of the summary),
#' `sims`
#' (the summary values of the simulations at the estimate), `runs`
#' (simulations used), `time` (seconds) and `boot` (the bootstrap, or
#' `NULL`).
#'
#' `plot()` draws the data's summary function against the range of the
#' simulations at the estimate (one panel per summary function; for L,
#' as L(r) - r), then the contrast profile of each parameter: at each
#' value, the least contrast over the evaluated points, with the estimate
#' and its interval marked.
#'
#' `simulate()` makes `nsim` patterns at the estimate, exactly as the fit
#' simulated them, each from a stream of its own (as in [simulations]),
#' and returns them as a spatstat `solist` (an `anylist` of `pp3` in a
#' box), ready for the `simulate` argument of
#' `spatstat.explore::envelope()`. Runs that stop early are left out with
#' a warning of class `rovimal_runs_dropped`: an envelope of the rest is
#' conditional on a run's success. For a fit to a list of patterns it
#' returns a list with one such `solist` (or `anylist`) per data pattern,
#' in the order of the data; element `j` of each comes from simulation
#' `j`, and a simulation in which any pattern's run stopped is left out
#' of all of them. When every run stops early it stops
#' with an error, and R's generator is left as it was. The runs go
#' through the engine of [simulations] (lost forked workers run again,
#' nothing written on standard output), and are the same with any
#' `cores` or `cluster`.
#'
#' @param object,x a `"rovimal_fit"`.
#' @param nsim number of patterns.
#' @param seed not used: set the seed with [set.seed()] before the call.
#' @param cores,cluster workers, as in [simulations].
#' @param ... ignored.
#' @return `coef()` a named vector; `print()` and `plot()` return `x`
#'   invisibly; `summary()` an object of class `"summary.rovimal_fit"`;
#'   `simulate()` a `solist` or `anylist` (for a fit to a list of
#'   patterns, a list of them, one per pattern).
#' @name rovimal_fit
#' @importFrom stats coef simulate
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   set.seed(2)
#'   p <- dminsd(150, mean = 0.05, sd = 0.01)
#'   fit <- fit_dmin(p, "dminsd", nsim = 10)
#'   summary(fit)
#'   plot(fit)
#'   env <- spatstat.explore::envelope(spatstat.geom::as.ppp(p),
#'     spatstat.explore::Lest, nsim = 19, simulate = simulate(fit, 19),
#'     verbose = FALSE)
#'   plot(env, . - r ~ r)
#' }
NULL

#' @rdname rovimal_fit
#' @export
coef.rovimal_fit <- function(object, ...) object$coef

fit_table <- function(x) {
  tab <- cbind(estimate = x$estimate, x$interval)
  if (!is.null(x$boot)) {
    tab <- cbind(tab, `boot se` = x$boot$se, `boot 2.5%` = x$boot$interval[, 1],
                 `boot 97.5%` = x$boot$interval[, 2])
  }
  tab
}

fit_description <- function(x) {
  sprintf("%s fitted to %s %s",
          if (x$name == "fit_simulated") "A simulator" else x$name, fitted_data(x),
          if (identical(x$method, "minimum distance")) "from its smallest distances" else
            "by simulated minimum contrast")
}

# "150 points in [0, 1.5] x [0, 1]", or for a list of patterns "3
# patterns of 100, 80 and 120 points (300 in all) in [0, 1] x [0, 1]"
# (their windows, when they differ).
fitted_data <- function(x) {
  if (!isTRUE(x$replicated)) return(sprintf("%d points in %s", x$n, format_window(x$window)))
  k <- length(x$counts)
  counts <- if (k == 1L) x$counts else if (k <= 6L) {
    paste(paste(x$counts[-k], collapse = ", "), "and", x$counts[k])
  } else sprintf("%d to %d", min(x$counts), max(x$counts))
  same <- all(vapply(x$windows, identical, logical(1), x$windows[[1]]))
  sprintf("%d pattern%s of %s points%s in %s", k, if (k == 1L) "" else "s", counts,
          if (k == 1L) "" else sprintf(" (%d in all)", x$n),
          if (same) format_window(x$windows[[1]]) else "their own windows")
}

fit_notes <- function(x) {
  notes <- character()
  fixed <- x$model$fixed
  fixed <- fixed[vapply(fixed, function(v) is.atomic(v) && length(v) <= 3L, logical(1))]
  if (length(fixed)) {
    notes <- c(notes, sprintf("fixed: %s", paste(sprintf("%s = %s", names(fixed),
      vapply(fixed, function(v) paste(format(v), collapse = ", "), "")), collapse = "; ")))
  }
  if (isFALSE(x$inhibition)) {
    notes <- c(notes, paste("the data show no inhibition: complete spatial randomness",
                            "fits them as well, so the mean's interval reaches 0"))
  }
  if (isFALSE(x$identifiable)) {
    notes <- c(notes, sprintf(paste(
      "sd is not identifiable from these data: the contrast cannot tell sd = 0",
      "from sd/mean = 0.1 (its interval reaches from %s to %s)"),
      format(signif(x$interval["sd", 1], 3)), format(signif(x$interval["sd", 2], 3))))
  }
  notes
}

#' @rdname rovimal_fit
#' @export
print.rovimal_fit <- function(x, ...) {
  cat(fit_description(x), "\n", sep = "")
  cat("  estimates and approximate 95% intervals:\n")
  print(signif(fit_table(x), 4))
  for (note in fit_notes(x)) cat(strwrap(note, indent = 2, exdent = 4), sep = "\n")
  invisible(x)
}

#' @rdname rovimal_fit
#' @export
summary.rovimal_fit <- function(object, ...) {
  structure(list(description = fit_description(object), table = fit_table(object),
                 notes = fit_notes(object), contrast = object$contrast,
                 summary = paste(object$spec$labels, collapse = ", "),
                 rmax = object$spec$rmax, nr = length(object$spec$r),
                 nsim = object$nsim, points = nrow(object$points),
                 infeasible = sum(!is.finite(object$points$contrast)) - nrow(object$refused),
                 refused = nrow(object$refused),
                 runs = object$runs, method = object$method, time = object$time,
                 boot = object$boot),
            class = "summary.rovimal_fit")
}

#' @export
print.summary.rovimal_fit <- function(x, ...) {
  cat(x$description, "\n", sep = "")
  print(signif(x$table, 4))
  for (note in x$notes) cat(strwrap(note, indent = 2, exdent = 4), sep = "\n")
  cat(sprintf("  contrast %s at the estimate: %s over r in (0, %s], %d values\n",
              format(signif(x$contrast, 4)), x$summary, format(signif(x$rmax, 4)), x$nr))
  cat(sprintf("  search: %s, %d parameter points (%d infeasible%s), %d simulations per point\n",
              x$method, x$points, x$infeasible,
              if (x$refused) {
                sprintf(", %d outside the model's domain or ruled out by the data", x$refused)
              } else "",
              x$nsim))
  cat(sprintf("  %d simulations in %.1f s\n", x$runs, x$time))
  if (!is.null(x$boot)) {
    cat(sprintf("  parametric bootstrap: %d refits%s\n", nrow(x$boot$coefs),
                if (x$boot$failed) sprintf(", %d failed", x$boot$failed) else ""))
  }
  invisible(x)
}

#' @rdname rovimal_fit
#' @export
plot.rovimal_fit <- function(x, ...) {
  spec <- x$spec
  parts <- split(seq_along(spec$data), rep(seq_along(spec$labels), each = length(spec$r)))
  panels <- length(parts) + length(x$estimate)
  cols <- min(panels, 3L)
  old <- graphics::par(mfrow = c(ceiling(panels / cols), cols),
                       mar = c(4, 4, 2, 0.5), mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(old))
  for (k in seq_along(parts)) {
    idx <- parts[[k]]
    label <- spec$labels[k]
    is_l <- !spec$custom && startsWith(label, "L")
    shift <- function(v) if (is_l) v * spec$rmax - spec$r else v
    data <- shift(spec$data[idx])
    band <- apply(x$sims[idx, , drop = FALSE], 1, range)
    lo <- shift(band[1, ])
    hi <- shift(band[2, ])
    mid <- shift(rowMeans(x$sims[idx, , drop = FALSE]))
    r <- if (length(idx) == length(spec$r)) spec$r else seq_along(idx)
    graphics::plot(r, data, type = "n", ylim = range(lo, hi, data),
                   xlab = "r", ylab = if (is_l) sprintf("%s(r) - r", label) else label,
                   main = sprintf("%s: data and fit", label))
    graphics::polygon(c(r, rev(r)), c(lo, rev(hi)), col = "grey85", border = NA)
    graphics::lines(r, mid, lty = 2)
    graphics::lines(r, data, lwd = 2)
    graphics::legend("bottomright", bty = "n", cex = 0.8, lty = c(1, 2, NA),
                     lwd = c(2, 1, NA), pch = c(NA, NA, 15), col = c(1, 1, "grey85"),
                     legend = c("data", "fit: mean",
                                sprintf("fit: range of %d", ncol(x$sims))))
  }
  ok <- is.finite(x$points$contrast)
  for (a in names(x$estimate)) {
    prof <- tapply(x$points$contrast[ok], x$points[[a]][ok], min)
    v <- as.numeric(names(prof))
    # A contrast of 0 has no logarithm; with no feasible point there is
    # only the estimate to mark.
    positive <- length(prof) > 0L && all(prof > 0)
    graphics::plot(c(v, x$estimate[[a]]), c(prof, NA), log = if (positive) "y" else "",
                   ylim = if (length(prof)) range(prof) else c(0, 1), xlab = a,
                   ylab = "contrast", pch = 19, cex = 0.6, main = sprintf("profile of %s", a))
    graphics::abline(v = x$estimate[[a]], col = "#d1495b")
    graphics::abline(v = x$interval[a, ], col = "#d1495b", lty = 2)
  }
  invisible(x)
}

#' @rdname rovimal_fit
#' @export
simulate.rovimal_fit <- function(object, nsim = 1, seed = NULL, cores = 1,
                                 cluster = NULL, ...) {
  if (!is.null(seed)) arg_error("seed", "NULL: set the seed with set.seed() before the call")
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  need_spatstat()
  prepare_workers(how)
  sims <- untouched_on_error(fit_simulations(object, c(how, list(silent = TRUE))))
  failed <- vapply(sims, is.null, logical(1))
  if (any(failed)) {
    classed_warning("rovimal_runs_dropped", sprintf(paste(
      "%d of %d simulations at the estimate stopped early and are left out:",
      "an envelope or a test of the rest describes the model given that its",
      "run succeeded"), sum(failed), length(sims)))
  }
  by_pattern <- lapply(seq_len(length(object$counts)), function(k) {
    to_spatstat(lapply(sims[!failed], `[[`, k))
  })
  if (isTRUE(object$replicated)) by_pattern else by_pattern[[1]]
}

# The patterns at the estimate (NULL for a run that stopped early), each
# from a stream of its own, by the run engine; stops when every run
# stopped.
fit_simulations <- function(fit, how) {
  streams <- simulation_streams(how$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  sims <- run_jobs(streams, batch_of(pattern_from, list(
    model = fit$model, theta = fit$estimate)), how)
  if (all(vapply(sims, is.null, logical(1)))) {
    stop("Every simulation at the estimate stopped early.", call. = FALSE)
  }
  sims
}

# One simulation at `theta` from the start of `stream`: a pattern for
# each data pattern (one_replicate()).
pattern_from <- function(stream, model, theta) {
  assign(".Random.seed", stream, envir = globalenv())
  one_replicate(model, theta)
}

to_spatstat <- function(sims) {
  conv <- lapply(sims, function(p) {
    if (inherits(p, "rovimal_pattern")) as_spatstat_points(fit_points(p)) else p
  })
  if (inherits(conv[[1]], "pp3")) spatstat.geom::as.anylist(conv) else
    spatstat.geom::as.solist(conv)
}


#' Intervals and covariance of a fitted d_min model
#'
#' `confint()` returns the fit's 95 % intervals of the estimated
#' parameters (see the section Uncertainty of [fit_dmin()]): for a hard
#' distance, from the distribution of the smallest distance; otherwise
#' from the contrast, or with `type = "bootstrap"` the basic bootstrap
#' interval (2 times the estimate minus the refits' quantiles, kept within
#' the parameter's range) when the fit was made with `bootstrap > 0`.
#' `vcov()` returns the covariance of the estimates: of the bootstrap
#' refits when there are any, otherwise the squared standard errors on the
#' diagonal and `NA` off it (the fit estimates no covariances).
#'
#' @param object a `"rovimal_fit"`.
#' @param parm names or numbers of parameters (all by default).
#' @param level the confidence level: only 0.95, the level the fit's
#'   intervals are built for.
#' @param type `"fit"` (the fit's own intervals) or `"bootstrap"`.
#' @param ... ignored.
#' @return `confint()` a matrix with one row per parameter and the
#'   columns `2.5 %` and `97.5 %`; `vcov()` a square matrix named by the
#'   parameters.
#' @importFrom stats confint vcov
#' @export
#' @examples
#' set.seed(3)
#' fit <- fit_dmin(dminsd(100, mean = 0.06, sd = 0), "dminsd", sd = 0, nsim = 5)
#' confint(fit)
#' vcov(fit)
confint.rovimal_fit <- function(object, parm, level = 0.95, type = c("fit", "bootstrap"),
                                ...) {
  if (!isTRUE(all.equal(level, 0.95))) arg_error("level", "0.95, the level of the fit's intervals")
  type <- check_choice(type, "type", c("fit", "bootstrap"))
  lim <- if (type == "fit") object$interval else basic_interval(object)
  lim <- matrix(lim, ncol = 2L, dimnames = list(names(object$estimate), c("2.5 %", "97.5 %")))
  lim[fit_parm(object, parm), , drop = FALSE]
}

#' @rdname confint.rovimal_fit
#' @export
vcov.rovimal_fit <- function(object, ...) {
  par <- names(object$estimate)
  if (!is.null(object$boot)) {
    return(stats::cov(object$boot$coefs, use = "complete.obs"))
  }
  v <- matrix(NA_real_, length(par), length(par), dimnames = list(par, par))
  diag(v) <- object$se^2
  v
}

# The basic bootstrap interval: the refits' spread about the estimate
# reflected through it, which takes out a bias that the refits share.
basic_interval <- function(object) {
  if (is.null(object$boot)) {
    arg_error("type", "\"fit\" for a fit without bootstrap refits (`bootstrap = 0`)")
  }
  q <- object$boot$interval
  lim <- cbind(2 * object$estimate - q[, 2], 2 * object$estimate - q[, 1])
  nonneg <- object$model$nonneg | names(object$estimate) %in% c("mean", "d1", "d2", "d12")
  lim[nonneg, 1] <- pmax(lim[nonneg, 1], 0)
  lim
}

# The rows `parm` asks for: all, or parameters by name or number.
fit_parm <- function(object, parm) {
  par <- names(object$estimate)
  if (missing(parm)) return(par)
  if (is.numeric(parm) && all(parm %in% seq_along(par))) return(par[parm])
  if (is.character(parm) && all(parm %in% par)) return(parm)
  arg_error("parm", sprintf("names or numbers of the fitted parameters (%s)",
                            paste(sprintf("`%s`", par), collapse = ", ")))
}
