# Fits and tests of patterns in polygon and mask windows: the summaries
# are spatstat's for that window, the simulations and the patterns
# returned lie in it, and a simulator that answers in another window is
# refused.
skip_if_not_installed("spatstat.explore")
suppressPackageStartupMessages(library(spatstat.explore))
ns <- asNamespace("rovimal")

quick <- function(X, model = "dminsd", ...) fit_dmin(X, model, nsim = 4, nr = 10, ...)

# An L-shaped survey polygon, and its mask.
ell <- spatstat.geom::owin(poly = list(x = c(0, 1, 1, 0.5, 0.5, 0), y = c(0, 0, 0.5, 0.5, 1, 1)))
ell_mask <- spatstat.geom::as.mask(ell, dimyx = 64)
set.seed(31)
X <- spatstat.geom::as.ppp(dminsd(60, 0.06, 0.01, win = ell))
Xm <- spatstat.geom::as.ppp(dminsd(60, 0.06, 0.01, win = ell_mask))

test_that("the summaries in a polygon or mask are spatstat's for that window", {
  r <- seq(0.01, 0.15, length.out = 15)
  for (P in list(X, Xm)) {
    pts <- ns$with_geometry(ns$fit_points(P))
    all <- rep(TRUE, P$n)
    expect_equal(ns$l_translate(pts, ns$close_pairs(pts, 0.15), r, all, all),
                 Lest(P, r = c(0, r), correction = "translate")$trans[-1],
                 info = P$window$type)
    nn <- spatstat.geom::nndist(P)
    b <- spatstat.geom::bdist.points(P)
    expect_equal(ns$g_border(pts, r), vapply(r, function(s) mean(nn[b >= s] <= s), 1))
    rr <- seq(0, 0.15, by = 0.001)
    f <- Fest(P, r = rr, correction = "rs")$rs[match(round(r, 3), round(rr, 3))]
    expect_equal(ns$f_border(pts, r), f, tolerance = 0.05, info = P$window$type)
  }
  typed <- spatstat.geom::setmarks(X, factor(rep(c("a", "b"), 30)))
  pts <- ns$with_geometry(ns$fit_points(typed))
  one <- typed$marks == "a"
  expect_equal(ns$l_translate(pts, ns$close_pairs(pts, 0.15), r, one, !one),
               Lcross(typed, "a", "b", r = c(0, r), correction = "translate")$trans[-1])
  # the grid of F's locations lies in the window, about 1000 of them
  grid <- ns$window_grid(pts$window, ell)
  expect_true(all(spatstat.geom::inside.owin(grid$grid[, 1], grid$grid[, 2], ell)))
  expect_true(abs(nrow(grid$grid) - 1000) < 50)
})

test_that("a fit in a polygon simulates, returns and tests patterns in it", {
  set.seed(2)
  fit <- quick(X)
  expect_output(print(fit), "60 points in a polygon in \\[0, 1\\] x \\[0, 1\\]")
  set.seed(3)
  sims <- simulate(fit, 3)
  for (p in sims) {
    expect_identical(p$window, ell)
    expect_identical(p$n, 60L)
  }
  # the complete spatial randomness the fit compares lies in the window,
  # as many points as the data
  set.seed(4)
  csr <- ns$uniform_replicate(list(ns$fit_points(X)))[[1]]
  expect_length(csr$x, 60)
  expect_true(all(spatstat.geom::inside.owin(csr$x, csr$y, ell)))
  RNGkind("default", "default", "default")
  set.seed(2)
  expect_identical(quick(X, cores = 2)[c("estimate", "points", "sims")],
                   fit[c("estimate", "points", "sims")])
  set.seed(5)
  t1 <- dmin_test(fit, nsim = 19, correction = "two-stage", refits = 2)
  expect_true(t1$p.value > 0 && t1$p.value <= 1)
  set.seed(5)
  env <- envelope(fit, Lest, nsim = 5)
  expect_s3_class(env, "envelope")
})

test_that("fits of the bivariate model and of any simulator in spatstat's ants and vesicles", {
  ants <- spatstat.data::ants
  set.seed(6)
  fit <- quick(ants, "bdmin_bd", nsweeps = 2)
  expect_named(coef(fit), c("d1", "d2", "d12"))
  set.seed(7)
  sims <- simulate(fit, 2)
  expect_true(all(vapply(sims, function(p) identical(p$window, ants$window), TRUE)))
  set.seed(8)
  g <- fit_simulated(spatstat.data::vesicles, dminl, start = c(mean = 15), sd = 2,
                     nsim = 3, nr = 8)
  expect_true(is.finite(coef(g)[["mean"]]))
  # a pattern in the mask and one in a rectangle, fitted together
  set.seed(9)
  both <- quick(list(Xm, spatstat.geom::as.ppp(dminsd(40, 0.06, 0.01))), sd = 0.01)
  expect_output(print(both), "2 patterns of 60 and 40 points \\(100 in all\\) in their own windows")
})

test_that("a simulator that answers in the frame of a polygon is refused, saying so", {
  framed <- function(mean, n) dminsd(n, mean, win = spatstat.geom::Frame(ell))
  set.seed(1)
  seed <- .Random.seed
  expect_error(fit_simulated(X, framed, start = c(mean = 0.06), nsim = 2, nr = 4),
               "\\[0, 1\\] x \\[0, 1\\], not in the data's window a polygon in \\[0, 1\\] x \\[0, 1\\]",
               class = "rovimal_simulator_error")
  expect_identical(.Random.seed, seed)
})
