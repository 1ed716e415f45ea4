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

test_that("print() names the types, the simulator and every fixed argument, each row to the same places", {
  set.seed(5)
  cells <- spatstat.data::hamster[sample(303, 60)]
  set.seed(6)
  two <- fit_dmin(cells, "bdmin_bd", sd = c(0.01, 0.01, 0), nsim = 3, nr = 8)
  out <- capture.output(print(two))
  expect_match(out, "^d1 \\(dividing\\) ", all = FALSE)
  expect_match(out, "^d12 \\(dividing-pyknotic\\) ", all = FALSE)
  expect_match(out, "fixed: nsweeps = 10; sd = 0.01, 0.01, 0.00 \\(of d1, d2, d12\\)", all = FALSE)
  # the distances with a positive sd, and only those, are flagged as rough
  rough <- grep("Nelder-Mead", rovimal:::fit_notes(two), value = TRUE)
  expect_length(rough, 1L)
  expect_match(rough, "^d1 and d2 have a positive sd and were fitted by a Nelder-Mead search")
  expect_match(paste(out, collapse = " "), "covered the truth in 82-92 % of patterns")
  expect_identical(names(coef(two)), c("d1", "d2", "d12"))
  set.seed(7)
  sim <- fit_simulated(metres, pairwise_amac, start = c(delta = 0.07), phi = 0.1, nsim = 3,
                       nr = 8)
  out <- capture.output(print(sim))
  expect_match(out[1], "^The simulator pairwise_amac fitted to 60 points")
  expect_match(out, "fixed: phi = 0.1$", all = FALSE)
  rows <- rovimal:::format_rows(rbind(a = c(0.1491, 0.03727, 0.4845), b = c(12.5, -Inf, Inf),
                                      c = c(0, 0, 0), d = c(-2e-5, 1e-6, 3e-5)))
  expect_identical(unclass(rows), rbind(a = c("0.1491", "0.0373", "0.4845"),
                                        b = c("12.50", "-Inf", "Inf"),
                                        c = c("0.000", "0.000", "0.000"),
                                        d = c("-0.00002000", "0.00000100", "0.00003000")))
})

test_that("print() says where an interval was cut at its parameter's bound", {
  cut <- fit
  cut$interval["sd", "lower"] <- 0
  cut$estimate[["sd"]] <- max(cut$estimate[["sd"]], 0.001)
  expect_match(capture.output(print(cut)), "cut sd below at 0", all = FALSE)
  cut$interval["sd", "lower"] <- 1e-4
  expect_false(any(grepl("cut", capture.output(print(cut)))))
})

test_that("plot() draws its band from fresh simulations at the estimate, in the data's units", {
  expect_identical(rovimal:::r_label(fit), "r (metres)")
  set.seed(8)
  before <- .Random.seed
  how <- c(rovimal:::check_simulations(FALSE, 6, 1, NULL), list(silent = TRUE))
  fresh <- rovimal:::with_seed(9L, rovimal:::fresh_summaries(fit, how))
  expect_identical(.Random.seed, before)
  sims <- simulate(fit, 6, seed = 9)
  own <- vapply(sims, function(p) fit$spec$values(list(rovimal:::fit_points(p))), numeric(12))
  expect_equal(unclass(fresh), own, ignore_attr = TRUE)
  # not the fit's own simulations, which the estimate was chosen to match
  k <- seq_len(ncol(fit$sims))
  expect_false(isTRUE(all.equal(unclass(fresh)[, k], fit$sims, check.attributes = FALSE)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit, nsim = 6, seed = 9))
  expect_identical(.Random.seed, before)
  told <- progress_summary(progress_log(plot(fit, nsim = 6, seed = 9))$log)
  expect_identical(told$message, "simulations for the plot")
  expect_identical(told$done, 6)
  expect_error(plot(fit, nsim = 0), "`nsim` must be")
})

test_that("a profile is the least contrast at each value, in bins where the values are many", {
  prof <- rovimal:::contrast_profile(c(2, 1, 2, 1, 3, 4), c(4, 5, Inf, 3, 1, Inf))
  expect_identical(prof, list(x = c(1, 2, 3), y = c(3, 4, 1)))
  set.seed(10)
  v <- runif(200)
  con <- (v - 0.4)^2 + runif(200, 0, 0.01)
  prof <- rovimal:::contrast_profile(v, con, bins = 10L)
  expect_length(prof$x, 10L)
  expect_false(is.unsorted(prof$x))
  bin <- findInterval(v, seq(min(v), max(v), length.out = 11), rightmost.closed = TRUE)
  expect_identical(prof$y, as.vector(tapply(con, bin, min)))
})

test_that("a fit to a list plots each pattern's summaries, rmax is kept by its smallest window, and envelope() refuses it", {
  set.seed(11)
  A <- spatstat.geom::as.ppp(dminsd(40, 0.08, 0.01))
  B <- spatstat.geom::as.ppp(dminsd(30, 0.08, 0.01, win = c(2, 2.8, 0, 0.6)))
  set.seed(12)
  both <- fit_dmin(list(A, B), "dminsd", sd = 0, nsim = 3, nr = 8, pool = "points")
  expect_identical(names(rovimal:::summary_parts(both$spec)), c("L of X[[1]]", "L of X[[2]]"))
  expect_identical(rovimal:::summary_parts(fit$spec), list(L = 1:12))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(both, nsim = 3, seed = 1))
  expect_error(envelope(both, Lest, nsim = 5), "`Y` must be a fit to one pattern")
  expect_error(fit_dmin(list(A, B), "dminsd", sd = 0, rmax = 0.35, nsim = 3, nr = 8),
               "`rmax` must be at most 0.3, half the shortest side of the data's window `X\\[\\[2\\]\\]` \\(0.8 x 0.6\\)")
})
