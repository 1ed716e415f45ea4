# Goodness-of-fit tests of a fitted model.

#' Goodness-of-fit test of a fitted model
#'
#' A Monte Carlo test of the data against `nsim` simulations at the
#' estimates ([simulate.rovimal_fit()]); on request corrected for the
#' parameters having been estimated from the same data (a two-stage
#' Monte Carlo test).
#'
#' @section The default summaries and statistic:
#' By default (`fun = NULL`) the test compares several summary functions
#' at once: in the plane L (translation correction), G (nearest-neighbour
#' distances) and F (empty-space distances, from a regular grid of about
#' 1000 locations in the window), G and F border corrected (in a
#' polygon or mask, with the distances to its boundary, and L with
#' spatstat's translation weights for it); for a two-type fit the
#' type-wise and cross-type L11, L22, L12 and G11, G22, G12 (G12: from
#' each point of the first type to the nearest of the second), and the
#' pooled F; in a box the same three in 3-D (L from K3). Each is taken at
#' 50 distances: L up to 2.5 times the data's median nearest-neighbour
#' distance, G and F up to the 95 % quantile of the data's
#' nearest-neighbour (for two types, within and across the types) and
#' empty-space distances. At each distance, the values of the data and
#' of the simulations are standardised by their mean and standard
#' deviation over the data and the simulations together (distances where
#' all agree are left out), and the statistic (`test = "dclf"`, the
#' default) is the sum of the squared standardised deviations over every
#' distance and every summary. `test = "mad"` takes their largest
#' absolute value, `test = "rank"` the global extreme-rank-length
#' envelope (each pattern's two-sided ranks at every distance, compared
#' from the most extreme up). One statistic over all summaries keeps the
#' test's size, where testing each summary and reporting the one that
#' rejects would not. The p-value of the data against its simulations is
#' (1 + the number of simulations at least as extreme) / (1 + their
#' number).
#'
#' A fit to a list of patterns is tested on all of them together: each
#' simulation is one run for every pattern, each pattern's summaries are
#' taken at its own distances and standardised over its own simulations,
#' and the statistic is summed (maximised, ranked) over the distances and
#' summaries of all the patterns. Such a fit is tested on the default
#' summaries only (`fun = NULL`).
#'
#' `fun = "fitted"` tests on the summary the fit used (spatstat's L, Lcross
#' or K3est over the fit's range), and a spatstat summary function such as
#' `spatstat.explore::Fest` tests on that one; both by
#' `spatstat.explore::dclf.test()` (the default) or `mad.test()` (`test`).
#'
#' @section The correction:
#' A test at estimated parameters leans towards keeping the model, since
#' the fit has brought the data's summaries towards the model's. By
#' default (`correction = "two-stage"`) the data's p-value p0 against the
#' `nsim` simulations at the estimates is therefore calibrated by the
#' p-values the same procedure gives on data from the fitted model: each
#' of `refits` patterns is simulated at the estimate, refitted with the
#' fit's own settings, and tested against `nsim` simulations at its own
#' estimate, giving p1, ..., ps; the p-value is
#' (1 + #\{pi <= p0\}) / (1 + s) (Dao and Genton 2014; Baddeley et al.
#' 2017), at least 1 / (1 + s), 0.025 with the default 39 refits. It costs `refits` fits: run it
#' on `cores`. Refits that fail (a pattern that cannot be simulated in
#' ten tries, a refit that stops with an error, too few finished
#' simulations at its estimate) are left out with a warning of class
#' `rovimal_refits_failed`. The calibration is exact when the refits'
#' p-values are distributed as the data's would be; it leans towards
#' keeping the model where that distribution changes with the
#' parameters, as at low density (below).
#'
#' `correction = "none"` gives p0 alone, in about a second: a quick test
#' that keeps the model more often than its level says (below), so that
#' it rejects only on clear evidence. `refits` is refused with it.
#'
#' @section What was measured:
#' `bench/size.R` (its last run in `bench/RESULTS.md`) draws 200 patterns
#' per setting from d_min models at known parameters, fits them with the
#' defaults and tests each fit once with 99 simulations and 39 refits,
#' which gives both p-values. At the 5 % level the two-stage test
#' rejected 4.0 % (SE 1.4) of `dminsd` fits at n = 200, packing density
#' 0.3 and sd/mean 0.25; 4.5 % (SE 1.5) of `bdmin_bd` fits (50 + 50
#' points, hard distances); 4.5 % (SE 1.5) of `dminl` fits in the thin
#' window \[0, 2\] x \[0, 0.5\] (n = 100, density 0.3, sd/mean 0.2);
#' and 2.5 % (SE 1.1) at density 0.05 (n = 100, near complete spatial
#' randomness); at the 10 % level 9.0 %, 10.5 %, 8.0 % and 5.5 %. The
#' uncorrected test rejected 0 %, 6.5 % (SE 1.7), 2.0 % (SE 1.0) and
#' 1.5 % (SE 0.9) at 5 %. So the two-stage test held 4-6 % in three of
#' the four settings and stayed below its level near complete spatial
#' randomness, where the refits' p-values run smaller than the data's
#' (means 0.62 against 0.69); the uncorrected test keeps one-type models
#' far more often than its level says, and was near it for two types.
#'
#' Power (`bench/size.R`, its alternatives): against a Strauss process
#' (beta 250, gamma 0.2, R 0.06, about 139 points in \[10, 11.5\] x \[-3,
#' -2\]) fitted by `dminsd` the two-stage test rejected 37.5 % (SE 7.7,
#' 40 patterns) at 5 % and 52.5 % at 10 %, the uncorrected test 35.0 %
#' (SE 7.5); against `dminsd` data (n = 200, packing density 0.35)
#' fitted as `dminl` 7.9 % (SE 4.4, 38 patterns) and 5.3 %: at that
#' density the two models' summaries differ less than the fit's own
#' error. Both fall short of the 50 % aimed at against the Strauss
#' process. Screened on the uncorrected p-value over 100 Strauss patterns
#' (`bench/power.R`), L, G and F together by the sum of squares (`test =
#' "dclf"`, 42 %, SE 5) did as well as or better than their ranks
#' (`"rank"`, 39 %), their largest deviation (`"mad"`, 29 %), L alone
#' (36 %), G alone (30 %) or G and F (30 %). An earlier run of
#' `bench/fit.R` (12 patterns per setting) measured 100 % against a
#' Matern cluster process and 0 % against complete spatial randomness
#' (the limit of `dminsd` as its mean goes to 0; the fit's interval for
#' the mean then reaches 0).
#'
#' On 4 cores the uncorrected test with 999 simulations took 1.1 s for
#' `dminsd` fits of 200 and 500 points (1.1 to 2.2 s for 139 to 1000
#' points in an earlier run); the two-stage test takes a fit per refit:
#' 35 to 51 s for those fits on a loaded machine (29 s in a box, 45 s for
#' `bdmin_bd` and 73 s for `dminlulbd` in the earlier run).
#'
#' Simulations at an estimate that stop early are left out, with a
#' warning of class `rovimal_runs_dropped`; when too few are left for the
#' data's test (more than twice its rank are needed), it stops with an
#' error that says so.
#'
#' R's generator is advanced by the draw of the streams of the `nsim`
#' simulations, then (with the correction) of the `refits` streams, one
#' per refit; everything else runs from those streams, so the p-value is
#' the same on any number of cores.
#'
#' @param fit a [`rovimal_fit`][rovimal_fit].
#' @param nsim number of simulations for the data's p-value, and for
#'   each refit's.
#' @param fun `NULL` for the default summaries, `"fitted"` for the fit's
#'   own summary, or a spatstat summary function such as
#'   `spatstat.explore::Fest`.
#' @param test the statistic: `NULL` for `"dclf"`; for the default
#'   summaries `"dclf"`, `"mad"` or `"rank"`, for a `fun` `"dclf"` or
#'   `"mad"` (see above).
#' @param correction `"two-stage"` (the default) or `"none"` (see the
#'   sections below).
#' @param refits number of refitted patterns of the two-stage test (not
#'   given with `correction = "none"`).
#' @param ... passed to the spatstat test of a `fun` (for example
#'   `rinterval`, or `correction` of the summary function).
#' @param cores,cluster workers for the simulations and the refits, as in
#'   [simulations] (with neither, a [future::plan()] set by the user): the
#'   same test with any workers, nothing written on standard output. The
#'   test tells its progress, its simulations and then its refits, through
#'   `progressr` (see the section Progress of [simulations]).
#' @return An object of class `"htest"` with the data's `statistic`, the
#'   `p.value` (corrected unless `correction = "none"`), `p.uncorrected`
#'   (the data's p-value against its simulations), `refit_p` (the refits'
#'   p-values, `NA` where a refit failed; `NULL` without the correction),
#'   `summary_used` (`"default"`, `"fitted"` or `"given"`) and `summaries`
#'   (the labels of the default summaries).
#' @references
#' Dao, N. A. and Genton, M. G. (2014) A Monte Carlo adjusted
#' goodness-of-fit test for parametric models describing spatial point
#' patterns. *Journal of Computational and Graphical Statistics* 23,
#' 497-517.
#'
#' Baddeley, A., Hardegen, A., Lawrence, T., Milne, R. K., Nair, G. and
#' Rakshit, S. (2017) On two-stage Monte Carlo tests of composite
#' hypotheses. *Computational Statistics and Data Analysis* 114, 75-87.
#' @seealso [fit_dmin()].
#' @export
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   cells <- spatstat.data::cells
#'   set.seed(3)
#'   fit <- fit_dmin(cells, "dminsd", nsim = 10)
#'   dmin_test(fit, correction = "none")            # quick, uncorrected
#'   dmin_test(fit, nsim = 19, refits = 19, cores = 2)  # two-stage: a fit per refit
#'   dmin_test(fit, fun = spatstat.explore::Fest, correction = "none")
#' }
dmin_test <- function(fit, nsim = 99, fun = NULL, test = NULL,
                      correction = c("two-stage", "none"), refits = 39, ...,
                      cores = 1, cluster = NULL) {
  if (!inherits(fit, "rovimal_fit")) arg_error("fit", "a rovimal_fit (from fit_dmin() or fit_simulated())")
  nsim <- check_count(nsim, "nsim", min = 2L)
  test <- check_test(test, fun)
  correction <- check_choice(correction, "correction", c("two-stage", "none"))
  # Refits asked for without the correction that runs them would give an
  # uncorrected p-value where a corrected one was meant.
  if (!missing(refits) && correction == "none") {
    arg_error("refits", "given with correction = \"two-stage\" only (the uncorrected test has no refits)")
  }
  refits <- check_count(refits, "refits", min = 1L, max = 100000L)
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  # The refits simulate their data and fit it: the library's lines of
  # runs that stop must not reach standard output there either.
  how$silent <- TRUE
  if (!requireNamespace("spatstat.explore", quietly = TRUE)) {
    stop("This needs the package spatstat.explore.", call. = FALSE)
  }
  tester <- test_of(fit, fun, test, list(...))
  if (nsim <= 2 * tester$nrank) {
    arg_error("nsim", sprintf("more than %d (twice the test's rank)", as.integer(2 * tester$nrank)))
  }
  prepare_workers(how)
  two <- correction == "two-stage"
  res <- untouched_on_error(with_progress_of(nsim + if (two) refits else 0L, "dmin_test",
                                             function(step) {
    sims <- simulations_by_pattern(fit, nsim = nsim, cores = cores, cluster = cluster)
    if (!is.null(step)) step(amount = nsim)
    if (length(sims[[1]]) <= 2 * tester$nrank) {
      stop(sprintf(paste(
        "Only %d of %d simulations at the estimate ran to the end, too few",
        "for the test (it needs more than %d): the fitted model stops early",
        "at its estimate (see ?infeasible); a larger `nsim` gives more finished runs."),
        length(sims[[1]]), nsim, as.integer(2 * tester$nrank)), call. = FALSE)
    }
    first <- tester$run(fit, fit$data, sims, how)
    first$p.uncorrected <- first$p.value
    if (two) {
      two_stage(first, refit_p_values(fit, tester, nsim, refits, c(how, list(step = step))))
    } else first
  }))
  res$method <- c(sprintf("%s of the fitted %s, on %s%s", res$method[1],
                          if (fit$name == "fit_simulated") "model" else fit$name,
                          tester$what,
                          if (correction == "two-stage") {
                            sprintf(", two-stage (%d refits)", sum(!is.na(res$refit_p)))
                          } else ", uncorrected"),
                  res$method[-1])
  res$data.name <- fit$data_name
  res$summary_used <- tester$used
  res$summaries <- tester$labels
  res
}

