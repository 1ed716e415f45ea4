# The goodness-of-fit test: its statistic and p-values on scripted
# values, the two-stage correction, the type-aware and 3-D defaults, its
# reproducibility and its refusals.
skip_if_not_installed("spatstat.explore")
ns <- asNamespace("rovimal")

quick_fit <- function(X, model = "dminsd", ...) {
  fit_dmin(X, model, nsim = 4, nr = 12, ...)
}

set.seed(11)
data150 <- spatstat.geom::as.ppp(dminsd(150, mean = 0.06, sd = 0.01, win = c(0, 1.5, 0, 1)))

test_that("the statistic standardises each row over the data and the simulations", {
  # rows: no spread (left out), a value missing (left out), two that count
  values <- rbind(c(0, 0, 0, 0, 0),
                  c(NA, 1, 2, 3, 4),
                  c(10, 1, 2, 3, 4),
                  c(1, 2, 1, 2, 1))
  dev <- function(v) (v - mean(v)) / stats::sd(v)
  expected <- rbind(dev(values[3, ]), dev(values[4, ]))
  expect_equal(ns$deviation_statistics(values, "mad"), apply(abs(expected), 2, max))
  expect_equal(ns$deviation_statistics(values, "dclf"), colSums(expected^2))
  expect_identical(ns$deviation_statistics(values[1, , drop = FALSE], "mad"), rep(0, 5))
  # ties count against the data
  expect_identical(ns$rank_p_value(c(3, 1, 3, 5)), 3 / 4)
  expect_identical(ns$rank_p_value(c(9, 1, 2, 3)), 1 / 4)
})

test_that("the extreme-rank-length p-value counts the rows where a column is extreme", {
  # column 1 is the largest at rows 1 to 3, the others extreme at one or
  # two rows (a rank counts from either end); rows 4 (no spread) and 5
  # (missing) say nothing
  values <- rbind(c(9, 2, 3, 4, 5),
                  c(9, 3, 2, 5, 4),
                  c(9, 4, 5, 2, 3),
                  c(1, 1, 1, 1, 1),
                  c(NA, 1, 2, 3, 4))
  expect_identical(ns$rank_length_p_value(values), 1 / 5)
  # column 3 (extreme at two rows) put first: column 1 is more extreme
  expect_identical(ns$rank_length_p_value(values[, c(3, 2, 1, 4, 5)]), 2 / 5)
  expect_identical(ns$rank_length_p_value(values[4, , drop = FALSE]), 1)
})

test_that("the grid's F is spatstat's border-corrected F", {
  X <- data150
  pts <- ns$fit_points(X)
  r <- seq(0.001, 0.05, by = 0.001)
  f <- spatstat.explore::Fest(X, r = c(0, r), correction = "rs")$rs[-1]
  expect_equal(ns$f_border(pts, r), f, tolerance = 0.03)
  expect_identical(lengths(ns$default_r(pts)), c(L = 50L, G = 50L, F = 50L))
})

test_that("the two-stage p-value ranks the data's p-value among the refits'", {
  first <- list(p.value = 0.2, p.uncorrected = 0.2)
  res <- ns$two_stage(first, c(0.1, 0.2, 0.5, NA, 0.9))
  expect_identical(res$p.value, (1 + 2) / (1 + 4))
  expect_identical(res$p.uncorrected, 0.2)
  expect_identical(ns$two_stage(list(p.value = 0.01), c(0.5, 0.6, 0.7))$p.value, 1 / 4)
  expect_error(ns$two_stage(first, c(NA, NA)), "Every refit")

  set.seed(4)
  fit <- quick_fit(data150)
  set.seed(2)
  t1 <- dmin_test(fit, nsim = 19, correction = "two-stage", refits = 6)
  expect_length(t1$refit_p, 6L)
  ok <- t1$refit_p[!is.na(t1$refit_p)]
  expect_identical(t1$p.value, (1 + sum(ok <= t1$p.uncorrected)) / (1 + length(ok)))
  expect_true(all(ok %in% (1:20 / 20)))
  # the same from the same seed, on cores as serially
  set.seed(2)
  expect_identical(dmin_test(fit, nsim = 19, correction = "two-stage", refits = 6, cores = 2)[c("p.value", "refit_p")],
                   t1[c("p.value", "refit_p")])
  # the first stage is the quick test's draw: it is the uncorrected
  # p-value
  set.seed(2)
  t0 <- dmin_test(fit, nsim = 19, correction = "none")
  expect_identical(t0$p.value, t1$p.uncorrected)
  expect_null(t0$refit_p)
  expect_match(t0$method[1], ", uncorrected$")
})

test_that("the default test of two types reads them, and rejects a fit the data break", {
  set.seed(3)
  p <- bdmin_bd(list(x = runif(80), y = runif(80), type = rep(1:2, each = 40)),
                d1 = c(0.07, 0), d2 = c(0.07, 0), d12 = c(0.02, 0), nsweeps = 10,
                win = c(0, 1, 0, 1))
  X <- spatstat.geom::as.ppp(p)
  set.seed(1)
  fit <- quick_fit(X, "bdmin_bd")
  # a cross-type distance that 17 pairs of the data break; pooled, the
  # pattern still looks like the model's
  fit$estimate[["d12"]] <- 0.07
  expect_identical(sum(spatstat.geom::crossdist(X[X$marks == 1], X[X$marks == 2]) < 0.07), 17L)
  set.seed(5)
  t1 <- dmin_test(fit, nsim = 39, correction = "none")
  expect_identical(t1$summaries, c("L11", "L22", "L12", "G11", "G22", "G12", "F"))
  expect_identical(t1$p.value, 1 / 40)
  set.seed(5)
  pooled <- dmin_test(fit, nsim = 39, correction = "none", fun = spatstat.explore::Fest)
  expect_gt(pooled$p.value, 0.1)
})

test_that("the default in a box is the 3-D L, G and F", {
  set.seed(6)
  X <- as.pp3(dminlul3d(60, mean = 0.12, sd = 0.01))
  set.seed(1)
  fit <- quick_fit(X, "dminlul3d")
  set.seed(2)
  t1 <- dmin_test(fit, nsim = 19, correction = "none")
  expect_identical(t1$summaries, c("L3", "G3", "F3"))
  expect_true(t1$p.value >= 1 / 20 && t1$p.value <= 1)
})

test_that("bad input is refused before anything is drawn, and a failed test draws nothing", {
  set.seed(2)
  fit <- quick_fit(data150[1:40])
  gfit <- quick_fit(data150[1:40], summary = "G")
  cases <- list(
    list(quote(dmin_test(fit, correction = "bonferroni")), "`correction`"),
    list(quote(dmin_test(fit, refits = 0)), "`refits`"),
    list(quote(dmin_test(fit, correction = "none", refits = 5)), "`refits`.*two-stage"),
    list(quote(dmin_test(fit, refits = 2.5)), "`refits`"),
    list(quote(dmin_test(fit, cores = 0)), "`cores`"),
    list(quote(dmin_test(fit, test = "ks")), "`test`"),
    list(quote(dmin_test(fit, nsim = 2)), "`nsim`.*rank"),
    list(quote(dmin_test(gfit, fun = "fitted")), "`fun`"),
    list(quote(dmin_test(fit, fun = "F")), "`fun`"))
  expect_refused_cases(cases)
  # simulations at this estimate all stop: the test fails after its draw
  fit$estimate[["mean"]] <- 0.5
  set.seed(1)
  seed <- .Random.seed
  expect_error(suppressWarnings(dmin_test(fit, nsim = 5)))
  expect_identical(.Random.seed, seed)
})
