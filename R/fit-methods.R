# The methods of a fitted model: coef, print, summary, plot, simulate,
# envelope, confint and vcov.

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
#' `print()` shows the estimates and their intervals, each row to the
#' same decimal places; a two-type fit names the types of d1, d2 and d12
#' after the pattern's marks, and the line "fixed:" lists every argument
#' the simulations were run with that the fit did not estimate (for
#' `bdmin_bd` also the sds of its distances). An interval cut at its
#' parameter's bound (0 for a distance or an sd, a fixed `lower` or
#' `upper` for a mean) is said to be.
#'
#' `plot()` draws, for each summary function, the data's values against
#' the mean and the range of `nsim` fresh simulations at the estimate
#' (for L, as L(r) - r, with r in the data's units), then the contrast
#' profile of each parameter: at each value (in bins, for a Nelder-Mead
#' fit), the least contrast over the points the fit evaluated, as a line,
#' with the estimate and its interval marked. The fresh simulations are
#' those `simulate(x, nsim, seed)` would make: drawn from R's generator,
#' or from `seed` as for `simulate()`. They are not the fit's own, which
#' the estimate was chosen to match, so the data within their range say
#' something.
#'
#' `simulate()` makes `nsim` patterns at the estimate, exactly as the fit
#' simulated them, each from a stream of its own (as in [simulations]),
#' and returns them as a spatstat `solist` (an `anylist` of `pp3` in a
#' box), ready for the `simulate` argument of
#' `spatstat.explore::envelope()` ([envelope()][envelope.rovimal_fit] of
#' the fit does that for you). `seed` is used as [stats::simulate()] uses
#' it: with `seed = NULL` the patterns are drawn from R's generator as it
#' stands, and otherwise from `set.seed(seed)`, after which the caller's
#' generator is put back as it was (or left unset, if it was). The result
#' carries the generator's start as its attribute `"seed"`: the state
#' `.Random.seed` had, or the seed with the generator's kind. Runs that
#' stop early are left out with a warning of class `rovimal_runs_dropped`:
#' an envelope of the rest is conditional on a run's success. For a fit to
#' a list of patterns it returns a list with one such `solist` (or
#' `anylist`) per data pattern, in the order of the data; element `j` of
#' each comes from simulation `j`, and a simulation in which any pattern's
#' run stopped is left out of all of them. When every
#' run stops early it stops with an error, and R's generator is left as it
#' was. The runs go through the engine of [simulations] (lost forked
#' workers run again, nothing written on standard output), and are the
#' same with any `cores` or `cluster`.
#'
#' @section Comparing models:
#' The fits are not likelihood fits: the models are defined by their
#' simulation, their likelihood is not known, and a fit has no `logLik()`,
#' `AIC()` or `anova()` method. Nor can the contrasts of two fits be read
#' as a likelihood ratio. What can be used instead:
#' * [dmin_test()] of each fit, by default on L, G and F together (or on
#'   a summary the fit did not use): its p-value, corrected for the
#'   estimation of the parameters, says whether the data are a plausible
#'   pattern of the fitted model. A model that is rejected is out; two
#'   that pass are both consistent with the data.
#' * [envelope()][envelope.rovimal_fit] of each fit, on the same summary
#'   function, shows where a model departs from the data.
#' * The contrasts at the estimates (`fit$contrast`) order fits only when
#'   they were made to the same data with the same `summary`, `rmax`, `nr`
#'   and `nsim` (so the same summaries at the same r); even then a smaller
#'   contrast is a better fit of that summary, not evidence in a test's
#'   sense, and a model with more parameters fits at least as well.
#'
#' @param object,x a `"rovimal_fit"`.
#' @param nsim number of patterns (for `plot()`, of the simulations whose
#'   range it draws).
#' @param seed `NULL` or a whole number for [set.seed()] (see Details).
#' @param cores,cluster workers, as in [simulations] (with neither, a
#'   [future::plan()] set by the user); the simulations tell their progress
#'   through `progressr`, as there.
#' @param ... ignored.
#' @return `coef()` a named vector; `print()` and `plot()` return `x`
#'   invisibly; `summary()` an object of class `"summary.rovimal_fit"`;
#'   `simulate()` a `solist` or `anylist` with attribute `"seed"` (for a
#'   fit to a list of patterns, a list of them, one per pattern).
#' @name rovimal_fit
#' @importFrom stats coef simulate
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   set.seed(2)
#'   p <- dminsd(150, mean = 0.05, sd = 0.01)
#'   fit <- fit_dmin(p, "dminsd", nsim = 10)
#'   summary(fit)
#'   plot(fit)
#'   sims <- simulate(fit, 3, seed = 99)
#'   identical(sims, simulate(fit, 3, seed = 99))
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
  rownames(tab) <- parameter_labels(x)
  tab
}