# The test of a pattern against its simulations, as dmin_test() asked
# for it: `run(f, data, sims)` gives an htest for the patterns `data` (a
# list of plain coordinates) fitted by `f` and the simulations `sims` at
# f's estimate (a solist or anylist for each pattern); the same function
# tests the data and every refitted pattern. A list of patterns is
# tested on the default summaries of all its patterns together.
test_of <- function(fit, fun, test, args) {
  if (is.null(fun)) {
    return(list(used = "default", labels = default_labels(fit), nrank = 1,
                what = sprintf("%s together", paste(default_labels(fit), collapse = ", ")),
                run = function(f, data, sims, how) deviation_test(data, sims, test, how)))
  }
  if (length(fit$data) > 1L) {
    arg_error("fun", "NULL for a fit to several patterns, which is tested on the default summaries of all its patterns together")
  }
  box <- length(fit$window) == 6L
  if (identical(fun, "fitted")) {
    if (fit$spec$custom || !identical(fit$spec$summary, "L")) {
      arg_error("fun", "NULL or a spatstat function for a fit on other summaries than L")
    }
    used <- "fitted"
    what <- "the summary the fit used"
    given <- NULL
  } else if (is.function(fun)) {
    ok <- tryCatch(inherits(fun(as_spatstat_points(fit$data[[1]])), "fv"),
                   error = function(e) FALSE)
    if (!ok) arg_error("fun", "a spatstat summary function, returning an fv object for the data")
    used <- "given"
    what <- "a given summary"
    given <- fun
  } else {
    arg_error("fun", "NULL, \"fitted\" or a spatstat summary function")
  }
  tester <- if (test == "dclf") spatstat.explore::dclf.test else spatstat.explore::mad.test
  # the test ranks the data among the finished runs: at rank nrank it
  # needs more than 2 nrank of them
  nrank <- if (is.numeric(args[["nrank"]]) && length(args[["nrank"]]) == 1L) args[["nrank"]] else 1
  list(used = used, labels = NULL, nrank = nrank, what = what,
       run = function(f, data, sims, how) {
         X <- as_spatstat_points(data[[1]])
         sims <- sims[[1]]
         call <- if (is.null(given)) fitted_summary(f, X, box, args) else
           list(fun = given, args = args)
         do.call(tester, c(list(X, call$fun, simulate = sims, nsim = length(sims),
                                verbose = FALSE), call$args))
       })
}

