# Fitting and testing the d_min models: the summary functions against
# spatstat's, the fit's reproducibility and methods, infeasible points,
# the bivariate and general fits, the goodness-of-fit test, bad input.
skip_if_not_installed("spatstat.explore")
suppressPackageStartupMessages(library(spatstat.explore))
ns <- asNamespace("rovimal")

# Small fits: few simulations per point and r values, so each takes well
# under a second.
quick_fit <- function(X, model = "dminsd", ...) {
  fit_dmin(X, model, nsim = 4, nr = 12, ...)
}

set.seed(11)
data200 <- spatstat.geom::as.ppp(dminsd(150, mean = 0.06, sd = 0.01,
                                        win = c(0, 1.5, 0, 1)))

test_that("the built-in summary functions are spatstat's", {
  set.seed(1)
  X <- spatstat.geom::as.ppp(dminsd(60, 0.07, 0.01, win = c(0, 2, 1, 2)))
  r <- seq(0.01, 0.2, length.out = 20)
  pts <- ns$fit_points(X)
  pairs <- ns$close_pairs(pts, 0.2)
  all <- rep(TRUE, 60)
  expect_equal(ns$l_translate(pts, pairs, r, all, all),
               Lest(X, r = c(0, r), correction = "translate")$trans[-1])
  nn <- spatstat.geom::nndist(X)
  b <- spatstat.geom::bdist.points(X)
  expect_equal(ns$g_border(pts, r),
               vapply(r, function(s) mean(nn[b >= s] <= s), numeric(1)))

  am <- spatstat.data::amacrine
  pa <- ns$fit_points(am)
  pr <- ns$close_pairs(pa, 0.2)
  off <- am$marks == "off"
  for (case in list(list(off, !off, "off", "on"), list(!off, !off, "on", "on"))) {
    expect_equal(ns$l_translate(pa, pr, r, case[[1]], case[[2]]),
                 Lcross(am, case[[3]], case[[4]], r = c(0, r),
                        correction = "translate")$trans[-1])
  }

  set.seed(2)
  Y <- as.pp3(dminlul3d(80, 0.15, 0.01))
  k <- K3est(Y, rmax = 0.3, nrval = 16, correction = "translation")
  py <- ns$fit_points(Y)
  expect_equal(ns$l_translate(py, ns$close_pairs(py, 0.3), k$r[-1],
                              rep(TRUE, 80), rep(TRUE, 80)),
               (3 * k$trans[-1] / (4 * pi))^(1 / 3))
})

test_that("a fit is reproduced from the seed, serially or on cores, and leaves the generator one uniform on", {
  set.seed(5)
  a <- quick_fit(data200)
  after <- .Random.seed
  set.seed(5)
  runif(1)
  expect_identical(after, .Random.seed)
  set.seed(5)
  b <- quick_fit(data200, cores = 2)
  expect_identical(coef(a), coef(b))
  expect_identical(a$points, b$points)
  expect_identical(a$sims, b$sims)
  set.seed(6)
  expect_false(identical(coef(quick_fit(data200)), coef(a)))
})

test_that("fit_dmin recovers known parameters of a small pattern", {
  set.seed(3)
  fit <- fit_dmin(data200, "dminsd", nsim = 10)
  expect_equal(unname(coef(fit)["mean"]), 0.06, tolerance = 0.05)
  expect_equal(unname(coef(fit)["sd"]), 0.01, tolerance = 0.5)
  expect_true(fit$interval["mean", 1] < 0.06 && 0.06 < fit$interval["mean", 2])
  expect_true(fit$identifiable)
  # sd fixed: only the mean is estimated, coef() keeps both.
  set.seed(3)
  fixed <- quick_fit(data200, sd = 0)
  expect_named(coef(fixed), c("mean", "sd"))
  expect_identical(unname(coef(fixed)["sd"]), 0)
  expect_named(fixed$estimate, "mean")
  expect_null(fixed$identifiable)
})

test_that("the fit object's methods", {
  set.seed(4)
  fit <- quick_fit(data200)
  expect_s3_class(fit, "rovimal_fit")
  expect_named(coef(fit), c("mean", "sd"))
  expect_output(print(fit), "dminsd fitted to 150 points in \\[0, 1.5\\] x \\[0, 1")
  s <- summary(fit)
  expect_s3_class(s, "summary.rovimal_fit")
  expect_output(print(s), "4 simulations per point")
  expect_output(print(s), "parameter points \\([0-9]+ infeasible")
  expect_equal(s$runs, fit$runs)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)

  set.seed(8)
  sims <- simulate(fit, nsim = 3)
  expect_s3_class(sims, "solist")
  expect_length(sims, 3)
  expect_true(all(vapply(sims, function(p) p$n == 150 &&
                           identical(p$window$xrange, c(0, 1.5)), logical(1))))
  set.seed(8)
  expect_identical(simulate(fit, nsim = 3), sims)
  env <- envelope(data200, Lest, nsim = 3, simulate = sims, verbose = FALSE)
  expect_s3_class(env, "envelope")
})

