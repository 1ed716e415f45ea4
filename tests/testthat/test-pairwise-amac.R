# The birth-and-death simulator of the parametric model: its draws, its
# birth slot, its acceptance test and its retry limit.

call_amac <- function(npts, delta, phi, kappa, width = 1, height = 1,
                      xpts = double(max(npts, 0)), ypts = double(max(npts, 0))) {
  .C("pairwise_amac", as.double(width), as.double(height), as.integer(npts),
     as.double(delta), as.double(phi), as.double(kappa),
     xpts = as.double(xpts), ypts = as.double(ypts), PACKAGE = "rovimal")
}

test_that("one point takes 166 draws and ends at the last step's candidate", {
  set.seed(31)
  out <- call_amac(1, 0.1, 0.2, 1, width = 2, height = 3)
  expect_identical(.Random.seed, state_after(31, runif(166)))
  set.seed(31)
  u <- runif(166)
  expect_identical(c(out$xpts, out$ypts), c(u[164] * 2, u[165] * 3))
})

test_that("the run matches the plain transcription, draw for draw", {
  # (fixtures/reference.c, expect_as_reference() in helper-reference.R)
  cases <- list(list(n = 6, w = 1, h = 1, delta = 0.1, phi = 0.4, kappa = 0.7),
                list(n = 4, w = 2, h = 0.5, delta = 0.2, phi = 0.2, kappa = 2),
                list(n = 5, w = 1, h = 1, delta = 0.3, phi = 0.1, kappa = 1))
  for (cs in cases) {
    args <- list(cs$w, cs$h, as.integer(cs$n), cs$delta, cs$phi, cs$kappa,
                 xpts = double(cs$n), ypts = double(cs$n))
    expect_as_reference("pairwise_amac", args, seed = 32,
                        label = sprintf("%d points, kappa %g", cs$n, cs$kappa))
  }
})

test_that("without interaction every step takes four draws", {
  set.seed(33)
  call_amac(10, delta = 0, phi = 0.5, kappa = 0)
  expect_identical(.Random.seed, state_after(33, runif(20 + 401 * 4)))
})

test_that("npts = 0 and below draw nothing and write nothing", {
  for (n in c(0, -3)) {
    set.seed(34)
    before <- .Random.seed
    out <- call_amac(n, 0.1, 0.2, 1, xpts = 7, ypts = 8)
    expect_identical(c(out$xpts, out$ypts), c(7, 8))
    expect_identical(.Random.seed, before)
  }
})

test_that("a product equal to the acceptance draw accepts, a draw just above rejects", {
  # Start (0.5, 0.5), (0.25, 0.5). Every step removes point 0 (u = 0.25)
  # and proposes (0.75, 0.5), at 0.5 from point 1, where h = 0.5 for
  # delta = 0, phi = 1, kappa = 1.
  step <- c(0.25, 0.75, 0.5, 0.5)
  start <- c(0.5, 0.5, 0.25, 0.5)
  equal <- with_script(call_amac(2, 0, 1, 1), unif = c(start, rep(step, 81)))
  expect_identical(equal$unif, 4 + 81 * 4)
  expect_identical(equal$value$xpts, c(0.75, 0.25))
  above <- 0.5 + 2^-53
  first <- c(0.25, 0.75, 0.5, above, 0.75, 0.5, 0.5)
  once <- with_script(call_amac(2, 0, 1, 1), unif = c(start, first, rep(step, 80)))
  expect_identical(once$unif, 4 + 7 + 80 * 4)
})

test_that("a step no newborn can pass stops at the retry limit, state saved", {
  set.seed(35)
  printed <- capture_output(out <- call_amac(2, delta = 5, phi = 6, kappa = 1))
  expect_identical(printed, paste("pairwise_amac error: stopped after 10000000",
                                  "rejected attempts of one birth"))
  expect_identical(out$xpts[1], -1.0)
  expect_identical(.Random.seed, state_after(35, {
    runif(5)
    for (i in 1:30) runif(1e6)
  }))
})

test_that("the R function returns a pattern and reports the retry limit", {
  set.seed(36)
  p <- pairwise_amac(25, delta = 0.05, phi = 0.1, kappa = 2, win = c(0, 2, 0, 1))
  expect_s3_class(p, "rovimal_pattern")
  expect_true(p$success)
  expect_identical(p$window, c(0, 2, 0, 1))
  expect_identical(p$params, list(delta = 0.05, phi = 0.1, kappa = 2))
  set.seed(36)
  out <- call_amac(25, 0.05, 0.1, 2, width = 2)
  expect_identical(c(p$x, p$y), c(out$xpts, out$ypts))
  # 1001 removals among 25 points leave (almost surely) no starting point,
  # so every pair was born at least delta apart
  expect_gte(min(nnd(p)$dist), 0.05)
  capture_output(expect_warning(bad <- pairwise_amac(2, delta = 5, phi = 6),
                                "retry limit"))
  expect_false(bad$success)
  expect_true(is.na(bad$x[1]) && is.na(bad$y[1]))
  expect_length(bad$x, 2)
  expect_identical(pairwise_amac(0, 0.1, 0.2)$x, double(0))
  for (b in list(list(quote(pairwise_amac(-1, 0.1, 0.2)), "n"),
                 list(quote(pairwise_amac(5, NA, 0.2)), "delta"),
                 list(quote(pairwise_amac(5, 0.1, "a")), "phi"),
                 list(quote(pairwise_amac(5, 0.1, 0.2, kappa = NaN)), "kappa"),
                 list(quote(pairwise_amac(5, 0.1, 0.2, win = c(0, 0, 0, 1))), "win"),
                 list(quote(pairwise_amac(5, 0.1, 0.2, win = c(0, 1, 0, -1))), "win"))) {
    expect_error(eval(b[[1]]), sprintf("`%s`", b[[2]]), fixed = TRUE)
  }
})