# spatstat's form of the summary a fit used, over the fit's range.
fitted_summary <- function(f, X, box, args) {
  args <- utils::modifyList(list(rinterval = c(0, f$spec$rmax)), args)
  if (box) return(list(fun = spatstat.explore::K3est,
                       args = c(args, list(correction = "translation"))))
  if (!is.null(X$marks)) {
    lev <- levels(X$marks)
    return(list(fun = spatstat.explore::Lcross,
                args = c(args, list(i = lev[1], j = lev[2], correction = "translate"))))
  }
  list(fun = spatstat.explore::Lest, args = c(args, list(correction = "translate")))
}

default_labels <- function(fit) {
  if (length(fit$window) == 6L) return(c("L3", "G3", "F3"))
  if (identical(fit$spec$labels, c("L11", "L22", "L12"))) {
    return(c("L11", "L22", "L12", "G11", "G22", "G12", "F"))
  }
  c("L", "G", "F")
}

# The distances of the default test of a pattern, one range per kind of
# summary, each 50 values: L up to 2.5 times the pattern's median
# nearest-neighbour distance, past the range of the fit's own summaries,
# where a soft inhibition or clustering shows; G and F up to the 95 %
# quantile of the pattern's nearest-neighbour (for two types, within and
# across the types) and empty-space distances, before they reach 1 in
# every pattern and their ranks say nothing.
default_r <- function(pts) {
  upto <- function(top) top * seq_len(50) / 50
  q95 <- function(d) stats::quantile(d, 0.95, names = FALSE)
  nn <- if (is.null(pts$type)) nn_distances(pts) else unlist(typed_nn(pts), use.names = FALSE)
  list(L = upto(2.5 * stats::median(nn_distances(pts))), G = upto(q95(nn)),
       F = upto(q95(empty_distances(pts))))
}