test_that("patterns handed to spatstat by a fit keep the data's units", {
  X <- data200
  spatstat.geom::unitname(X) <- c("metre", "metres")
  set.seed(2)
  for (q in list(X, dminsd(10, 0.01, win = X))) {
    expect_identical(spatstat.geom::unitname(ns$as_spatstat_points(ns$fit_points(q))),
                     spatstat.geom::unitname(X))
  }
})

test_that("the parametric bootstrap refits patterns simulated at the estimate", {
  set.seed(7)
  fit <- fit_dmin(data200[1:60], sd = 0, nsim = 3, nr = 8, bootstrap = 3)
  expect_identical(dim(fit$boot$coefs), c(3L, 1L))
  expect_true(all(is.finite(fit$boot$coefs)) && fit$boot$se > 0)
  expect_false(isTRUE(all.equal(fit$boot$coefs[1], fit$boot$coefs[2])))
  expect_output(print(fit), "boot se")
  expect_output(print(summary(fit)), "parametric bootstrap: 3 refits")
})

test_that("an infeasible point is given up after its first three failing runs", {
  calls <- 0L
  model <- list(par = "mean", simulate = function(theta) {
    calls <<- calls + 1L
    p <- suppressWarnings(dminsd(20, mean = theta[["mean"]], win = data200))
    p
  })
  pts <- ns$fit_points(data200)
  spec <- ns$summary_spec("L", pts, 0.1, 5)
  set.seed(1)
  streams <- simulation_streams(6)
  # The evaluator runs in the streams; the fit puts the caller's back.
  caller <- .Random.seed
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  how <- list(cores = 1L, cluster = NULL, workers = 1L)
  ev <- ns$new_evaluator(model, spec, streams, how, function(k) NULL)
  expect_true(is.finite(ev$evaluate(matrix(0.05, 1))))
  expect_identical(calls, 6L)
  calls <- 0L
  # 20 discs of diameter 0.4 do not fit in the 1.5 x 1 window.
  expect_identical(as.double(ev$evaluate(matrix(0.4, 1))), Inf)
  expect_identical(calls, 3L)
})

test_that("on several workers a point's runs are shared and stop where a serial run stops", {
  # Each call of the model leaves a byte in a file, wherever it runs.
  log <- tempfile()
  on.exit(unlink(log), add = TRUE)
  model <- list(par = "mean", simulate = function(theta) {
    cat(".", file = log, append = TRUE)
    suppressWarnings(dminsd(20, mean = theta[["mean"]], win = data200))
  })
  spec <- ns$summary_spec("L", ns$fit_points(data200), 0.1, 5)
  set.seed(1)
  streams <- simulation_streams(20)
  caller <- .Random.seed
  on.exit(assign(".Random.seed", caller, envir = globalenv()), add = TRUE)
  serial <- ns$new_evaluator(model, spec, streams, list(cores = 1L, workers = 1L),
                             function(k) NULL)
  pool <- ns$new_pool(2L)
  on.exit(ns$close_pool(pool), add = TRUE)
  shared <- ns$new_evaluator(model, spec, streams,
                             list(cores = 2L, workers = 2L, silent = TRUE, pool = pool),
                             function(k) NULL)
  points <- matrix(c(0.05, 0.06, 0.4), ncol = 1)
  expect_identical(shared$evaluate(points), serial$evaluate(points))
  expect_identical(shared$seen$means, serial$seen$means)
  expect_identical(shared$seen$runs, serial$seen$runs)
  # 20 discs of diameter 0.4 do not fit: given up after 3 runs. Of its
  # four pieces of five runs, the second runs beside the first until the
  # first gives the point up, and the last two are not sent.
  unlink(log)
  expect_identical(as.double(shared$evaluate(matrix(0.41, 1))), Inf)
  expect_lte(file.size(log), 8)
  expect_identical(shared$seen$runs, serial$seen$runs + 3L)
})