# The parameters as the table shows them: a two-type fit's distances
# with the names of the types they belong to ("d1 (dividing)").
parameter_labels <- function(x) {
  par <- names(x$estimate)
  lev <- levels(data_points(x)$type)
  if (length(lev) != 2L || !all(par %in% c("d1", "d2", "d12"))) return(par)
  what <- c(d1 = lev[1], d2 = lev[2], d12 = sprintf("%s-%s", lev[1], lev[2]))
  sprintf("%s (%s)", par, what[par])
}

# The data's points as the fit read them (the first pattern's, for a
# list).
data_points <- function(x) {
  if (!is.null(x[["data"]])) x[["data"]][[1]] else fit_points(x$X)
}

# A table's numbers as text, each row to the same decimal places: four
# significant digits in its largest finite value.
format_rows <- function(tab, digits = 4L) {
  out <- t(apply(tab, 1, function(v) {
    big <- max(abs(v[is.finite(v)]), 0)
    places <- if (big > 0) digits - 1L - floor(log10(big)) else digits - 1L
    trimws(formatC(v, format = "f", digits = min(max(places, 0L), 15L)))
  }))
  dimnames(out) <- dimnames(tab)
  noquote(out)
}

# "dminsd", or for fit_simulated() the simulator's name as the call gave
# it ("the simulator pairwise_amac").
fit_label <- function(x) {
  if (x$name != "fit_simulated") return(x$name)
  sim <- x$call$simulate
  if (is.name(sim) || (is.call(sim) && deparse1(sim[[1]]) %in% c("::", ":::"))) {
    sprintf("The simulator %s", deparse1(sim))
  } else "A simulator"
}

fit_description <- function(x) {
  sprintf("%s fitted to %s %s", fit_label(x), fitted_data(x),
          if (identical(x$method, "minimum distance")) "from its smallest distances" else
            "by simulated minimum contrast")
}

# "150 points in [0, 1.5] x [0, 1]", or for a list of patterns "3
# patterns of 100, 80 and 120 points (300 in all) in [0, 1] x [0, 1]"
# (their windows, when they differ).
fitted_data <- function(x) {
  where <- vapply(x$data, function(p) describe_window(p$window, p$owin), "")
  if (!isTRUE(x$replicated)) return(sprintf("%d points in %s", x$n, where[1]))
  k <- length(x$counts)
  counts <- if (k == 1L) x$counts else if (k <= 6L) {
    paste(paste(x$counts[-k], collapse = ", "), "and", x$counts[k])
  } else sprintf("%d to %d", min(x$counts), max(x$counts))
  sprintf("%d pattern%s of %s points%s in %s", k, if (k == 1L) "" else "s", counts,
          if (k == 1L) "" else sprintf(" (%d in all)", x$n),
          if (all(where == where[1])) where[1] else "their own windows")
}