# The default summaries of one pattern at the distances `r` (from
# default_r()), end to end: L and G (their type-wise and cross-type forms
# for two types) and F.
default_summaries <- function(pts, r) {
  pairs <- close_pairs(pts, max(r$L))
  every <- rep(TRUE, length(pts$x))
  if (is.null(pts$type)) {
    return(c(l_translate(pts, pairs, r$L, every, every), g_border(pts, r$G),
             f_border(pts, r$F)))
  }
  # By position: a simulator may label the types its own way.
  one <- as.integer(pts$type) == 1L
  nn <- typed_nn(pts)
  edge <- edge_distances(pts)
  c(l_translate(pts, pairs, r$L, one, one), l_translate(pts, pairs, r$L, !one, !one),
    l_translate(pts, pairs, r$L, one, !one),
    border_share(nn$d11, edge[one], r$G), border_share(nn$d22, edge[!one], r$G),
    border_share(nn$d12, edge[one], r$G), f_border(pts, r$F))
}

# Nearest-neighbour distances within type 1 (d11), within type 2 (d22),
# and from each point of type 1 to the nearest of type 2 (d12).
typed_nn <- function(pts) {
  X <- as_spatstat_points(pts)
  one <- as.integer(pts$type) == 1L
  list(d11 = spatstat.geom::nndist(X[one]), d22 = spatstat.geom::nndist(X[!one]),
       d12 = spatstat.geom::nncross(X[one], X[!one], what = "dist"))
}

