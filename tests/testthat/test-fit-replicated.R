# One model fitted to a list of patterns: a list of one is the pattern
# itself, each pattern's runs come from its own substream with its own n
# and window, the contrast pools the patterns by their points, the hard
# distance takes the least of their minima, the test and simulate() work
# pattern by pattern, and bad lists are refused naming the pattern.
skip_if_not_installed("spatstat.explore")
ns <- asNamespace("rovimal")

quick <- function(X, model = "dminsd", ...) {
  fit_dmin(X, model, nsim = 4, nr = 10, ...)
}

set.seed(21)
A <- spatstat.geom::as.ppp(dminsd(40, 0.08, 0.01))
B <- spatstat.geom::as.ppp(dminsd(60, 0.08, 0.01, win = c(0, 1.5, 0, 1)))
C <- spatstat.geom::as.ppp(dminsd(30, 0.08, 0.01, win = c(2, 2.8, 0, 0.8)))
three <- spatstat.geom::solist(A, B, C)

test_that("a list of one pattern is fitted, simulated and tested exactly as the pattern", {
  set.seed(21)
  start <- list(x = runif(40), y = runif(40), type = factor(rep(c("a", "b"), 20)))
  typed <- spatstat.geom::as.ppp(bdmin_bd(start, d1 = c(0.1, 0), d2 = c(0.1, 0),
                                          d12 = c(0.04, 0), nsweeps = 3, win = c(0, 1, 0, 1)),
                                 marks = "type")
  fits <- list(
    function(X) quick(X),
    function(X) quick(X, sd = 0),
    function(X) quick(X, "bdmin_bd", nsweeps = 2),
    function(X) fit_simulated(X, pairwise_amac, start = c(delta = 0.06), phi = 0.1,
                              nsim = 4, nr = 10))
  data <- list(A, A, typed, A)
  for (k in seq_along(fits)) {
    set.seed(3)
    one <- fits[[k]](data[[k]])
    after <- .Random.seed
    set.seed(3)
    listed <- fits[[k]](list(data[[k]]))
    expect_identical(.Random.seed, after, info = k)
    for (field in c("estimate", "interval", "points", "sims", "runs", "contrast")) {
      expect_identical(listed[[field]], one[[field]], info = paste(k, field))
    }
  }
  set.seed(4)
  sims <- simulate(one, 2)
  set.seed(4)
  got <- simulate(listed, 2)
  expect_identical(attr(got, "seed"), attr(sims, "seed"))
  expect_identical(got[[1]], structure(sims, seed = NULL))
  set.seed(5)
  p <- dmin_test(one, nsim = 19, correction = "two-stage", refits = 2)
  set.seed(5)
  expect_identical(dmin_test(listed, nsim = 19, correction = "two-stage", refits = 2)[c("p.value", "refit_p", "statistic")],
                   p[c("p.value", "refit_p", "statistic")])
})

test_that("each pattern's runs have its own n and window, pattern k from substream k - 1 of the run's stream", {
  set.seed(6)
  fit <- quick(three, sd = 0.01)
  # the same fit on cores
  set.seed(6)
  expect_identical(quick(three, sd = 0.01, cores = 2)[c("estimate", "points", "sims")],
                   fit[c("estimate", "points", "sims")])
  set.seed(7)
  sims <- simulate(fit, 2)
  expect_length(sims, 3)
  for (k in 1:3) {
    expect_s3_class(sims[[k]], "solist")
    expect_identical(vapply(sims[[k]], spatstat.geom::npoints, 1L), rep(three[[k]]$n, 2))
    expect_identical(sims[[k]][[2]]$window$xrange, three[[k]]$window$xrange)
  }
  set.seed(7)
  stream <- simulation_streams(2)[[2]]
  wins <- list(c(0, 1, 0, 1), c(0, 1.5, 0, 1), c(2, 2.8, 0, 0.8))
  for (k in 1:3) {
    assign(".Random.seed", stream, envir = globalenv())
    p <- dminsd(three[[k]]$n, fit$estimate[["mean"]], 0.01, win = wins[[k]])
    expect_identical(spatstat.geom::coords(sims[[k]][[2]]), spatstat.geom::coords(spatstat.geom::as.ppp(p)),
                     info = k)
    stream <- parallel::nextRNGSubStream(stream)
  }
  RNGkind("default", "default", "default")
})

test_that("the contrast pools the patterns' summaries by their points, or their contrasts", {
  set.seed(8)
  fit <- quick(list(A, B), sd = 0.01, pool = "points")
  alone <- lapply(list(A, B), function(X) ns$summary_spec("L", list(ns$fit_points(X)),
                                                       fit$spec$rmax, 10)$data)
  expect_identical(fit$spec$data, unlist(alone))
  rows <- rep(1:2, lengths(alone))
  gap <- (fit$spec$data - rowMeans(fit$sims))^2
  expect_equal(fit$contrast, sum(c(40, 60) / 100 * tapply(gap, rows, mean)))

  set.seed(8)
  pooled <- quick(list(A, B), sd = 0.01)
  expect_equal(pooled$spec$data, 0.4 * alone[[1]] + 0.6 * alone[[2]])
  set.seed(8)
  equal <- quick(list(A, B), sd = 0.01, pool = "equal")
  gap <- (equal$spec$data - rowMeans(equal$sims))^2
  expect_equal(equal$contrast, sum(0.5 * tapply(gap, rows, mean)))
})