fit_notes <- function(x) {
  notes <- c(fixed_note(x), bound_note(x), rough_note(x))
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

# The bivariate model's distances with a positive sd are fitted by
# Nelder-Mead, and their intervals, from the curvature of a noisy
# contrast, came out too narrow in simulation: the fit says so.
rough_note <- function(x) {
  if (!identical(x$name, "bdmin_bd") || is.null(x$model$sd)) return(NULL)
  soft <- intersect(c("d1", "d2", "d12")[x$model$sd > 0], names(x$estimate))
  if (!length(soft)) return(NULL)
  sprintf(paste(
    "%s %s a positive sd and %s fitted by a Nelder-Mead search: %s, from",
    "the contrast's curvature, %s rough (in simulation such intervals",
    "covered the truth in 82-92 %% of patterns, not 95 %%; see ?fit_dmin)"),
    paste(soft, collapse = " and "), if (length(soft) > 1L) "have" else "has",
    if (length(soft) > 1L) "were" else "was",
    if (length(soft) > 1L) "their intervals" else "its interval",
    if (length(soft) > 1L) "are" else "is")
}

# Every argument the simulations were run with that the fit did not
# estimate: the fixed ones, the sds of the bivariate model's distances,
# and `n` and `win` only where the call gave them (the fit otherwise
# takes them from the data).
fixed_note <- function(x) {
  fixed <- x$model$fixed
  fixed <- fixed[!names(fixed) %in% c("n", "win") | names(fixed) %in% names(x$call)]
  shown <- vapply(fixed, format_fixed, "")
  if (!is.null(x$model$sd)) {
    sd <- x$model$sd
    shown <- c(shown, sd = if (length(unique(sd)) == 1L) {
      sprintf("%s (of d1, d2 and d12)", format(sd[1], digits = 4))
    } else sprintf("%s (of d1, d2, d12)", paste(format(sd, digits = 4), collapse = ", ")))
  }
  if (!length(shown)) return(NULL)
  sprintf("fixed: %s", paste(sprintf("%s = %s", names(shown), shown), collapse = "; "))
}

# A fixed argument's value as text: up to three numbers, else what it is.
format_fixed <- function(v) {
  if (is.atomic(v) && is.null(dim(v)) && length(v) <= 3L) {
    return(paste(format(v, digits = 4), collapse = ", "))
  }
  if (is.atomic(v) && is.null(dim(v))) return(sprintf("%d values", length(v)))
  sprintf("a %s", class(v)[1])
}

# The intervals that end on their parameter's bound (a distance's 0, a
# fixed `lower` or `upper` of the mean), where the interval was cut.
bound_note <- function(x) {
  range <- parameter_range(x$model)[names(x$estimate), , drop = FALSE]
  est <- x$estimate
  low <- is.finite(range[, 1]) & x$interval[, 1] <= range[, 1] & est > range[, 1]
  high <- is.finite(range[, 2]) & x$interval[, 2] >= range[, 2] & est < range[, 2]
  # a mean's interval that reaches 0 for want of inhibition has its own note
  if (isFALSE(x$inhibition)) low[names(est) == "mean"] <- FALSE
  cut <- c(sprintf("%s below at %s", names(est)[low], format(range[low, 1])),
           sprintf("%s above at %s", names(est)[high], format(range[high, 2])))
  if (!length(cut)) return(NULL)
  sprintf("intervals kept within the parameters' ranges: cut %s",
          paste(cut, collapse = "; "))
}

#' @rdname rovimal_fit
#' @export
print.rovimal_fit <- function(x, ...) {
  cat(fit_description(x), "\n", sep = "")
  cat("  estimates and approximate 95% intervals:\n")
  print(format_rows(fit_table(x)), right = TRUE)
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
  print(format_rows(x$table), right = TRUE)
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
plot.rovimal_fit <- function(x, nsim = 39, seed = NULL, cores = 1, cluster = NULL, ...) {
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  seed <- check_seed(seed)
  prepare_workers(how)
  fresh <- untouched_on_error(with_seed(seed, fresh_summaries(x, c(how, list(silent = TRUE)))))
  spec <- x$spec
  parts <- summary_parts(spec)
  panels <- length(parts) + length(x$estimate)
  cols <- min(panels, 3L)
  old <- graphics::par(mfrow = c(ceiling(panels / cols), cols),
                       mar = c(4, 4, 2, 0.5), mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(old))
  for (k in seq_along(parts)) summary_panel(x, parts[[k]], names(parts)[k], fresh, how$nsim)
  for (a in names(x$estimate)) profile_panel(x, a)
  invisible(x)
}

# The places of each summary function in the fit's vector of summaries,
# named by its label: one function for a custom summary; for a list of
# patterns each pattern's functions in turn ("L of X[[2]]"), unless they
# were pooled.
summary_parts <- function(spec) {
  if (spec$custom) return(list(custom = seq_along(spec$data)))
  nr <- length(spec$r)
  blocks <- length(spec$data) %/% nr
  labels <- rep(spec$labels, length.out = blocks)
  patterns <- (seq_len(blocks) - 1L) %/% length(spec$labels) + 1L
  if (blocks > length(spec$labels)) labels <- sprintf("%s of X[[%d]]", labels, patterns)
  stats::setNames(split(seq_along(spec$data), rep(seq_len(blocks), each = nr)), labels)
}

# `fun(stream, model, theta, ...)` for `how$nsim` streams drawn from the
# caller's generator, by the run engine, with progress as `what`. The
# runs leave the caller's generator where drawing the streams left it.
runs_at_estimate <- function(fit, how, what, fun, args = list()) {
  streams <- simulation_streams(how$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  with_progress_of(how$nsim, what, function(step) {
    run_jobs(streams, batch_of(fun, c(list(model = fit$model, theta = fit$estimate), args)),
             c(how, list(step = step)))
  })
}

# The summary values of `how$nsim` patterns simulated at the estimate,
# from streams of their own (the patterns simulate() would make from the
# same generator), one column per run that finished.
fresh_summaries <- function(fit, how) {
  runs <- runs_at_estimate(fit, how, "simulations for the plot", summary_run,
                           list(spec = fit$spec))
  runs <- Filter(is.numeric, runs)
  matrix(unlist(runs), nrow = length(fit$spec$data), ncol = length(runs))
}

# The summary values of one run at `theta` from `stream`, or NULL when it
# stopped early or gave none.
summary_run <- function(stream, model, spec, theta) {
  assign(".Random.seed", stream, envir = globalenv())
  v <- one_run(model, spec, theta)
  if (is.numeric(v)) v
}

# "r (metres)", "r (one unit = 250 microns)" or "r", as spatstat labels
# its axes.
r_label <- function(x) {
  u <- data_points(x)$unitname
  if (is.null(u)) return("r")
  u <- summary(spatstat.geom::as.unitname(u))
  if (isTRUE(u$vanilla) || !length(u$axis)) "r" else sprintf("r %s", u$axis)
}

# One summary function's panel: the data's values against the mean and
# range of the fresh simulations at the estimate.
summary_panel <- function(x, idx, label, fresh, asked) {
  spec <- x$spec
  is_l <- !spec$custom && startsWith(label, "L")
  shift <- function(v) if (is_l) v * spec$rmax - spec$r else v
  data <- shift(spec$data[idx])
  # a custom summary's r starts at 0
  at <- if (spec$custom) c(0, spec$r) else spec$r
  per_r <- length(idx) == length(at)
  r <- if (per_r) at else seq_along(idx)
  runs <- ncol(fresh)
  sims <- fresh[idx, , drop = FALSE]
  lo <- hi <- mid <- NULL
  if (runs) {
    lo <- shift(apply(sims, 1, min))
    hi <- shift(apply(sims, 1, max))
    mid <- shift(rowMeans(sims))
  }
  graphics::plot(r, data, type = "n", ylim = range(lo, hi, data, finite = TRUE),
                 xlab = if (per_r) r_label(x) else "index",
                 ylab = if (is_l) sprintf("%s(r) - r", sub(" of .*", "", label)) else label,
                 main = sprintf("%s: data and fit", label))
  if (runs) {
    graphics::polygon(c(r, rev(r)), c(lo, rev(hi)), col = "grey85", border = NA)
    graphics::lines(r, mid, lty = 2)
  }
  graphics::lines(r, data, lwd = 2)
  band <- if (runs == asked) sprintf("range of %d simulations", runs) else
    sprintf("range of %d simulations (of %d; the rest stopped early)", runs, asked)
  graphics::legend("bottomright", bty = "n", cex = 0.8, lty = c(1, 2, NA),
                   lwd = c(2, 1, NA), pch = c(NA, NA, 15), col = c(1, 1, "grey85"),
                   legend = c("data", "fit: mean", sprintf("fit: %s", band)))
}

# The least contrast at each value of a parameter over the evaluated
# points (in bins, where the values are many, as Nelder-Mead's are), in
# the order of the values.
contrast_profile <- function(values, contrast, bins = 30L) {
  ok <- is.finite(values) & is.finite(contrast)
  v <- values[ok]
  cc <- contrast[ok]
  if (!length(v)) return(list(x = numeric(0), y = numeric(0)))
  group <- if (length(unique(v)) <= bins) match(v, unique(v)) else
    findInterval(v, seq(min(v), max(v), length.out = bins + 1L), rightmost.closed = TRUE)
  best <- vapply(split(seq_along(v), group), function(k) k[which.min(cc[k])], 1L)
  best <- best[order(v[best])]
  list(x = v[best], y = cc[best])
}

# One parameter's profile, with the estimate and its interval (the
# plotted range holds them all).
profile_panel <- function(x, a) {
  prof <- contrast_profile(x$points[[a]], x$points$contrast)
  lim <- x$interval[a, ]
  xlim <- range(prof$x, x$estimate[[a]], lim[is.finite(lim)])
  # A contrast of 0 has no logarithm; with no feasible point there is
  # only the estimate to mark.
  positive <- length(prof$y) > 0L && all(prof$y > 0)
  graphics::plot(xlim, if (length(prof$y)) range(prof$y) else c(0, 1), type = "n",
                 log = if (positive) "y" else "", xlab = a,
                 ylab = if (positive) "least contrast (log scale)" else "least contrast",
                 main = sprintf("profile of %s", a))
  if (length(prof$x)) graphics::lines(prof$x, prof$y, type = "o", pch = 19, cex = 0.5)
  graphics::abline(v = x$estimate[[a]], col = "#d1495b")
  graphics::abline(v = lim[is.finite(lim)], col = "#d1495b", lty = 2)
}

#' @rdname rovimal_fit
#' @export
simulate.rovimal_fit <- function(object, nsim = 1, seed = NULL, cores = 1,
                                 cluster = NULL, ...) {
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  seed <- check_seed(seed)
  need_spatstat()
  prepare_workers(how)
  untouched_on_error(with_seed(seed, fit_patterns(object, how)))
}

# Evaluates `code` (lazily, here) as stats::simulate() does: with `seed`
# NULL from the caller's generator as it stands, else from set.seed(seed),
# after which the caller's generator is put back, or removed again if
# there was none. The value carries the generator's starting state as
# attribute "seed" (the seed and its kind, for a seed), so the same
# patterns can be made again.
with_seed <- function(seed, code) {
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  if (is.null(seed)) {
    # A generator not yet seeded is seeded as its first draw would seed
    # it, so that its state can be recorded before that draw.
    if (!had) set.seed(NULL)
    start <- get(".Random.seed", envir = genv)
  } else {
    caller <- if (had) get(".Random.seed", envir = genv)
    on.exit(if (had) assign(".Random.seed", caller, envir = genv) else
      if (exists(".Random.seed", envir = genv, inherits = FALSE)) rm(".Random.seed", envir = genv))
    set.seed(seed)
    start <- structure(seed, kind = as.list(RNGkind()))
  }
  value <- code
  attr(value, "seed") <- start
  value
}

# The fit's patterns at the estimate as spatstat objects; runs that
# stopped early are left out, with one warning.
fit_patterns <- function(fit, how) {
  sims <- fit_simulations(fit, c(how, list(silent = TRUE)))
  failed <- vapply(sims, is.null, logical(1))
  if (any(failed)) {
    classed_warning("rovimal_runs_dropped", sprintf(paste(
      "%d of %d simulations at the estimate stopped early and are left out:",
      "an envelope or a test of the rest describes the model given that its",
      "run succeeded"), sum(failed), length(sims)))
  }
  by_pattern <- lapply(seq_len(length(fit$counts)), function(k) {
    to_spatstat(lapply(sims[!failed], `[[`, k))
  })
  if (isTRUE(fit$replicated)) by_pattern else by_pattern[[1]]
}

# The patterns at the estimate (NULL for a run that stopped early), each
# from a stream of its own, by the run engine; stops when every run
# stopped.
fit_simulations <- function(fit, how) {
  sims <- runs_at_estimate(fit, how, "simulations at the estimate", pattern_from)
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
  spatstat_list(lapply(sims, function(p) {
    if (inherits(p, "rovimal_pattern")) as_spatstat(p, p$type, check = FALSE) else p
  }))
}


#' Intervals and covariance of a fitted d_min model
#'
#' `confint()` returns 95 % intervals of the estimated parameters. By
#' default they are the bootstrap's when the fit was made with
#' `bootstrap > 0`, and the fit's own otherwise. The fit's own (`type =
#' "fit"`, see the section Uncertainty of [fit_dmin()]) are, for a hard
#' distance, from the distribution of the smallest distance, and otherwise
#' from the contrast; they are built for the level 0.95 only. The
#' bootstrap's (`type = "bootstrap"`) are basic bootstrap intervals: 2
#' times the estimate minus the refits' quantiles at `(1 + level) / 2` and
#' `(1 - level) / 2`, kept within the parameter's range (distances and
#' sds at or above 0), at any `level`; refits that failed are left out.
#' `vcov()` returns the covariance of the estimates: that of the bootstrap
#' refits when at least two of them succeeded, otherwise the squared
#' standard errors of the fit's own uncertainty on the diagonal and `NA`
#' off it (the fit estimates no covariances). Fixed parameters have no
#' row in either.
#'
#' @param object a `"rovimal_fit"`.
#' @param parm names or numbers of parameters (all by default).
#' @param level the confidence level: 0.95 for the fit's own intervals,
#'   any level in (0, 1) for the bootstrap's.
#' @param type `"fit"` (the fit's own intervals) or `"bootstrap"`; by
#'   default the bootstrap's when the fit has refits.
#' @param ... ignored.
#' @return `confint()` a matrix with one row per parameter and the
#'   columns named by their levels (`2.5 %` and `97.5 %`); `vcov()` a
#'   square matrix named by the parameters.
#' @importFrom stats confint vcov
#' @export
#' @examples
#' set.seed(3)
#' fit <- fit_dmin(dminsd(100, mean = 0.06, sd = 0), "dminsd", sd = 0, nsim = 5)
#' confint(fit)
#' vcov(fit)
confint.rovimal_fit <- function(object, parm, level = 0.95, type = NULL, ...) {
  type <- if (is.null(type)) {
    if (is.null(object$boot)) "fit" else "bootstrap"
  } else check_choice(type, "type", c("fit", "bootstrap"))
  level <- check_number(level, "level", min = 0, max = 1, strict = TRUE)
  if (type == "fit" && !isTRUE(all.equal(level, 0.95))) {
    arg_error("level", sprintf(paste(
      "0.95 for the fit's own intervals, the level they are built for (it is %s;",
      "a fit with bootstrap refits gives intervals at any level)"), format(level)))
  }
  lim <- if (type == "fit") object$interval else basic_interval(object, level)
  probs <- (1 + c(-1, 1) * level) / 2
  lim <- matrix(lim, ncol = 2L, dimnames = list(names(object$estimate), paste(
    format(100 * probs, trim = TRUE, scientific = FALSE, digits = 3), "%")))
  lim[fit_parm(object, parm), , drop = FALSE]
}

#' @rdname confint.rovimal_fit
#' @export
vcov.rovimal_fit <- function(object, ...) {
  par <- names(object$estimate)
  if (!is.null(object$boot) && sum(stats::complete.cases(object$boot$coefs)) >= 2L) {
    return(stats::cov(object$boot$coefs, use = "complete.obs"))
  }
  v <- matrix(NA_real_, length(par), length(par), dimnames = list(par, par))
  diag(v) <- object$se^2
  v
}

# The basic bootstrap interval: the refits' spread about the estimate
# reflected through it, which takes out a bias that the refits share.
basic_interval <- function(object, level) {
  if (is.null(object$boot)) {
    arg_error("type", "\"fit\" for a fit without bootstrap refits (`bootstrap = 0`)")
  }
  q <- t(apply(object$boot$coefs, 2, stats::quantile, (1 + c(-1, 1) * level) / 2,
               na.rm = TRUE, names = FALSE))
  lim <- cbind(2 * object$estimate - q[, 2], 2 * object$estimate - q[, 1])
  range <- parameter_range(object$model)
  pmin(pmax(lim, range[, 1]), range[, 2])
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

#' Simulation envelopes of a fitted model
#'
#' `envelope()` of a fit (a method of `spatstat.explore::envelope()`)
#' compares the data's summary function with the same function of `nsim`
#' patterns simulated from the fitted model in the data's window, by
#' [`simulate()`][rovimal_fit] of the fit: the same patterns for the same
#' seed, whatever `cores` or `cluster`. The envelope itself is spatstat's,
#' computed by `spatstat.explore::envelope(X, fun, simulate = <the
#' patterns>)` for the data `X`, so every argument of spatstat's envelope
#' but `simulate` can be given in `...` (`nrank`, `global`, `funargs`,
#' `correction` for `fun`, ...). Runs that stop early are left out with a
#' warning of class `"rovimal_runs_dropped"`, and the envelope then has
#' fewer simulations than `nsim` (an envelope of the runs that succeeded,
#' see [rovimal_fit]).
#'
#' A pointwise envelope is not a test; [dmin_test()] tests the fit, with a
#' p-value corrected for the estimation of the parameters.
#'
#' @param Y a `"rovimal_fit"`.
#' @param fun the summary function, as for spatstat's envelope (by
#'   default `Kest`, or `K3est` for a pattern in a box).
#' @param nsim the number of simulated patterns (a global envelope that
#'   takes its centre from simulations, as spatstat's does with `global =
#'   TRUE` for a fit, simulates `nsim2` more, by default `nsim`).
#' @param ... further arguments of `spatstat.explore::envelope()`.
#' @param seed `NULL` or a seed for [set.seed()], as for `simulate()`: with
#'   a seed, the caller's generator is left as it was.
#' @param cores,cluster workers for the simulations, as in [simulations].
#' @param verbose `TRUE` for spatstat's report of its progress.
#' @return An object of class `"envelope"` (and `"fv"`), as
#'   `spatstat.explore::envelope()` returns it.
#' @exportS3Method spatstat.explore::envelope
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   set.seed(4)
#'   fit <- fit_dmin(spatstat.data::cells, "dminsd", nsim = 10)
#'   env <- spatstat.explore::envelope(fit, spatstat.explore::Lest, nsim = 19)
#'   plot(env, . - r ~ r)
#' }
envelope.rovimal_fit <- function(Y, fun = NULL, nsim = 99, ..., seed = NULL,
                                 cores = 1, cluster = NULL, verbose = FALSE) {
  extra <- list(...)
  if ("simulate" %in% names(extra)) {
    arg_error("simulate", "left out: the envelope of a fit simulates the fitted model")
  }
  if (isTRUE(Y$replicated)) {
    arg_error("Y", paste(
      "a fit to one pattern: for a fit to a list, take spatstat's envelope of",
      "each pattern, envelope(X[[k]], fun, simulate = simulate(fit, nsim)[[k]])"))
  }
  verbose <- as.logical(check_flag(verbose, "verbose"))
  nsim <- check_count(nsim, "nsim", min = 1L)
  # A global envelope that does not centre on the theoretical value takes
  # its centre from nsim2 further simulations.
  dual <- isTRUE(extra$global) && !isTRUE(extra$use.theory) && !isTRUE(extra$VARIANCE)
  nsim2 <- if (!dual) 0L else if (is.null(extra$nsim2)) nsim else check_count(extra$nsim2, "nsim2", min = 1L)
  sims <- stats::simulate(Y, nsim = nsim + nsim2, seed = seed, cores = cores, cluster = cluster)
  X <- Y$X
  if (inherits(X, "rovimal_pattern")) X <- as_spatstat_points(fit_points(X))
  extra$nsim2 <- if (dual) nsim2
  # By name, so that the envelope's recorded call stays short.
  do.call(spatstat.explore::envelope, c(
    list(quote(X), fun = quote(fun), nsim = length(sims) - nsim2), extra,
    list(simulate = quote(sims), verbose = verbose, Yname = Y$data_name)))
}