# Each point's distance to the edge of its window (spatstat's
# bdist.points() in a polygon or mask).
edge_distances <- function(pts) {
  if (!is.null(pts$owin)) return(spatstat.geom::bdist.points(as_spatstat_points(pts)))
  w <- pts$window
  edge <- pmin(pts$x - w[1], w[2] - pts$x, pts$y - w[3], w[4] - pts$y)
  if (!is.null(pts$z)) edge <- pmin(edge, pts$z - w[5], w[6] - pts$z)
  edge
}

# The reduced-sample (border) estimate of a distance distribution: of
# the points at least r from the edge, the share whose distance `d` is
# at most r.
border_share <- function(d, edge, r) {
  vapply(r, function(s) {
    inside <- edge >= s
    if (any(inside)) mean(d[inside] <= s) else NA_real_
  }, numeric(1))
}

# A regular grid of about 1000 locations in the window, as a matrix of
# coordinates, and each location's distance to the window's edge. In a
# polygon or mask (`owin`, in the frame `window`) the grid spans the
# frame at the density that leaves about 1000 locations in the window,
# and keeps those.
window_grid <- function(window, owin = NULL) {
  w <- matrix(window, 2)
  side <- w[2, ] - w[1, ]
  area <- if (is.null(owin)) prod(side) else spatstat.geom::area.owin(owin)
  cells <- pmax(2, round(side * (1000 / area)^(1 / length(side))))
  axes <- lapply(seq_along(side), function(k) w[1, k] + side[k] * (seq_len(cells[k]) - 0.5) / cells[k])
  grid <- as.matrix(expand.grid(axes))
  if (!is.null(owin)) {
    grid <- grid[spatstat.geom::inside.owin(grid[, 1], grid[, 2], owin), , drop = FALSE]
    at <- spatstat.geom::ppp(grid[, 1], grid[, 2], window = owin, check = FALSE)
    return(list(grid = grid, edge = spatstat.geom::bdist.points(at)))
  }
  edge <- Reduce(pmin, lapply(seq_along(side), function(k) {
    pmin(grid[, k] - w[1, k], w[2, k] - grid[, k])
  }))
  list(grid = grid, edge = edge)
}