test_that("on several workers a fit stops with the error a serial fit meets first", {
  # a summary that fails on some simulated patterns, each with its own message
  fails <- function(X, r) {
    if (X$x[1] > 1.2) stop(sprintf("first x %.6f", X$x[1]))
    spatstat.explore::Lest(X, r = r)$iso
  }
  messages <- vapply(c(1, 2), function(cores) {
    set.seed(3)
    tryCatch(fit_dmin(data200, "dminsd", nsim = 6, nr = 8, summary = fails, cores = cores),
             error = conditionMessage)
  }, "")
  expect_match(messages[1], "^first x")
  expect_identical(messages[2], messages[1])
})

test_that("a point's outcome is read from its pieces as a serial run reads its runs", {
  theta <- c(mean = 0.05)
  piece <- function(sims) list(theta = theta, sims = sims, point = 1)
  # as run_task() returns them: a column per run made, NA where it stopped
  ran <- function(stopped) {
    if (all(stopped)) return(structure(matrix(NA_real_, 0L, length(stopped)), stopped = stopped))
    structure(matrix(ifelse(stopped, NA_real_, 1), 2L, length(stopped), byrow = TRUE),
              stopped = stopped)
  }
  failed <- function(before) structure("refused", stopped = before)
  nothing <- structure(matrix(NA_real_, 0L, 0L), stopped = logical(0))
  contrast_of <- function(sims, made) ncol(sims) + made / 100
  halves <- list(piece(1:4), piece(5:8))
  cases <- list(
    list("all finished", list(ran(rep(FALSE, 4)), ran(rep(FALSE, 4))), 8L, 8.08),
    list("given up at the third run", list(ran(rep(TRUE, 3)), nothing), 3L, Inf),
    # the second piece ran past the end in parallel: its failure does not count
    list("given up, then a failure", list(ran(rep(TRUE, 3)), failed(FALSE)), 3L, Inf),
    list("a failure at the second run", list(failed(FALSE), ran(rep(FALSE, 4))), 1L, Inf),
    list("given up in the second piece", list(ran(c(TRUE, TRUE, FALSE, FALSE)),
                                              ran(c(TRUE, TRUE, TRUE, TRUE))), 6L, Inf))
  for (case in cases) {
    out <- ns$point_outcome(case[[2]], halves, 8L, contrast_of)
    expect_identical(c(out$runs, out$contrast), c(case[[3]], case[[4]]), label = case[[1]])
    expect_identical(out$failed, if (case[[1]] == "a failure at the second run") "refused",
                     label = case[[1]])
  }
  # a piece whose point the pieces before it have ended is not run
  skip <- ns$settled_tasks(halves, 8L)
  expect_identical(skip(2L, list(ran(rep(TRUE, 3)), NULL), c(TRUE, FALSE)), nothing)
  expect_null(skip(2L, list(ran(c(TRUE, TRUE, FALSE, FALSE)), NULL), c(TRUE, FALSE)))
  expect_null(skip(2L, list(NULL, NULL), c(FALSE, FALSE)))
})

test_that("the bivariate model and fit_simulated fit their named parameters", {
  set.seed(9)
  start <- list(x = runif(60), y = runif(60), type = factor(rep(c("a", "b"), c(30, 30))))
  X <- spatstat.geom::as.ppp(bdmin_bd(start, d1 = c(0.08, 0), d2 = c(0.06, 0),
                                      d12 = c(0.03, 0), nsweeps = 10,
                                      win = c(0, 1, 0, 1)), marks = "type")
  set.seed(1)
  fit <- quick_fit(X, "bdmin_bd", nsweeps = 3)
  expect_named(coef(fit), c("d1", "d2", "d12"))
  expect_equal(unname(coef(fit)), c(0.08, 0.06, 0.03), tolerance = 0.3)
  expect_identical(fit$spec$labels, c("L11", "L22", "L12"))

  set.seed(2)
  g <- fit_simulated(data200, pairwise_amac, start = c(delta = 0.05), phi = 0.07,
                     nsim = 4, nr = 12)
  expect_named(coef(g), "delta")
  expect_true(all(is.finite(g$interval)))
  expect_identical(g$model$fixed$n, 150L)
})