test_that("a hard distance is estimated from the least minimum of all the patterns", {
  set.seed(9)
  fit <- quick(three, sd = 0)
  least <- min(vapply(three, function(X) min(spatstat.geom::nndist(X)), 1))
  expect_identical(fit$interval["mean", "upper"], least)
  expect_true(fit$estimate[["mean"]] <= least)
  expect_identical(fit$model$counts[["mean"]], 130L)
  expect_output(print(fit), "dminsd fitted to 3 patterns of 40, 60 and 30 points \\(130 in all\\) in their own windows")
})

test_that("dmin_test simulates every pattern per replicate and pools the statistic", {
  set.seed(10)
  fit <- quick(list(A, B), sd = 0.01)
  set.seed(11)
  t1 <- dmin_test(fit, nsim = 19, correction = "none")
  expect_match(t1$method[2], "2 patterns")
  set.seed(11)
  sims <- simulate(fit, 19)
  each <- vapply(1:2, function(k) {
    data <- ns$fit_points(list(A, B)[[k]])
    values <- ns$summary_matrix(data, sims[[k]], ns$default_r(data), list(cores = 1L))
    ns$deviation_statistics(values, "dclf")[1]
  }, 1)
  expect_equal(unname(t1$statistic), sum(each))
  set.seed(11)
  expect_identical(dmin_test(fit, nsim = 19, correction = "none", cores = 2)$p.value, t1$p.value)
  expect_error(dmin_test(fit, fun = spatstat.explore::Lest), "`fun`.*several patterns")
})

test_that("patterns in boxes are fitted together", {
  set.seed(12)
  boxes <- spatstat.geom::as.anylist(list(as.pp3(dminlul3d(30, 0.12, 0.01)),
                                          as.pp3(dminlul3d(40, 0.12, 0.01, win = c(0, 1.2, 0, 1, 0, 1)))))
  fit <- quick(boxes, "dminlul3d", sd = 0.01)
  expect_identical(fit$counts, c(30L, 40L))
  set.seed(1)
  sims <- simulate(fit, 1)
  expect_s3_class(sims[[2]][[1]], "pp3")
  expect_identical(sims[[2]][[1]]$domain$xrange, c(0, 1.2))
})

test_that("bad lists are refused naming the pattern, with nothing drawn", {
  typed <- spatstat.geom::setmarks(A, factor(rep(c("a", "b"), 20)))
  other <- spatstat.geom::setmarks(B, factor(rep(c("a", "c"), 30)))
  box <- as.pp3(dminlul3d(10, 0.1))
  picky <- function(delta, n, win) {
    if (n == 60) dminsd(n, delta) else dminsd(n, delta, win = win)
  }
  refusing <- function(delta, n, win) {
    if (n == 60) stop("no room for 60") else dminsd(n, delta, win = win)
  }
  cases <- list(
    list(quote(quick(list())), "`X`.*empty list"),
    list(quote(quick(spatstat.geom::solist())), "`X`.*empty list"),
    list(quote(quick(list(A, A[1]))), "`X\\[\\[2\\]\\]`.*at least 2 points \\(it has 1\\)"),
    list(quote(quick(list(A, 1:3))), "`X\\[\\[2\\]\\]`.*ppp"),
    list(quote(quick(list(A, box))), "`X\\[\\[2\\]\\]`.*plane"),
    list(quote(fit_simulated(list(A, box), dminsd, start = c(mean = 0.08), nsim = 2)),
         "`X\\[\\[2\\]\\]`.*in the plane.*as `X\\[\\[1\\]\\]`"),
    list(quote(fit_simulated(list(typed, B), dminsd, start = c(mean = 0.08), nsim = 2)),
         "`X\\[\\[2\\]\\]`.*marks of `X\\[\\[1\\]\\]` \\(types a, b; it has no types"),
    list(quote(quick(list(typed, other), "bdmin_bd")), "`X\\[\\[2\\]\\]`.*types a, b; it has types a, c"),
    list(quote(quick(list(A[1:2], B[1:2]))), "`X`.*at least 5 points in all \\(it has 4\\)"),
    list(quote(quick(three, pool = "mean")), "`pool`"),
    list(quote(fit_simulated(list(A, B), picky, start = c(delta = 0.06), nsim = 2, nr = 4)),
         "`simulate` returned, for `X\\[\\[2\\]\\]`, a pattern in \\[0, 1\\] x \\[0, 1\\].*\\[0, 1.5\\]"),
    list(quote(fit_simulated(list(A, B), refusing, start = c(delta = 0.06), nsim = 2, nr = 4)),
         "for `X\\[\\[2\\]\\]`: no room for 60"))
  expect_refused_cases(cases)
})