# The distance from each location of the grid to the nearest point.
empty_distances <- function(pts, grid = window_grid(pts$window, pts$owin)) {
  g <- grid$grid
  at <- list(x = g[, 1], y = g[, 2], z = if (ncol(g) == 3L) g[, 3], window = pts$window)
  spatstat.geom::nncross(as_spatstat_points(at),
                         as_spatstat_points(utils::modifyList(pts, list(type = NULL))),
                         what = "dist")
}

# The empty-space function F, reduced-sample (border) estimate, from the
# grid of window_grid(): of the locations at least r from the edge, the
# share whose nearest point lies within r.
f_border <- function(pts, r) {
  grid <- window_grid(pts$window, pts$owin)
  d <- empty_distances(pts, grid)
  left <- length(grid$edge) - findInterval(r, sort(grid$edge), left.open = TRUE)
  both <- vapply(r, function(s) sum(d[grid$edge >= s] <= s), numeric(1))
  ifelse(left > 0, both / left, NA_real_)
}

# The pattern's values (the first column) and the simulations' in one
# matrix, rows without spread or with a value missing (as G where no
# point lies far enough from the edge) left out: they cannot tell them
# apart.
informative_rows <- function(values) {
  values <- values[stats::complete.cases(values), , drop = FALSE]
  values[apply(values, 1, stats::sd) > 0, , drop = FALSE]
}

# Extreme-rank-length p-value of the first column: at each row, each
# column's two-sided rank (1 for the largest or smallest value, ties
# counted against every column that shares them); the columns' ranks,
# sorted, are compared lexicographically, so a column extreme at more
# rows is more extreme. The p-value is the share of columns at least as
# extreme as the first.
rank_length_p_value <- function(values) {
  values <- informative_rows(values)
  if (nrow(values) == 0L) return(1)
  low <- t(apply(values, 1, rank, ties.method = "max"))
  high <- t(apply(-values, 1, rank, ties.method = "max"))
  ranks <- apply(matrix(pmin(low, high), nrow(values)), 2, sort)
  ranks <- matrix(ranks, ncol = ncol(values))
  as_extreme <- vapply(seq_len(ncol(ranks)), function(j) {
    differ <- which(ranks[, j] != ranks[, 1])
    length(differ) == 0L || ranks[differ[1], j] < ranks[differ[1], 1]
  }, logical(1))
  mean(as_extreme)
}

# The default summaries of the pattern (first column) and of each
# simulation, computed on the workers in as many chunks as there are.
summary_matrix <- function(pts, sims, r, how) {
  pts <- with_geometry(pts)
  data <- default_summaries(pts, r)
  workers <- worker_count(how)
  chunks <- split(seq_along(sims), ceiling(seq_along(sims) * workers / length(sims)))
  parts <- run_tasks(lapply(chunks, function(k) sims[k]), function(part, r, size, pts) {
    vapply(part, function(p) default_summaries(with_data_geometry(fit_points(p), pts), r),
           numeric(size))
  }, how, r = r, size = length(data), pts = pts)
  cbind(data, do.call(cbind, parts), deparse.level = 0)
}

# The statistic of each column of `values` (the data first, then the
# simulations): each row standardised by its mean and sd over all
# columns, then the largest absolute deviation or the sum of squares.
deviation_statistics <- function(values, test) {
  values <- informative_rows(values)
  if (nrow(values) == 0L) return(rep(0, ncol(values)))
  dev <- (values - rowMeans(values)) / apply(values, 1, stats::sd)
  if (test == "mad") apply(abs(dev), 2, max) else colSums(dev^2)
}

# Monte Carlo p-value of the first statistic among all.
rank_p_value <- function(stat) (1 + sum(stat[-1] >= stat[1])) / length(stat)

