# Fitting the d_min models to a data pattern by simulated minimum
# contrast. The contrast at a parameter point is the
# mean squared difference between the data's summary function and its
# mean over `nsim` simulations at that point. Every point draws its
# simulations from the same streams (common random numbers), so the
# contrast changes smoothly with the parameters and a grid search with a
# local quadratic, or Nelder-Mead, finds a stable minimum.

# Checks the arguments every fit shares; returns them converted.
check_fit_settings <- function(summary, rmax, nr, nsim, bootstrap, progress,
                               cores, cluster) {
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  if (how$nsim < 2L) arg_error("nsim", "a single whole number of at least 2")
  list(summary = summary,
       rmax = if (!is.null(rmax)) check_positive(rmax, "rmax"),
       nr = check_count(nr, "nr", min = 4L, max = 10000L),
       nsim = how$nsim,
       bootstrap = check_count(bootstrap, "bootstrap", max = 100000L),
       progress = as.logical(check_flag(progress, "progress")),
       how = c(how, list(workers = if (!is.null(how$cluster)) length(how$cluster) else how$cores)))
}

# The data as a fit reads it: 3-D for a box model, two types for the
# bivariate one, at least five points (two of each type).
check_fit_data <- function(X, dims = 2L, two_type = FALSE) {
  pts <- fit_points(X)
  if (dims == 3L && is.null(pts$z)) arg_error("X", "a pattern in a box (a pp3) for dminlul3d")
  if (dims == 2L && !is.null(pts$z)) arg_error("X", "a pattern in the plane (a ppp) for this model")
  if (two_type) {
    if (is.null(pts$type) || nlevels(pts$type) != 2L) {
      arg_error("X", "a two-type pattern (a ppp with factor marks of two levels)")
    }
    if (any(table(pts$type) < 2L)) arg_error("X", "a pattern with at least two points of each type")
  } else {
    pts$type <- NULL
  }
  if (length(pts$x) < 5L) arg_error("X", "a pattern of at least 5 points")
  pts
}

