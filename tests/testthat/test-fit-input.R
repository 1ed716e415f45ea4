# What a fit makes of odd input: start values, data that cannot be
# summarised (duplicated points, a range holding no pair, windows whose
# areas overflow), and simulators that fail or return the wrong thing.
skip_if_not_installed("spatstat.explore")
ns <- asNamespace("rovimal")

quick <- function(X, ...) fit_dmin(X, ..., nsim = 4, nr = 10)
quick_sim <- function(X, simulate, ...) {
  fit_simulated(X, simulate, start = c(delta = 0.05), ..., nsim = 4, nr = 10)
}

set.seed(1)
X <- spatstat.geom::as.ppp(dminsd(60, 0.07))  # 5 % nn quantile 0.0709

test_that("a start of the mean centres the grid, and is taken with sd fixed", {
  set.seed(3)
  fit <- quick(X, start = c(mean = 0.07))
  means <- unique(fit$points$mean)
  expect_equal(range(means[means <= 0.07 * 1.3 + 1e-12]), 0.07 * c(0.7, 1.3))
  expect_true(all(is.finite(coef(fit))))
  # With sd = 0 the mean is hard and comes from the data's smallest distance.
  set.seed(3)
  fit <- quick(X, sd = 0, start = c(mean = 0.07))
  expect_true(all(is.finite(coef(fit))))
})

test_that("data and settings a fit cannot use are refused before any draw, with the figure", {
  dup <- suppressWarnings(spatstat.geom::superimpose(X, X[1:3]))
  marks <- factor(rep(c("a", "b"), 30))
  typed <- spatstat.geom::setmarks(X, replace(marks, 7, NA))
  outside <- spatstat.geom::ppp(c(X$x, 1.2, -0.1), c(X$y, 0.5, 0.5), check = FALSE)
  missing_xy <- X
  missing_xy$x[5] <- NA  # as ppp() would drop it
  tiny <- spatstat.geom::affine(X, diag(2) * 1e-100)
  huge <- spatstat.geom::affine(X, diag(2) * 1e80)
  poisson <- function(delta, n) dminsd(n, 0)
  b <- as.pp3(dminlul3d(40, 0.1))
  big_box <- spatstat.geom::pp3(b$data$x * 1e60, b$data$y * 1e60, b$data$z * 1e60,
                                spatstat.geom::box3(c(0, 1e60)))
  cases <- list(
    list(quote(quick(X, start = c(mean = 0, sd = 0.01))), "`start`.*mean.*> 0.*0"),
    list(quote(quick(X, start = c(sd = -0.01))), "`start`.*sd.*>= 0"),
    list(quote(quick(dup)), "`X`.*3 duplicated points.*quantile.*0"),
    list(quote(quick(dup, rmax = 0.15)), "`X`.*3 duplicated points"),
    list(quote(quick_sim(dup, poisson)), "`X`.*3 duplicated points.*`rmax`"),
    list(quote(quick(X, rmax = 0.01)), "`rmax`.*larger \\(it is 0.01\\).*L is 0.*no pair.*0.07074"),
    list(quote(quick(X, rmax = 0.01, summary = "G")), "`rmax`.*it is 0.01.*G is 0"),
    list(quote(quick(X, rmax = 0.45, summary = "G")), "`rmax`.*at most 0.4.*edge \\(it is 0.45\\)"),
    list(quote(quick(tiny)), "`X`.*area.*1e-200.*underflow"),
    list(quote(quick(huge)), "`X`.*area.*1e\\+160.*overflow"),
    list(quote(quick(big_box, "dminlul3d")), "`X`.*volume.*1e\\+180.*overflow"),
    list(quote(quick(typed, "bdmin_bd")), "`X`.*1 point.*NA"),
    list(quote(quick(outside)), "`X`.*2 points lie outside"),
    list(quote(quick(missing_xy)), "`X`.*1 point.*not finite"))
  expect_refused_cases(cases)
})

test_that("a simulator's failures are reported with the parameters, and the fit goes on", {
  picky <- function(delta, n) {
    if (delta > 0.06) stop("delta too large for this model")
    dminsd(n, delta)
  }
  set.seed(2)
  w <- NULL
  fit <- withCallingHandlers(quick_sim(X, picky, bootstrap = 2), warning = function(cond) {
    w <<- c(w, list(cond))
    invokeRestart("muffleWarning")
  })
  expect_length(w, 1)
  expect_s3_class(w[[1]], "rovimal_simulator_error")
  expect_match(conditionMessage(w[[1]]), "delta = 0\\.06.*delta too large")
  expect_true(all(w[[1]]$points[, "delta"] > 0.06))
  expect_true(coef(fit) > 0.05 && coef(fit) <= 0.06)
  expect_true(all(fit$points$contrast[fit$points$delta > 0.06] == Inf))
})

test_that("a simulator that fails or returns the wrong thing at every point stops the fit, saying what it returned", {
  one_point <- function(delta, n) dminsd(1, delta)
  cases <- list(
    list(function(delta) stop("no such model"), "start.*delta = 0.05.*no such model"),
    list(function(delta, n) as.pp3(dminlul3d(n, delta)), "a box.*plane"),
    list(function(delta, n) dminsd(n, delta, win = c(0, 2, 0, 1)), "\\[0, 2\\] x \\[0, 1\\].*\\[0, 1\\] x \\[0, 1\\]"),
    list(function(delta, n) dminsd(0, delta), "0 points"),
    list(one_point, "1 point"),
    list(function(delta, n) {
      p <- spatstat.geom::as.ppp(dminsd(n, delta))
      p$y[2] <- NaN
      p
    }, "1 point.*not finite"),
    list(function(delta) 1:3, "class integer"))
  for (case in cases) {
    set.seed(1)
    seed <- .Random.seed
    expect_error(quick_sim(X, case[[1]]), case[[2]], class = "rovimal_simulator_error",
                 info = case[[2]])
    expect_identical(.Random.seed, seed, info = case[[2]])
  }
})

test_that("a built-in model's points outside its domain are skipped and the fit goes on", {
  set.seed(3)
  fit <- expect_silent(quick(X, "dminlul", lower = 0.065))
  refused <- fit$points$sd == 0 & fit$points$mean <= 0.065
  expect_true(any(refused))
  expect_true(all(fit$points$contrast[refused] == Inf))
  # A mean below the fixed lower bound is not run at all.
  expect_true(all(fit$points$contrast[fit$points$mean < 0.065] == Inf))
  expect_true(coef(fit)[["mean"]] > 0.065)
  expect_output(print(summary(fit)), "outside the model's domain")
  expect_error(quick(X, "dminlul", lower = 0.5), "lower.*smallest nearest-neighbour distance")
})

test_that("a fit keeps the units of a rovimal_pattern's window", {
  set.seed(4)
  p <- dminsd(40, 0.08, win = spatstat.geom::owin(unitname = c("metre", "metres")))
  fit <- fit_dmin(p, sd = 0, nsim = 3, nr = 8)
  set.seed(1)
  sims <- simulate(fit, 2)
  expect_identical(spatstat.geom::unitname(sims[[1]]), spatstat.geom::unitname(spatstat.geom::as.ppp(p)))
})

test_that("plot() draws a fit whose contrasts are 0 or infinite", {
  set.seed(5)
  fit <- quick(X, sd = 0)
  fit$points$contrast[] <- 0
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
  fit$points$contrast[] <- Inf
  expect_silent(plot(fit))
})