# `data` a list of patterns and `sims` their simulations (one list per
# pattern, simulation j of each from one run of the model): each pattern's
# values are standardised at its own distances, and the statistic sums
# (or maximises, or ranks) over the rows of all patterns together.
deviation_test <- function(data, sims, test, how) {
  rs <- lapply(data, default_r)
  values <- do.call(rbind, lapply(seq_along(data), function(k) {
    summary_matrix(data[[k]], sims[[k]], rs[[k]], how)
  }))
  r <- rs[[1]]
  statistic <- NULL
  if (test == "rank") {
    p <- rank_length_p_value(values)
  } else {
    stat <- deviation_statistics(values, test)
    statistic <- stats::setNames(stat[1], if (test == "mad") "max |deviation|" else
      "sum of squared deviations")
    p <- rank_p_value(stat)
  }
  structure(list(
    statistic = statistic, p.value = p,
    method = c(sprintf("Monte Carlo test, %s", c(
      rank = "global extreme-rank-length envelope",
      mad = "largest standardised deviation",
      dclf = "sum of squared standardised deviations")[[test]]),
      if (length(data) == 1L) {
        sprintf("L over r in (0, %s], G in (0, %s], F in (0, %s]; %d simulations",
                format(signif(max(r$L), 3)), format(signif(max(r$G), 3)),
                format(signif(max(r$F), 3)), length(sims[[1]]))
      } else {
        sprintf("%d patterns, each at its own distances; %d simulations of each",
                length(data), length(sims[[1]]))
      })),
    class = "htest")
}

# The two-stage p-value: the data's p-value ranked among the refits'.
two_stage <- function(first, refit_p) {
  p0 <- first$p.value
  ok <- refit_p[!is.na(refit_p)]
  if (length(ok) == 0L) stop("Every refit of the two-stage test failed.", call. = FALSE)
  first$p.value <- (1 + sum(ok <= p0)) / (1 + length(ok))
  first$refit_p <- refit_p
  first
}

# The p-values of `refits` patterns simulated at the fit's estimate, each
# refitted and tested against `nsim` simulations at its own estimate,
# each refit from a stream of its own and run serially inside its worker.
refit_p_values <- function(fit, tester, nsim, refits, how) {
  streams <- simulation_streams(refits)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  p <- unlist(run_tasks(streams, refit_p_value, utils::modifyList(how, list(workers = 1L)),
                        fit = fit, tester = tester, nsim = nsim, parent = Sys.getpid()))
  failed <- sum(is.na(p))
  if (failed) {
    classed_warning("rovimal_refits_failed", sprintf(paste(
      "%d of %d refits of the two-stage test failed and are left out",
      "(a pattern at the estimate that did not finish in ten tries, a refit",
      "that stopped, or too few finished simulations at its estimate)"),
      failed, refits))
  }
  p
}

refit_p_value <- function(stream, fit, tester, nsim, parent) {
  assign(".Random.seed", stream, envir = globalenv())
  p <- NULL
  for (attempt in 1:10) {
    p <- one_replicate(fit$model, fit$estimate)
    if (!is.null(p)) break
  }
  if (is.null(p)) return(NA_real_)
  pts <- replicate_points(p)
  settings <- utils::modifyList(fit$settings, list(bootstrap = 0L))
  # A refit in a worker of its own that could fork has its standard
  # output at /dev/null already (refit_p_values() runs it silently), so
  # its fit and its test run there rather than in forks and a pool of
  # their own, which would only cost their start and a socket's round
  # trip per batch; in the caller's process (a sequential plan) they
  # still run silently.
  settings$how <- utils::modifyList(settings$how, list(
    cores = 1L, workers = 1L, silent = Sys.getpid() == parent || !can_fork()))
  settings$how["cluster"] <- list(NULL)
  # The refit's own conditions are the test's to report, as a count of
  # the refits that failed.
  quiet <- function(w) if (any(startsWith(class(w), "rovimal"))) invokeRestart("muffleWarning")
  tryCatch(withCallingHandlers({
    refit <- new_fit(fit_core(pts, fit$make_model, settings, "refit"), p, pts,
                     fit$make_model, settings, fit$name, NULL, "refit")
    sims <- simulations_by_pattern(refit, nsim = nsim)
    if (length(sims[[1]]) <= 2 * tester$nrank) NA_real_ else
      tester$run(refit, pts, sims, settings$how)$p.value
  }, warning = quiet), error = function(e) NA_real_)
}
