# The standard methods of a fit: simulate() with stats::simulate's seed,
# envelope(), confint() and vcov(), print() and plot().
skip_if_not_installed("spatstat.explore")
suppressPackageStartupMessages(library(spatstat.explore))

set.seed(31)
metres <- dminsd(60, mean = 0.07, sd = 0.01,
                 win = spatstat.geom::owin(c(0, 1.2), c(0, 1), unitname = c("metre", "metres")))
set.seed(32)
fit <- fit_dmin(metres, "dminsd", nsim = 4, nr = 12)

# Runs `code` with R's generator removed, and puts the caller's back.
without_seed <- function(code) {
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  rm(".Random.seed", envir = globalenv())
  code
}

test_that("simulate() takes stats::simulate's seed and leaves the caller's generator as it was", {
  set.seed(1)
  before <- .Random.seed
  a <- simulate(fit, 3, seed = 99)
  expect_identical(.Random.seed, before)
  expect_identical(attr(a, "seed"), structure(99L, kind = as.list(RNGkind())))
  # The same patterns as from set.seed(99) in the caller's generator,
  # where the attribute is the state they started from.
  set.seed(99)
  start <- .Random.seed
  b <- simulate(fit, 3)
  expect_identical(attr(b, "seed"), start)
  attr(b, "seed") <- attr(a, "seed")
  expect_identical(a, b)
  expect_false(identical(.Random.seed, start))
  # A generator not yet seeded is left unseeded by a seed, and seeded as
  # its first draw would seed it without one.
  without_seed({
    expect_identical(simulate(fit, 3, seed = 99), a)
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    none <- simulate(fit, 1)
    expect_length(attr(none, "seed"), length(before))
  })
})

test_that("simulate() refuses a bad seed and puts the generator back when its runs fail", {
  set.seed(2)
  before <- .Random.seed
  for (bad in list("1", c(1, 2), 1.5, NA_real_, Inf, 2^31, list(1))) {
    expect_error(simulate(fit, 2, seed = bad), "`seed` must be NULL or a single whole number",
                 info = deparse(bad))
  }
  expect_identical(.Random.seed, before)
  broken <- fit
  broken$model$simulate <- function(theta) {
    stats::runif(1)
    stop("no pattern here")
  }
  expect_error(simulate(broken, 2, seed = 7), "no pattern here")
  expect_identical(.Random.seed, before)
  expect_error(simulate(broken, 2), "no pattern here")
  expect_identical(.Random.seed, before)
  without_seed({
    expect_error(simulate(broken, 2), "no pattern here")
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  })
})

test_that("envelope() of a fit is spatstat's envelope of the fit's simulations in the data's window", {
  set.seed(3)
  env <- envelope(fit, Lest, nsim = 19)
  after <- .Random.seed
  set.seed(3)
  sims <- simulate(fit, 19)
  # spatstat's envelope of those same patterns, and not one draw more.
  expect_identical(.Random.seed, after)
  X <- spatstat.geom::as.ppp(metres)
  ref <- envelope(X, Lest, nsim = 19, simulate = sims, verbose = FALSE)
  expect_equal(as.data.frame(env), as.data.frame(ref), ignore_attr = TRUE)
  expect_identical(spatstat.geom::unitname(env), spatstat.geom::unitname(X))
  expect_identical(attr(env, "einfo")$Yname, "metres")
  # A seed leaves the caller's generator as it was; spatstat's own
  # arguments pass through.
  before <- .Random.seed
  env2 <- envelope(fit, Lest, nsim = 19, seed = 3, nrank = 2, global = TRUE)
  expect_identical(.Random.seed, before)
  expect_identical(attr(env2, "einfo")$nrank, 2)
  expect_true(attr(env2, "einfo")$global)
  expect_error(envelope(fit, Lest, nsim = 19, simulate = sims), "`simulate` must be left out")
  expect_identical(.Random.seed, before)
})

test_that("confint() and vcov() follow the bootstrap when the fit has refits", {
  set.seed(4)
  boot <- fit_dmin(metres, "dminsd", sd = 0.01, nsim = 4, nr = 12, bootstrap = 4)
  coefs <- boot$boot$coefs
  expect_identical(vcov(boot), stats::cov(coefs))
  expect_identical(confint(boot), confint(boot, type = "bootstrap"))
  expect_false(identical(confint(boot), confint(boot, type = "fit")))
  # The basic interval at any level: the refits' quantiles reflected
  # through the estimate.
  for (level in c(0.5, 0.95)) {
    q <- stats::quantile(coefs[, "mean"], (1 + c(1, -1) * level) / 2, names = FALSE)
    expect_equal(unname(confint(boot, level = level)["mean", ]),
                 pmax(2 * boot$estimate[["mean"]] - q, 0))
  }
  expect_identical(colnames(confint(boot, level = 0.5)), c("25 %", "75 %"))
  expect_error(confint(boot, level = 0.9, type = "fit"), "`level` must be 0.95 for the fit's own")
  expect_error(confint(boot, level = 1), "`level` must be")
  # With fewer than two refits that worked, vcov() falls back on the fit's
  # own standard errors.
  boot$boot$coefs[-1, ] <- NA
  expect_identical(unname(diag(vcov(boot))), unname(boot$se^2))
})
