# Goodness-of-fit tests of a fitted model.

#' Goodness-of-fit test of a fitted model
#'
#' A global envelope test of the data against `nsim` fresh simulations at
#' the estimates ([simulate.rovimal_fit()]), by
#' `spatstat.explore::dclf.test()` (the integrated squared deviation) or
#' `spatstat.explore::mad.test()` (the largest deviation).
#'
#' By default the test uses the empty-space function F (`Fest`, or
#' `F3est` in a box), which the fit did not use: its p-value keeps its
#' size on data from the model although the parameters were estimated
#' from the data (in the benchmark, 100 datasets from the model). A test
#' on the summary function the fit used (`fun = "fitted"`: L with
#' translation correction over the fit's range, or K3 in a box) is
#' strongly conservative, because the fit has already brought that
#' summary close to its simulations: its p-values are too large, and it
#' rarely rejects a wrong model. Any other spatstat summary function may
#' be given as `fun`.
#'
#' Simulations at the estimate that stop early are left out, with a
#' warning of class `rovimal_runs_dropped`; when too few are left for the
#' test (more than twice its rank are needed), it stops with an error
#' that says so.
#'
#' @param fit a [`rovimal_fit`][rovimal_fit].
#' @param nsim number of simulations.
#' @param fun `NULL` for F, `"fitted"` for the fit's own summary, or a
#'   spatstat summary function such as `spatstat.explore::Gest`.
#' @param test `"dclf"` or `"mad"`.
#' @param ... passed to the spatstat test (for example `rinterval`, or
#'   `correction` for a given `fun`).
#' @param cores,cluster workers for the simulations, as in [simulations]
#'   (by [simulate.rovimal_fit()]: the same simulations with any workers,
#'   nothing written on standard output).
#' @return An object of class `"htest"`, as spatstat's tests return it,
#'   with its `method` naming the summary and whether the fit used it,
#'   and `summary_used`: `"F"`, `"fitted"` or `"given"`.
#' @seealso [fit_dmin()].
#' @export
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   cells <- spatstat.data::cells
#'   set.seed(3)
#'   fit <- fit_dmin(cells, "dminsd", nsim = 10)
#'   dmin_test(fit, nsim = 99)
#'   dmin_test(fit, nsim = 99, fun = "fitted")   # conservative
#' }
dmin_test <- function(fit, nsim = 999, fun = NULL, test = c("dclf", "mad"), ...,
                      cores = 1, cluster = NULL) {
  if (!inherits(fit, "rovimal_fit")) arg_error("fit", "a rovimal_fit (from fit_dmin() or fit_simulated())")
  nsim <- check_count(nsim, "nsim", min = 2L)
  test <- check_choice(test, "test", c("dclf", "mad"))
  if (!requireNamespace("spatstat.explore", quietly = TRUE)) {
    stop("This needs the package spatstat.explore.", call. = FALSE)
  }
  box <- length(fit$window) == 6L
  X <- as_spatstat_points(fit_points(fit$X))
  args <- list(...)
  if (is.null(fun)) {
    used <- "F"
    fun <- if (box) spatstat.explore::F3est else spatstat.explore::Fest
    what <- "F, a summary the fit did not use"
  } else if (identical(fun, "fitted")) {
    used <- "fitted"
    if (fit$spec$custom || !identical(fit$spec$summary, "L")) {
      arg_error("fun", "NULL or a spatstat function for a fit on other summaries than L")
    }
    what <- "the summary the fit used (conservative)"
    args <- utils::modifyList(list(rinterval = c(0, fit$spec$rmax)), args)
    if (box) {
      fun <- spatstat.explore::K3est
      args$correction <- "translation"
    } else if (identical(fit$spec$labels, c("L11", "L22", "L12"))) {
      lev <- levels(X$marks)
      fun <- spatstat.explore::Lcross
      args <- c(args, list(i = lev[1], j = lev[2], correction = "translate"))
    } else {
      fun <- spatstat.explore::Lest
      args$correction <- "translate"
    }
  } else if (is.function(fun)) {
    used <- "given"
    what <- "a given summary"
    ok <- tryCatch(inherits(fun(X), "fv"), error = function(e) FALSE)
    if (!ok) arg_error("fun", "a spatstat summary function, returning an fv object for the data")
  } else {
    arg_error("fun", "NULL, \"fitted\" or a spatstat summary function")
  }
  tester <- if (test == "dclf") spatstat.explore::dclf.test else spatstat.explore::mad.test
  # the test ranks the data among the finished runs: at rank nrank it
  # needs more than 2 nrank of them
  nrank <- if (is.numeric(args[["nrank"]]) && length(args[["nrank"]]) == 1L) args[["nrank"]] else 1
  if (nsim <= 2 * nrank) {
    arg_error("nsim", sprintf("more than %d (twice the test's rank)", as.integer(2 * nrank)))
  }
  res <- untouched_on_error({
    sims <- simulate(fit, nsim = nsim, cores = cores, cluster = cluster)
    if (length(sims) <= 2 * nrank) {
      stop(sprintf(paste(
        "Only %d of %d simulations at the estimate ran to the end, too few",
        "for the test (it needs more than %d): the fitted model stops early",
        "at its estimate (see ?infeasible); a larger `nsim` gives more finished runs."),
        length(sims), nsim, as.integer(2 * nrank)), call. = FALSE)
    }
    do.call(tester, c(list(X, fun, simulate = sims, nsim = length(sims),
                           verbose = FALSE), args))
  })
  res$method <- c(sprintf("%s of the fitted %s, on %s", res$method[1],
                          if (fit$name == "fit_simulated") "model" else fit$name, what),
                  res$method[-1])
  res$data.name <- fit$data_name
  res$summary_used <- used
  res
}