# The parameter values to start from: NULL or a named numeric vector
# whose names are among `par`.
check_start <- function(start, par, required = FALSE) {
  if (is.null(start) && !required) return(NULL)
  if (!is_plain_number(start) &&
      !(is.list(start) && !is.object(start) && all(vapply(start, is_plain_number, logical(1))))) {
    arg_error("start", "a named numeric vector of parameter values")
  }
  start <- unlist(start)
  if (is.null(names(start)) || any(names(start) == "") || anyDuplicated(names(start)) ||
      any(!is.finite(start)) || (!is.null(par) && !all(names(start) %in% par))) {
    arg_error("start", sprintf("a named vector of finite values%s",
                               if (is.null(par)) "" else sprintf(" for %s",
                                 paste(sprintf("`%s`", par), collapse = ", "))))
  }
  if (length(start) == 0L) arg_error("start", "a named vector of at least one parameter value")
  start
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

# The window the simulations use: the data's own (with its units).
data_window <- function(X) {
  if (inherits(X, "ppp")) return(X$window)
  if (inherits(X, "pp3")) return(X$domain)
  X$window
}

# Runs a fit of `model` (from dmin_model() and its kin, given the data)
# to the data `pts`; `settings` from check_fit_settings().
fit_core <- function(pts, make_model, settings, label) {
  began <- proc.time()[["elapsed"]]
  model <- make_model(pts)
  m0 <- if (!is.null(model$m0)) model$m0 else
    stats::quantile(nn_distances(pts), 0.05, names = FALSE)
  rmax <- if (is.null(settings$rmax)) 2.5 * m0 else settings$rmax
  spec <- summary_spec(settings$summary, pts, rmax, settings$nr)
  streams <- simulation_streams(settings$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  how <- settings$how
  if (how$cores > 1L && is.null(how$cluster)) {
    # Forked once for the whole fit, which runs many small batches; more
    # workers than the machine has cores would only wait.
    how$cluster <- parallel::makeForkCluster(
      min(how$cores, max(1L, parallel::detectCores(), na.rm = TRUE)))
    on.exit(parallel::stopCluster(how$cluster), add = TRUE)
  }
  shown <- FALSE
  progress <- function(points) {
    elapsed <- proc.time()[["elapsed"]] - began
    if (settings$progress && elapsed > 2) {
      cat(sprintf("\r%s: %d parameter points, %.0f s", label, points, elapsed),
          file = stderr())
      shown <<- TRUE
    }
  }
  ev <- new_evaluator(model, spec, streams, how, progress)
  grid <- !is.null(model$axes)
  search <- if (grid) grid_search(ev, model$axes, model$nonneg, model$fixed) else
    nelder_mead(ev, model$start)
  est <- stats::setNames(search$theta, model$par)
  at <- ev$evaluate(matrix(est, 1), keep_sims = TRUE)
  best <- stats::setNames(search$best, model$par)
  if (!is.finite(at) || at > ev$evaluate(matrix(best, 1))) {
    est <- best
    at <- ev$evaluate(matrix(est, 1), keep_sims = TRUE)
  }
  sims <- attr(at, "sims")
  slope <- summary_slopes(ev, est, search$local, search$step)
  spread <- projected_spread(slope, sims, ev$weight)
  interval <- fit_intervals(ev, est, spread, search$step, model$nonneg, grid)
  if (shown) cat("\n", file = stderr())
  seen <- ev$seen
  list(estimate = est, interval = interval, se = spread[, "se"],
       contrast = as.double(at), model = model, spec = spec, m0 = m0,
       nsim = settings$nsim, runs = seen$runs,
       points = data.frame(seen$points, contrast = seen$contrast,
                           row.names = NULL, check.names = FALSE),
       sims = sims, method = if (grid) "grid" else "Nelder-Mead",
       time = proc.time()[["elapsed"]] - began)
}

# The fit object from a fit_core() result, with the parametric bootstrap
# when asked: `bootstrap` patterns simulated at the estimate, each from a
# stream of its own, refitted with the same settings.
new_fit <- function(core, X, pts, make_model, settings, name, call, data_name) {
  names(dimnames(core$points)) <- NULL
  colnames(core$points)[seq_along(core$model$par)] <- core$model$par
  fit <- c(core, list(X = X, name = name, call = call, settings = settings,
                      make_model = make_model, data_name = data_name,
                      n = length(pts$x), window = pts$window, boot = NULL))
  fit$coef <- full_coef(fit)
  fit$identifiable <- sd_identifiable(fit)
  class(fit) <- "rovimal_fit"
  if (settings$bootstrap > 0L) fit$boot <- bootstrap_fit(fit, pts, make_model, settings)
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

bootstrap_fit <- function(fit, pts, make_model, settings) {
  boot_streams <- simulation_streams(settings$bootstrap)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  quiet <- utils::modifyList(settings, list(progress = FALSE, bootstrap = 0L))
  theta <- fit$estimate
  coefs <- t(vapply(seq_along(boot_streams), function(b) {
    assign(".Random.seed", boot_streams[[b]], envir = globalenv())
    p <- NULL
    for (attempt in 1:10) {
      p <- one_pattern(fit$model, theta)
      if (!is.null(p)) break
    }
    if (is.null(p)) return(rep(NA_real_, length(theta)))
    refit <- tryCatch(fit_core(fit_points(p), make_model, quiet, "bootstrap"),
                      error = function(e) NULL)
    if (is.null(refit)) rep(NA_real_, length(theta)) else refit$estimate
  }, numeric(length(theta))))
  coefs <- matrix(coefs, ncol = length(theta), dimnames = list(NULL, names(theta)))
  list(coefs = coefs, se = apply(coefs, 2, stats::sd, na.rm = TRUE),
       interval = t(apply(coefs, 2, stats::quantile, c(0.025, 0.975), na.rm = TRUE,
                          names = FALSE)),
       failed = sum(!stats::complete.cases(coefs)))
}

# One pattern at `theta` from the current generator, or NULL when the run
# stopped early.
one_pattern <- function(model, theta) {
  p <- withCallingHandlers(model$simulate(theta), warning = function(w) {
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
#' ([stats::optim()]) from the start values.
#'
#' A parameter point where a run stops early (the model cannot place the
#' data's number of points there) is infeasible: its runs after that one
#' are not made and its contrast is `Inf`, as for a point the simulator
#' refuses. On the grid, a point at least as large in both mean and sd as
#' an infeasible one is taken as infeasible without being run. Runs at
#' infeasible points write the library's reject-cap line on the
#' process's standard output.
#'
#' @section Uncertainty:
#' The intervals are approximate 95 % intervals from the contrast: the
#' parameter values whose contrast lies within the rise that the data's
#' own variation explains (grid fits), or the estimate plus or minus 1.96
#' standard errors from the same variation (Nelder-Mead fits). When the
#' interval of `sd` reaches from 0 to a tenth of the mean or beyond, the
#' fit says that sd is not identifiable from the data. With
#' `bootstrap = B`, `B` patterns simulated at the estimate are refitted
#' (parametric bootstrap), giving standard errors and percentile
#' intervals; it costs `B` fits.
#'
#' @param X the data: a `ppp` in a rectangular window (with factor marks
#'   of two levels for `bdmin_bd`), a `pp3` for `dminlul3d`, or a
#'   [`rovimal_pattern`][rovimal_pattern].
#' @param model the simulator whose parameters are fitted.
#' @param ... fixed arguments of the simulator, given by name: `sd = 0`
#'   fits the mean alone, `lower` and `upper` fix the bounds of
#'   `dminlul()`; for `bdmin_bd`, `sd` (one value or three, 0 by default)
#'   fixes the sds of d1, d2 and d12, and `nsweeps` (10 by default),
#'   `lower`, `upper` go to the simulator. `n` and `win` come from the
#'   data.
#' @param start optional start values: a named vector (for `fit_dmin()`,
#'   of `mean` and `sd`, which centre the grid; for the bivariate model,
#'   of `d1`, `d2`, `d12`).
#' @param summary the summary functions: `"L"` (the default), `"G"`
#'   (nearest-neighbour distance function, border corrected) or both, or
#'   a function of `(X, r)` returning numbers for a `ppp` (or `pp3`) `X`
#'   and the vector `r`. A two-type pattern uses the three L functions
#'   L11, L22 and L12.
#' @param rmax the largest r of the summary functions; by default 2.5
#'   times the 5 % quantile of the data's nearest-neighbour distances (for
#'   two types, the largest of those within each type and between them).
#' @param nr the number of r values.
#' @param nsim simulations per parameter point.
#' @param bootstrap number of parametric bootstrap refits (0: none).
#' @param progress `TRUE` to show the progress of fits that take more than
#'   a few seconds (on standard error).
#' @param cores,cluster workers for the simulations, as in
#'   [simulations]; the fit is the same however it runs.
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
#'   # A quick test of the fit on L, G and F together (conservative;
#'   # without `correction = "none"` it is the two-stage test):
#'   dmin_test(fit, correction = "none")
#'   # Any simulator's parameters, here the hard core of pairwise_amac:
#'   fit2 <- fit_simulated(cells, pairwise_amac, start = c(delta = 0.08),
#'                         phi = 0.1, nsim = 10)
#'   coef(fit2)
#' }
fit_dmin <- function(X, model = c("dminsd", "dminl", "dminlul", "dminlulbd",
                                  "dminlul3d", "bdmin_bd"),
                     ..., start = NULL, summary = "L", rmax = NULL, nr = 50,
                     nsim = 20, bootstrap = 0, progress = interactive(),
                     cores = 1, cluster = NULL) {
  model <- check_choice(model, "model", FIT_MODELS)
  pts <- check_fit_data(X, dims = if (model == "dminlul3d") 3L else 2L,
                        two_type = model == "bdmin_bd")
  fixed <- check_fixed_args(list(...), getExportedValue("rovimal", model),
                       c("n", "win", "start", "d1", "d2", "d12"),
                       if (model == "bdmin_bd") "sd")
  start <- check_start(start, if (model == "bdmin_bd") c("d1", "d2", "d12") else
    setdiff(c("mean", "sd"), names(fixed)))
  settings <- check_fit_settings(summary, rmax, nr, nsim, bootstrap, progress,
                                 cores, cluster)
  win <- data_window(X)
  run_fit(X, pts, function(p) dmin_model(model, p, win, fixed, start), settings,
          model, match.call(), deparse1(substitute(X)))
}

#' @rdname fit_dmin
#' @param simulate for `fit_simulated()`, the simulator: a function that
#'   takes the parameters by name and returns a
#'   [`rovimal_pattern`][rovimal_pattern], a `ppp` or a `pp3`, drawing
#'   only from R's generator. When it has arguments `n` and `win` that
#'   are not fixed in `...`, they get the data's number of points and
#'   window.
#' @export
fit_simulated <- function(X, simulate, start, ..., summary = "L", rmax = NULL,
                          nr = 50, nsim = 20, bootstrap = 0,
                          progress = interactive(), cores = 1, cluster = NULL) {
  pts <- fit_points(X)
  if (length(pts$x) < 5L) arg_error("X", "a pattern of at least 5 points")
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
  settings <- check_fit_settings(summary, rmax, nr, nsim, bootstrap, progress,
                                 cores, cluster)
  win <- data_window(X)
  run_fit(X, pts, function(p) simulated_model(simulate, p, win, fixed, start),
          settings, "fit_simulated", match.call(), deparse1(substitute(X)))
}

# Runs a fit whose arguments are checked and builds the fit object; a
# fit that fails leaves R's generator as it was.
run_fit <- function(X, pts, make_model, settings, name, call, data_name) {
  prepare_workers(settings$how)
  untouched_on_error(new_fit(fit_core(pts, make_model, settings, name), X, pts,
                             make_model, settings, name, call, data_name))
}

# The fixed arguments in `...` of fit_dmin(): named, each an argument of
# the simulator, and not one that the fit sets itself.
check_fixed_args <- function(fixed, simulator, taken, extra = character()) {
  if (length(fixed) == 0L) return(list())
  nm <- names(fixed)
  allowed <- c(setdiff(names(formals(simulator)),
                       c(taken, "...", "verbose", "nsim", "cores", "cluster")), extra)
  if (is.null(nm) || any(nm == "")) arg_error("...", "fixed arguments of the simulator, each given by name")
  bad <- setdiff(nm, allowed)
  if (length(bad)) {
    arg_error("...", sprintf("arguments of the simulator that the fit does not set (not %s; these can be fixed: %s)",
                             paste(sprintf("`%s`", bad), collapse = ", "),
                             paste(sprintf("`%s`", allowed), collapse = ", ")))
  }
  fixed
}

# Makes sure the nodes of a cluster answer and have rovimal, once per
# fit, before anything is drawn.
prepare_workers <- function(how) {
  if (!is.null(how$cluster)) ready_cluster(how$cluster)
  invisible(how)
}