test_that("dmin_test tests on L, G and F by default, or on the fitted summary", {
  set.seed(4)
  fit <- fit_dmin(data200, nsim = 4, nr = 12)
  set.seed(1)
  t1 <- dmin_test(fit, nsim = 19, correction = "two-stage", refits = 3)
  expect_s3_class(t1, "htest")
  expect_identical(t1$summary_used, "default")
  expect_match(t1$method[1], "L, G, F together, two-stage")
  expect_true(t1$p.value > 0 && t1$p.value <= 1)
  expect_identical(t1$data.name, "data200")
  set.seed(1)
  expect_identical(dmin_test(fit, nsim = 19, correction = "two-stage", refits = 3)$p.value, t1$p.value)
  t2 <- dmin_test(fit, nsim = 19, fun = "fitted", test = "mad", correction = "none")
  expect_identical(t2$summary_used, "fitted")
  expect_match(t2$method[1], "uncorrected")
})

test_that("dmin_test says so when too few runs at the estimate finish", {
  eight <- spatstat.geom::ppp(c(0.1, 0.4, 0.8, 0.2, 0.6, 0.9, 0.35, 0.7),
                              c(0.1, 0.2, 0.15, 0.5, 0.45, 0.6, 0.85, 0.9))
  set.seed(1)
  fit <- fit_dmin(eight, "dminsd", sd = 0.01, nsim = 2, nr = 4)
  fit$estimate[["mean"]] <- 0.3425801  # eight such discs barely fit: runs stop early
  set.seed(5)  # one of the three runs stops, leaving too few to rank the data
  expect_error(suppressWarnings(dmin_test(fit, nsim = 3)),
               "Only 2 of 3 simulations at the estimate ran to the end")
})

test_that("bad input is refused, naming the argument, with nothing drawn", {
  set.seed(2)
  fit <- fit_dmin(data200[1:30], nsim = 2, nr = 4)
  disc <- spatstat.geom::ppp(0.5, 0.5, window = spatstat.geom::disc())
  box <- as.pp3(dminlul3d(10, 0.1))
  cases <- list(
    list(quote(fit_dmin(1:10)), "`X`"),
    list(quote(fit_dmin(disc)), "`X`.*at least 5 points \\(it has 1\\)"),
    list(quote(fit_dmin(box, "dminsd")), "`X`.*plane"),
    list(quote(fit_dmin(data200, "dminlul3d")), "`X`.*box"),
    list(quote(fit_dmin(data200, "bdmin_bd")), "`X`.*two-type"),
    list(quote(fit_dmin(data200[1:4])), "`X`.*at least 5"),
    list(quote(fit_dmin(data200, "dminacc")), "`model`"),
    list(quote(fit_dmin(data200, nsim = 1)), "`nsim`"),
    list(quote(fit_dmin(data200, foo = 1)), "`...`.*`foo`"),
    list(quote(fit_dmin(data200, n = 10)), "`...`.*`n`"),
    list(quote(fit_dmin(data200, start = c(delta = 1))), "`start`"),
    list(quote(fit_dmin(data200, summary = "Z")), "`summary`"),
    list(quote(fit_dmin(data200, rmax = -1)), "`rmax`"),
    list(quote(fit_dmin(data200, progress = TRUE)), "`...`.*`progress`"),
    list(quote(fit_dmin(data200, bootstrap = -1)), "`bootstrap`"),
    list(quote(fit_dmin(data200, "dminlul", lower = "a", nsim = 2, nr = 4)), "`lower`"),
    list(quote(fit_simulated(data200, 1, start = c(delta = 1))), "`simulate`"),
    list(quote(fit_simulated(data200, pairwise_amac)), "`start`"),
    list(quote(fit_simulated(data200, pairwise_amac, start = 0.1)), "`start`"),
    list(quote(dmin_test(1)), "`fit`"),
    list(quote(dmin_test(fit, nsim = 0)), "`nsim`"),
    list(quote(dmin_test(fit, nsim = 2)), "`nsim`.*rank"),
    list(quote(dmin_test(fit, test = "ks")), "`test`"),
    list(quote(dmin_test(fit, fun = sum)), "`fun`"))
  expect_refused_cases(cases)
})

test_that("an rmax beyond half the window's shortest side is refused with the figures, before any draw", {
  set.seed(1)
  before <- .Random.seed
  expect_error(quick_fit(data200, rmax = 0.51),
               "`rmax` must be at most 0.5, half the shortest side .*\\(1.5 x 1\\): it is 0.51")
  expect_error(fit_simulated(data200, dminsd, start = c(mean = 0.06), rmax = 500, nsim = 4), "`rmax` must be at most 0.5, .*it is 500")
  ants <- spatstat.geom::unmark(spatstat.data::ants)
  expect_error(fit_dmin(ants, "dminsd", rmax = 400),
               "at most 383, .*the rectangle about the data's window \\(828 x 766\\): it is 400")
  expect_identical(.Random.seed, before)
  expect_error(ns$check_rmax(0.61, list(list(window = c(0, 2, 0, 1.2, 0, 3)))), "at most 0.6, .*\\(2 x 1.2 x 3\\): it is 0.61")
  expect_silent(ns$check_rmax(0.6, list(list(window = c(0, 2, 0, 1.2, 0, 3)))))
  expect_s3_class(quick_fit(data200, rmax = 0.5, sd = 0), "rovimal_fit")
})

