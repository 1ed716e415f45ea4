# Fitting the d_min models to a data pattern by simulated minimum
# contrast. The contrast at a parameter point is the
# mean squared difference between the data's summary function and its
# mean over `nsim` simulations at that point. Every point draws its
# simulations from the same streams (common random numbers), so the
# contrast changes smoothly with the parameters and a grid search with a
# local quadratic, or Nelder-Mead, finds a stable minimum.

# "1 point has", "3 points have": a count of points and its verb.
count_points <- function(k, one, many) {
  sprintf("%d point%s %s", k, if (k == 1) "" else "s", if (k == 1) one else many)
}

# Runs `code`; when it stops with an error, R's generator is put back as
# it was, so that a refused fit has drawn nothing (the simulator's own
# checks of fixed arguments, and a summary function that fails on a
# simulated pattern, can only refuse once the fit has begun).
untouched_on_error <- function(code) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  seed <- if (had) get(".Random.seed", envir = globalenv())
  tryCatch(code, error = function(e) {
    if (had) assign(".Random.seed", seed, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    stop(e)
  })
}

# The window the simulations use: the data's own, with its units (a
# rovimal_pattern keeps them beside its bounds, which the simulators read
# as a spatstat window).
data_window <- function(X) {
  if (inherits(X, "ppp")) return(X$window)
  if (inherits(X, "pp3")) return(X$domain)
  w <- read_pattern(X)$window
  if (is.null(w$unitname) && is.null(w$owin)) return(w$bounds)
  as_spatstat_window(w$bounds, w$unitname, w$owin)
}

# Runs a fit of `model` (from dmin_model() and its kin, given the data)
# to the data `data` (a list of patterns, from fit_data()); `settings`
# from check_fit_settings(). `step`, a progressor of 100 steps (or NULL),
# is told of the parameter points run.
fit_core <- function(data, make_model, settings, label, step = NULL) {
  began <- proc.time()[["elapsed"]]
  model <- make_model(data)
  m0 <- if (!is.null(model$m0)) model$m0 else
    stats::quantile(pooled_nn(data), 0.05, names = FALSE)
  rmax <- if (is.null(settings$rmax)) 2.5 * m0 else settings$rmax
  spec <- summary_spec(settings$summary, data, rmax, settings$nr, settings$pool)
  streams <- simulation_streams(settings$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  how <- settings$how
  if (is.null(how$cluster) && !isTRUE(how$plan) && isTRUE(how$silent)) {
    # the fit's forked workers, from its first batch of runs to its end
    how$pool <- new_pool(how$cores)
    on.exit(close_pool(how$pool), add = TRUE)
  }
  ev <- new_evaluator(model, spec, streams, how, points_progress(step, model))
  fixed_hard <- hard_fit(model, streams, how)
  hard <- fixed_hard$estimate
  free <- setdiff(model$par, names(hard))
  grid <- !is.null(model$axes) && length(free) == length(model$par)
  search <- explain_refusals(ev, model, if (!length(free)) {
    list(theta = hard, best = hard, step = NULL, local = NULL)
  } else if (grid) {
    grid_search(ev, model$axes, model$nonneg, model$fixed)
  } else nelder_mead(ev, model$start, hard))
  est <- stats::setNames(search$theta, model$par)
  at <- ev$evaluate(matrix(est, 1), keep_sims = TRUE)
  best <- stats::setNames(search$best, model$par)
  if (!is.finite(at) || at > ev$evaluate(matrix(best, 1))) {
    est <- best
    at <- ev$evaluate(matrix(est, 1), keep_sims = TRUE)
  }
  sims <- attr(at, "sims")
  unc <- fit_uncertainty(ev, model, est, free, search, sims, grid, fixed_hard)
  csr <- inhibition_shown(data, spec, streams, ev,
                          if (grid && "mean" %in% free) unc$rise[["mean"]] else NA)
  if (isFALSE(csr$shown)) unc$interval["mean", "lower"] <- 0
  seen <- ev$seen
  refused <- refused_points(seen, model$par)
  # The fit's own warning tells of the simulator's failures; its
  # bootstrap refits, at the same model, would only repeat it.
  if (isTRUE(model$user) && nrow(refused) && label != "bootstrap") {
    warning(simulator_condition("warning", sprintf(paste(
      "The simulator failed at %d parameter point%s, which the fit takes as",
      "outside the model's domain: %s"), nrow(refused),
      if (nrow(refused) == 1L) "" else "s", refusal_lines(refused)), refused))
  }
  list(estimate = est, interval = unc$interval, se = unc$se,
       contrast = as.double(at), model = model, spec = spec, m0 = m0,
       nsim = settings$nsim, runs = seen$runs + fixed_hard$runs + csr$runs,
       inhibition = csr$shown,
       points = data.frame(seen$points, contrast = seen$contrast,
                           row.names = NULL, check.names = FALSE),
       refused = refused, sims = sims, method = if (!length(free)) "minimum distance" else
         if (grid) "grid" else "Nelder-Mead",
       time = proc.time()[["elapsed"]] - began)
}

# The points the simulator refused (or where it returned what the fit
# cannot use), one row each, with the message.
refused_points <- function(seen, par) {
  theta <- matrix(as.double(unlist(lapply(seen$refused, `[[`, "theta"))), ncol = length(par),
                  byrow = TRUE, dimnames = list(NULL, par))
  data.frame(theta, message = vapply(seen$refused, `[[`, "", "message"),
             row.names = NULL, check.names = FALSE, stringsAsFactors = FALSE)
}

# Them for a message, by the simulator's message (the first three): "at
# delta = 0.0612 and 2 other points: <why>; ...".
refusal_lines <- function(refused) {
  par <- setdiff(names(refused), "message")
  why <- sub("[.]$", "", refused$message)
  kinds <- unique(why)
  at <- vapply(utils::head(kinds, 3L), function(m) {
    k <- which(why == m)
    values <- vapply(par, function(a) format(signif(refused[[a]][k[1]], 4)), "")
    sprintf("at %s%s: %s", paste(sprintf("%s = %s", par, values), collapse = ", "),
            if (length(k) > 1L) sprintf(" and %d other points", length(k) - 1L) else "", m)
  }, "")
  paste0(paste(at, collapse = "; "),
         if (length(kinds) > 3L) sprintf("; and %d more", length(kinds) - 3L) else "")
}

# A warning or error of class "rovimal_simulator_error" that carries the
# refused points (`points`, a matrix) and the simulator's `messages`.
simulator_condition <- function(type, message, refused) {
  par <- setdiff(names(refused), "message")
  structure(class = c("rovimal_simulator_error", type, "condition"),
            list(message = message, call = NULL,
                 points = as.matrix(refused[par]), messages = refused$message))
}

# Evaluates `search`; where it fails for want of a feasible point and the
# simulator refused some, the error says what the simulator said.
explain_refusals <- function(ev, model, search) {
  tryCatch(search, error = function(e) {
    if (!length(ev$seen$refused)) stop(e)
    refused <- refused_points(ev$seen, model$par)
    if (nrow(refused) == nrow(ev$seen$points)) {
      stop(simulator_condition("error", sprintf(paste(
        "The simulator failed at every parameter point the fit ran (%d, %s),",
        "so there is nothing to fit: %s"), nrow(refused),
        if (is.null(model$axes)) "from the start values `start`" else "on the grid",
        refusal_lines(refused)), refused))
    }
    stop(sprintf("%s The simulator failed at %d of the points: %s", conditionMessage(e),
                 nrow(refused), refusal_lines(refused)), call. = FALSE)
  })
}

# The fit object from a fit_core() result, with the parametric bootstrap
# when asked: `bootstrap` patterns simulated at the estimate, each from a
# stream of its own, refitted with the same settings.
# `n` is the number of points of all the data's patterns, `window` the
# first one's window; `counts` and `windows` give each pattern's.
new_fit <- function(core, X, data, make_model, settings, name, call, data_name) {
  names(dimnames(core$points)) <- NULL
  colnames(core$points)[seq_along(core$model$par)] <- core$model$par
  fit <- c(core, list(X = X, name = name, call = call, settings = settings,
                      make_model = make_model, data_name = data_name,
                      n = sum(pattern_counts(data)), window = data[[1]]$window,
                      data = data, counts = pattern_counts(data),
                      windows = lapply(data, `[[`, "window"),
                      replicated = isTRUE(settings$replicated), boot = NULL))
  fit$coef <- full_coef(fit)
  fit$identifiable <- sd_identifiable(fit)
  class(fit) <- "rovimal_fit"
  if (settings$bootstrap > 0L) fit$boot <- bootstrap_fit(fit, data, make_model, settings)
  fit
}

# The estimates with the fixed values of the model's own parameters.
full_coef <- function(fit) {
  est <- fit$estimate
  if (fit$name %in% setdiff(FIT_MODELS, "bdmin_bd")) {
    fixed <- fit$model$fixed[intersect(c("mean", "sd"), names(fit$model$fixed))]
    est <- c(est, unlist(fixed))[intersect(c("mean", "sd"), c(names(est), names(fixed)))]
  }
  est
}

# sd is taken as not identifiable when its interval reaches from 0 to a
# tenth of the mean or beyond: the data then cannot tell sd = 0 from
# sd/mean = 0.1.
sd_identifiable <- function(fit) {
  if (!all(c("mean", "sd") %in% names(fit$estimate))) return(NULL)
  lim <- fit$interval["sd", ]
  !(lim[["lower"]] <= 0 && lim[["upper"]] >= 0.1 * fit$estimate[["mean"]])
}

# The refits run as jobs of the run engine, one per stream, each refit
# serial on the worker that has it: the same refits whatever the workers.
bootstrap_fit <- function(fit, data, make_model, settings) {
  boot_streams <- simulation_streams(settings$bootstrap)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  quiet <- settings
  quiet$bootstrap <- 0L
  quiet$how <- list(cores = 1L, cluster = NULL, workers = 1L)
  theta <- fit$estimate
  coefs <- with_progress_of(settings$bootstrap, "bootstrap refits", function(step) {
    run_jobs(boot_streams, batch_of(bootstrap_refit, list(
      model = fit$model, theta = theta, make_model = make_model, settings = quiet)),
      c(settings$how, list(step = step)), unit = "refit")
  })
  coefs <- matrix(unlist(coefs), ncol = length(theta), byrow = TRUE,
                  dimnames = list(NULL, names(theta)))
  list(coefs = coefs, se = apply(coefs, 2, stats::sd, na.rm = TRUE),
       interval = t(apply(coefs, 2, stats::quantile, c(0.025, 0.975), na.rm = TRUE,
                          names = FALSE)),
       failed = sum(!stats::complete.cases(coefs)))
}

# The estimates of one bootstrap refit, from the start of its stream: a
# simulation at `theta` (one pattern per data pattern; up to ten tries
# for one that runs to the end) fitted with `settings`; NA where none ran
# or the refit failed.
bootstrap_refit <- function(stream, model, theta, make_model, settings) {
  assign(".Random.seed", stream, envir = globalenv())
  p <- NULL
  for (attempt in 1:10) {
    p <- one_replicate(model, theta)
    if (!is.null(p)) break
  }
  if (is.null(p)) return(rep(NA_real_, length(theta)))
  refit <- tryCatch(fit_core(replicate_points(p), make_model, settings, "bootstrap"),
                    error = function(e) NULL)
  if (is.null(refit)) rep(NA_real_, length(theta)) else refit$estimate
}

# The pattern for data pattern `k` at `theta` from the current generator,
# or NULL when the run stopped early. A model's `simulate(theta, k)` is
# called with `theta` alone for the first pattern, so that a model of one
# pattern may take `theta` alone.
one_pattern <- function(model, theta, k = 1L) {
  run <- if (k == 1L) function() model$simulate(theta) else function() model$simulate(theta, k)
  p <- withCallingHandlers(run(), warning = function(w) {
    if (any(startsWith(class(w), "rovimal"))) invokeRestart("muffleWarning")
  })
  if (inherits(p, "rovimal_pattern") && !isTRUE(p$success)) NULL else p
}

#' Fit a d_min model to a point pattern
#'
#' Estimates the mean and the standard deviation of the inhibition
#' distance of a d_min model ([dminsd()], [dminl()], [dminlul()],
#' [dminlulbd()], or [dminlul3d()] for a pattern in a box), or the mean
#' distances d1, d2 and d12 of the bivariate model [bdmin_bd()], from one
#' observed pattern, by simulated minimum contrast. `fit_simulated()`
#' does the same for the named parameters of any simulator.
#'
#' @section Method:
#' The contrast at a parameter point is the mean, over `nr` values of r
#' in (0, `rmax`], of the squared difference between the data's summary
#' function and its mean over `nsim` simulations of the model at that
#' point. By default the summary is the L function with translation
#' correction (L/rmax, so the contrast has no units), and `rmax` is 2.5
#' times the 5 % quantile of the data's nearest-neighbour distances, the
#' range where the inhibition shows. Simulation `i` of every parameter
#' point starts from the same stream (common random numbers, drawn as in
#' [simulations]), so the contrast changes smoothly with the parameters.
#' With these settings the L contrast alone was as good as L and G
#' together, and 20 simulations per point as good as 50 or 100 (see the
#' benchmark `bench/fit.R`).
#'
#' `fit_dmin()` searches (mean, sd) on a grid taken from the data's
#' nearest-neighbour distances (sd/mean from 0 to about 0.4, extended
#' when the best point lies at its edge), refines it twice around its
#' minimum, halving the steps, and ends with a local quadratic. The
#' bivariate model and `fit_simulated()` use Nelder-Mead
#' ([stats::optim()]): with two parameters or more, each is first moved
#' alone to the best of 0.6 to 1.4 times its start value, and Nelder-Mead
#' is started once more where its first search ended. Where every point
#' of the coarse grid is infeasible (as from a `start` beyond the
#' distances at which the model can place the data's points), the grid is
#' moved down, every value times 0.7, until some point is feasible (down
#' to 0.7^6, about a tenth); a Nelder-Mead start is moved down in the
#' same way. A fit whose first grid or start has a feasible point is not
#' changed by this.
#'
#' A distance whose sd is 0 is hard: no two points of the model lie
#' closer, so the data's smallest corresponding distance m (the smallest
#' nearest-neighbour distance; for `bdmin_bd`, within each type and
#' between the types) is the largest value the data allow. Such a
#' distance (the mean with `sd = 0`; d1, d2, d12 of `bdmin_bd`, whose sds
#' are 0 by default) is not searched: it is estimated from m. The
#' minimum-distance estimate m k / (k + 1), for the k points m is taken
#' over, is corrected by simulation: with the mean ratio R of the smallest
#' distance of 199 patterns simulated there to the distance they were
#' simulated at, the estimate is m / R, never above m. The contrast then
#' estimates the other parameters. Where sd is estimated, a point with
#' sd = 0 and a mean above m is ruled out (contrast `Inf`), as is a mean
#' outside fixed bounds `lower` and `upper` of `dminlul()` or
#' `dminlulbd()`. A `lower` at or above the data's smallest distance is
#' refused with the figures: every distance of the model exceeds `lower`.
#'
#' The simulations of a parameter point count in order: a point is given
#' up (contrast `Inf`) as soon as at
#' least three of its runs stopped early (the model could not place the
#' data's number of points) and they are at least two thirds of its runs
#' so far. A point where some runs stop but it is not given up is not
#' excluded: its contrast uses the runs that finish, and it is penalised
#' by the share p that finished (the data are a completed pattern, so
#' under the point they are one of the runs that finish): -2 log p times
#' the variance of one simulated summary about the point's mean (the
#' contrast's own noise level) is added to it. Where one run in seven
#' stops, a point is given up in about 1 % of fits. On the grid of
#' `dminsd`, where each point keeps one distance for all its candidates,
#' a point at least as large in both mean and sd as one that was given up
#' is taken as infeasible without being run; the other models draw a
#' fresh distance for every candidate, so a larger sd can place more
#' easily, and every point is run. On several workers a point's
#' simulations run in pieces at the same time; what a piece runs past the
#' simulation that gives the point up is not counted, and a point waits
#' for the points that could rule it out. `runs` counts the simulations a
#' fit uses, which do not depend on `cores` or `cluster`. In the benchmark
#' `bench/fit-speed.R` (on a loaded machine, `bench/RESULTS.md`) the
#' median fit of 200 or 500 points took about 1 s serially for `dminl`
#' and `dminlul`, 0.6 to 0.7 s on 4 cores; for `dminsd`, whose runs at
#' the edge of what it places go to the reject cap, 3.6 to 3.9 s serially
#' and 1.4 to 1.7 s on 4 cores; `bdmin_bd` (100 + 100 points) 0.6 and
#' 0.4 s; `dminlulbd` seconds to minutes, where its search reaches means
#' at which each run takes a second. Nothing reaches the
#' process's standard output: the simulations run in forked workers whose
#' standard output is `/dev/null` (see the section Standard output of
#' [simulations]).
#'
#' A point the simulator refuses, outside the model's domain (as a mean
#' at or below a fixed `lower` with sd = 0), is skipped: its contrast is
#' `Inf`, it says nothing of the points beyond it, and `summary()` counts
#' it. For `fit_simulated()`, a point where `simulate` fails (calls
#' `stop()`) or returns what the fit cannot compare with the data (not a
#' pattern; another dimension, window or kind of marks than the data's;
#' points that are not finite or outside its window; fewer than two
#' points) is skipped in the same way, with one warning of class
#' `"rovimal_simulator_error"` at the end of the fit naming the points
#' and the messages (also in its fields `points` and `messages`); a fit
#' where the simulator fails at every point it runs stops with an error
#' of that class. The skipped points are in the fit's `refused`.
#'
#' @section Polygon and mask windows:
#' A pattern in a polygon or mask window is fitted in that window: every
#' simulation runs in the window as the simulator runs it there (in its
#' frame, keeping what falls in the window: see [windows]), so the
#' sequential models give the data's number of points and the others a
#' count about it, and the bivariate model sweeps a uniform start with
#' the data's types in the window. Every summary is computed in the
#' window with spatstat's edge corrections for it: L with the translation
#' correction of `spatstat.explore::edge.Trans()` (the window's set
#' covariance, on its mask), G and F border corrected with the distances
#' to the window's boundary (`spatstat.geom::bdist.points()`); complete
#' spatial randomness, against which the inhibition is judged, is uniform
#' in the window. `simulate()`, [dmin_test()] and `envelope()` return and
#' test patterns in it. Rectangles are fitted as before, exactly.
#'
#' @section Several patterns:
#' A list of patterns of one process (fields of view of one tissue, plots
#' of one forest, the bricks of a sample) is fitted by one set of
#' parameters. Each pattern keeps its own window and number of points:
#' simulation `i` of a parameter point is one run for each pattern, in
#' that pattern's window with its number of points, the run for pattern
#' `k` drawn from substream `k - 1` of stream `i`
#' ([parallel::nextRNGSubStream()]), so that the first pattern draws from
#' the stream itself and a list of one pattern gives exactly the fit of
#' that pattern. A simulation in which any run stops early counts as
#' stopped. The summaries share one range of r, taken from the
#' nearest-neighbour distances of all the patterns together, and are
#' pooled by `pool`. In the benchmark `bench/replicated.R` (dminsd and
#' dminl, sd/mean 0.25, patterns of 100 points) 3 and 9 patterns narrowed
#' the intervals of mean and sd to 0.53-0.61 and 0.30-0.36 times their
#' width from one pattern (about 1 over the root of the number of
#' patterns), their coverage 92 to 98 %. A hard distance is
#' estimated from the least minimum of all the patterns (the k of the
#' minimum-distance estimate counts the points of all of them). The
#' patterns must share their dimension and their types (the levels of
#' their marks, for `bdmin_bd` and for `fit_simulated()`); each must hold
#' at least two points (two of each type for `bdmin_bd`), and all of them
#' five. Errors about one pattern name it as `X[[k]]`. `simulate()` of
#' such a fit returns one list of simulations per pattern, [dmin_test()]
#' tests all the patterns together, and `print()` gives the number of
#' patterns and of their points.
#'
#' @section Data:
#' The fit takes its grid and its default `rmax` from the 5 % quantile of
#' the data's nearest-neighbour distances, so data whose duplicated points
#' make that quantile 0 are refused (`spatstat.geom::unique()` removes
#' them; `fit_simulated()` takes them with `rmax` given). So are data
#' with points outside their window or not finite, two-type data with an
#' NA mark, an `rmax` within which the data's summary is 0 (no pair of
#' points within it: every model whose inhibition reaches beyond it would
#' fit as well) or beyond the edge distances G needs, and, for L, a window
#' whose squared area (volume) leaves the range of doubles: measure in
#' units in which its sides lie between 1e-70 and 1e70 (1e-50 and 1e50 in
#' a box), and an `rmax` beyond half the window's shortest side. A
#' two-type pattern given to a one-type model is fitted as one pattern of
#' all its points, with a warning of class `"rovimal_types_dropped"`.
#'
#' @section Uncertainty:
#' The intervals are nominal 95 % intervals. For a hard distance d, the
#' interval runs from m / q to m, where q is the 95 % quantile of the
#' ratio R above: d is never above m, and m / d is distributed about as R
#' is. For the other parameters they come from the contrast: the
#' estimate plus or minus 1.96 standard errors from the data's own
#' variation about the fit, Monte Carlo error of the `nsim` simulations
#' included; on the grid, widened to all parameter values whose contrast
#' lies within the rise that this variation explains (either alone
#' covered less often than both together); kept at or above 0, and a
#' mean within fixed bounds. Grid fits of the
#' mean also compare the contrast of complete spatial randomness (uniform
#' patterns, from the same streams) with that rise (for as many degrees of
#' freedom as parameters): where randomness fits as well, the fit says
#' that the data show no inhibition (`inhibition` is `FALSE`) and the
#' mean's interval reaches 0. When the interval of `sd` reaches from 0 to
#' a tenth of the mean or beyond, the fit says that sd is not
#' identifiable from the data. The intervals are approximate, nominally
#' 95 %: the benchmark `bench/estimates.R` prints their coverage by
#' setting. Its last run (60 patterns in each of 19 settings, Monte Carlo
#' standard errors 2 to 5 points) measured 87-100 % for the mean and sd of
#' the one-type models in the plane (below 90 % for the mean of `dminsd` in a thin
#' window near the edge of what it places, 88 %, and for the sd of
#' `dminl` at sd/mean 0.4 off the origin, 87 %), 88-100 % for the hard
#' distances, and for `bdmin_bd` with given positive sds 82-92 %
#' (88-91 % over 100 patterns), whose estimates spread 1.1 to 1.4 times
#' their standard errors: there the parametric bootstrap below gives the
#' spread from refits (its coverage was not measured). On complete
#' spatial randomness the mean's interval reached 0 in every pattern.
#' With `bootstrap = B`, `B`
#' patterns simulated at the estimate are refitted (parametric
#' bootstrap), giving standard errors and percentile intervals
#' (`confint(fit, type = "bootstrap")` gives the basic interval); it costs
#' `B` fits. [confint()] and [vcov()] return the intervals and the
#' covariance.
#'
#' @section Progress:
#' A fit tells its progress through `progressr` (see the section Progress
#' of [simulations]): the parameter points it has run, as a share of
#' those its search is expected to run (the grid and its refinements, or
#' for Nelder-Mead about 25 for one parameter and 80 a parameter for
#' more), completed when the fit ends;
#' then, with `bootstrap`, its refits one by one. It is shown only where
#' the user asked for it:
#' `progressr::with_progress(fit <- fit_dmin(X, "dminsd", bootstrap = 19))`,
#' or `progressr::handlers(global = TRUE)` once in a session.
#'
#' @param X the data: a `ppp` in a rectangular, polygonal or mask window
#'   (with factor marks of two levels for `bdmin_bd`), a `pp3` for
#'   `dminlul3d`, or a [`rovimal_pattern`][rovimal_pattern]; or a list of such patterns
#'   (a spatstat `solist` or `anylist`, or a plain list), fitted together
#'   (see the section Several patterns).
#' @param model the simulator whose parameters are fitted.
#' @param ... fixed arguments of the simulator, given by name: `sd = 0`
#'   fits the mean alone, `lower` and `upper` fix the bounds of
#'   `dminlul()`; for `bdmin_bd`, `sd` (one value or three, 0 by default)
#'   fixes the sds of d1, d2 and d12, and `nsweeps` (10 by default),
#'   `lower`, `upper` go to the simulator. `n` and `win` come from the
#'   data.
#' @param start optional start values: a named vector (for `fit_dmin()`,
#'   of `mean` (> 0) and `sd` (>= 0), or either, which centre the grid;
#'   for the bivariate model, of `d1`, `d2`, `d12`, each >= 0).
#' @param summary the summary functions: `"L"` (the default), `"G"`
#'   (nearest-neighbour distance function, border corrected) or both, or
#'   a function of `(X, r)` returning finite numbers for a `ppp` (or
#'   `pp3`) `X` and the vector `r`: `0` followed by the `nr` distances
#'   `rmax / nr`, ..., `rmax`. It starts at 0, as spatstat's estimators
#'   need (`function(X, r) spatstat.explore::Kest(X, r = r)$iso`); every
#'   value the function returns counts in the contrast, so drop those
#'   that are not finite (`pcf(X, r = r)$iso[-1]`, as pcf is infinite at
#'   0). The function may also return any other numbers, as many as it
#'   likes, the same number for every pattern. A two-type pattern uses the three L functions
#'   L11, L22 and L12.
#' @param rmax the largest r of the summary functions; by default 2.5
#'   times the 5 % quantile of the data's nearest-neighbour distances (for
#'   two types, the largest of those within each type and between them).
#'   At most half the shortest side of the data's window: beyond it the
#'   translation-corrected summaries rest on few pairs of points, weighted
#'   by the window's small overlap with itself shifted by r.
#' @param nr the number of r values.
#' @param nsim simulations per parameter point.
#' @param bootstrap number of parametric bootstrap refits (0: none).
#' @param cores,cluster workers for the simulations, as in
#'   [simulations] (`cores` capped at the machine's cores; a worker lost
#'   is run again, a node lost or silent for the node timeout stops the
#'   fit with an error of class `"rovimal_cluster_error"`); with neither,
#'   a [future::plan()] set by the user, other than `sequential` (see the
#'   section Future plans of [simulations]). The fit is the same however
#'   it runs, and so is its bootstrap, whose refits are shared among the
#'   workers.
#' @param pool for a list of patterns, how they are pooled:
#'   `"summaries"` (the default) averages the patterns' summary functions,
#'   each weighted by its share of the points (as spatstat's `pool()`
#'   averages them), before one contrast; `"points"` sums the patterns'
#'   own contrasts, each weighted by its share of the points, and
#'   `"equal"` weights them equally. One pattern is fitted alike by all
#'   three. In the benchmark `bench/replicated.R` (100 sets of patterns a
#'   setting) the average of the summaries had 3 to 37 % less mean squared
#'   error than the sum of contrasts by points, and equal weights (on
#'   patterns of 40, 100 and 250 points) 43 to 85 % more.
#' @return An object of class `"rovimal_fit"` (see [rovimal_fit]).
#' @references
#' Diggle, P. J. and Gratton, R. J. (1984) Monte Carlo methods of
#' inference for implicit statistical models. *Journal of the Royal
#' Statistical Society B* 46, 193-227.
#'
#' Diggle, P. J. (2013) *Statistical Analysis of Spatial and
#' Spatio-Temporal Point Patterns*, 3rd edition. CRC Press.
#' @seealso [dmin_test()] to test the fitted model, [rovimal_fit] for the
#'   methods of the fit.
#' @export
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   cells <- spatstat.data::cells
#'   set.seed(1)
#'   fit <- fit_dmin(cells, "dminsd")
#'   fit
#'   coef(fit)
#'   plot(fit)
#'   # A quick test of the fit on L, G and F together (dmin_test(fit)
#'   # corrects it by 39 refits, a fit each):
#'   dmin_test(fit, correction = "none")
#'   # Any simulator's parameters, here the hard core of pairwise_amac:
#'   fit2 <- fit_simulated(cells, pairwise_amac, start = c(delta = 0.08),
#'                         phi = 0.1, nsim = 10)
#'   coef(fit2)
#' }
fit_dmin <- function(X, model = c("dminsd", "dminl", "dminlul", "dminlulbd",
                                  "dminlul3d", "bdmin_bd"),
                     ..., start = NULL, summary = "L", rmax = NULL, nr = 50,
                     nsim = 20, bootstrap = 0, cores = 1, cluster = NULL,
                     pool = "summaries") {
  model <- check_choice(model, "model", FIT_MODELS)
  data <- fit_data(X, dims = if (model == "dminlul3d") 3L else 2L,
                   two_type = model == "bdmin_bd")
  check_spacing(data, "its grid and its default `rmax`")
  fixed <- check_fixed_args(list(...), getExportedValue("rovimal", model),
                       c("n", "win", "start", "d1", "d2", "d12"),
                       if (model == "bdmin_bd") "sd")
  start <- check_distance_start(check_start(start, if (model == "bdmin_bd") c("d1", "d2", "d12") else
    setdiff(c("mean", "sd"), names(fixed))))
  settings <- replicate_settings(check_fit_settings(summary, rmax, nr, nsim, bootstrap,
                                                   cores, cluster), X, pool)
  check_rmax(settings$rmax, data)
  wins <- data_windows(X)
  run_fit(X, data, function(p) dmin_model(model, p, wins, fixed, start), settings,
          model, match.call(), deparse1(substitute(X)))
}

#' @rdname fit_dmin
#' @param simulate for `fit_simulated()`, the simulator: a function that
#'   takes the parameters by name and returns a
#'   [`rovimal_pattern`][rovimal_pattern], a `ppp` or a `pp3` in the
#'   data's window, drawing only from R's generator. When it has
#'   arguments `n` and `win` that are not fixed in `...`, they get the
#'   data's number of points and window (with its units).
#' @export
fit_simulated <- function(X, simulate, start, ..., summary = "L", rmax = NULL,
                          nr = 50, nsim = 20, bootstrap = 0, cores = 1,
                          cluster = NULL, pool = "summaries") {
  data <- fit_data(X, dims = NULL, two_type = NA)
  if (is.null(rmax)) check_spacing(data, "its default `rmax` (give `rmax` to fit these data)")
  if (!is.function(simulate)) arg_error("simulate", "a function (a simulator)")
  if (missing(start)) arg_error("start", "a named numeric vector of parameter values")
  start <- check_start(start, NULL, required = TRUE)
  fixed <- list(...)
  if (length(fixed) && (is.null(names(fixed)) || any(names(fixed) == ""))) {
    arg_error("...", "fixed arguments of the simulator, each given by name")
  }
  if (any(names(start) %in% names(fixed))) {
    arg_error("start", "free of the arguments fixed in `...`")
  }
  settings <- replicate_settings(check_fit_settings(summary, rmax, nr, nsim, bootstrap,
                                                   cores, cluster), X, pool)
  check_rmax(settings$rmax, data)
  wins <- data_windows(X)
  run_fit(X, data, function(p) simulated_model(simulate, p, wins, fixed, start),
          settings, "fit_simulated", match.call(), deparse1(substitute(X)))
}

# Runs a fit whose arguments are checked and builds the fit object; a
# fit that fails leaves R's generator as it was.
run_fit <- function(X, data, make_model, settings, name, call, data_name) {
  prepare_workers(settings$how)
  untouched_on_error(new_fit(
    with_progress_of(100L, sprintf("%s: fit", name), function(step) {
      fit_core(data, make_model, settings, name, step)
    }), X, data, make_model, settings, name, call, data_name))
}

# The evaluator's report of the parameter points run so far, to `step`
# as a share of the points the search is expected to run: the grid and
# its two refinements, or for Nelder-Mead 25 points for one parameter
# and 80 a parameter for more (a little above what its fits of cells and
# of bdmin_bd patterns ran: 17, 144 for two, 208 for three). The share
# stops short of the whole until the fit ends, which completes it.
points_progress <- function(step, model) {
  if (is.null(step)) return(function(points) NULL)
  expected <- if (!is.null(model$axes)) {
    prod(lengths(model$axes)) + 2 * 5^length(model$axes)
  } else if (length(model$par) == 1L) 25 else 80 * length(model$par)
  told <- 0
  function(points) {
    share <- min(99, floor(100 * points / expected))
    if (share > told) {
      step(amount = share - told, message = sprintf("%d parameter points", points))
      told <<- share
    }
  }
}

# Makes sure the nodes of a cluster answer and have rovimal, once per
# fit, before anything is drawn.
prepare_workers <- function(how) {
  if (!is.null(how$cluster)) ready_cluster(how$cluster, how$timeout)
  invisible(how)
}