test_that("a two-type pattern read as one type has its types dropped with a warning", {
  two <- spatstat.geom::`marks<-`(data200, value = factor(rep(c("a", "b"), length.out = 150)))
  set.seed(2)
  expect_warning(fit <- quick_fit(two, sd = 0), "`X` has 2 types \\(a, b\\), which are dropped.*150 points",
                 class = "rovimal_types_dropped")
  set.seed(2)
  expect_identical(coef(fit), coef(quick_fit(data200, sd = 0)))
  start <- spatstat.geom::ppp(c(0.2, 0.5, 0.8), c(0.3, 0.6, 0.9), marks = factor(c("x", "y", "x")))
  expect_warning(pipp_lookup(start = start, hvals = c(0, 1), hdists = c(0.02, 0.05), nsweeps = 1),
                 "`start` has 2 types \\(x, y\\)", class = "rovimal_types_dropped")
  # one level, or no types: nothing to say
  one <- spatstat.geom::`marks<-`(start, value = factor(rep("x", 3)))
  expect_silent(pipp_lookup(start = one, hvals = c(0, 1), hdists = c(0.02, 0.05), nsweeps = 1))
})

test_that("a start beyond the distances the model can place moves the search down", {
  set.seed(3)
  # every point of the start's grid (means 0.7 to 1.3 times 0.2) stops early
  grid <- quick_fit(data200, start = c(mean = 0.2))
  expect_lt(coef(grid)[["mean"]], 0.1)
  expect_true(any(grid$points$mean >= 0.14 & !is.finite(grid$points$contrast)))
  set.seed(3)
  nm <- fit_simulated(data200, dminsd, start = c(mean = 0.2), sd = 0.01, nsim = 4, nr = 10)
  expect_lt(coef(nm)[["mean"]], 0.1)
})

test_that("the grid moves down only while every point of it is infeasible", {
  # A fake evaluator on which the means above `reach` stop early.
  run_grid <- function(reach) {
    seen <- list2env(list(points = matrix(0, 0, 2), contrast = numeric(0), by_runs = logical(0)))
    ev <- list(monotone = FALSE, seen = seen, skip = function(p) NULL)
    ev$evaluate <- function(p, stages = NULL) {
      con <- ifelse(p[, 1] <= reach, 1, Inf)
      seen$points <- rbind(seen$points, p)
      seen$contrast <- c(seen$contrast, con)
      seen$by_runs <- c(seen$by_runs, rep(TRUE, nrow(p)))
      con
    }
    ns$feasible_axes(ev, list(mean = c(1, 1.5, 2), sd = c(0, 0.5)))
  }
  axes <- list(mean = c(1, 1.5, 2), sd = c(0, 0.5))
  expect_identical(run_grid(1), axes)
  expect_identical(run_grid(0.75), lapply(axes, `*`, 0.7))
  expect_identical(run_grid(0.3), lapply(axes, `*`, 0.7^4))
  expect_identical(run_grid(0.01), lapply(axes, `*`, 0.7^6))
})

test_that("a custom summary gets r from 0 and must give finite values", {
  seen <- NULL
  spy <- function(X, r) {
    seen <<- r
    spatstat.explore::Kest(X, r = r, correction = "translate")$trans
  }
  set.seed(5)
  fit <- quick_fit(data200, sd = 0, summary = spy, rmax = 0.2)
  expect_equal(seen, c(0, 0.2 * (1:12) / 12))
  expect_error(quick_fit(data200, sd = 0, rmax = 0.2,
                         summary = function(X, r) spatstat.explore::pcf(X, r = r)$iso),
               "`summary` must be .*finite numbers \\(value 1 of 13 is Inf.*\\[-1\\]")
  set.seed(5)
  expect_s3_class(quick_fit(data200, sd = 0, rmax = 0.2,
                            summary = function(X, r) spatstat.explore::pcf(X, r = r)$iso[-1]),
                  "rovimal_fit")
})
