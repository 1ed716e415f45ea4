# Progress through progressr: each long piece of work counts its steps to
# the end wherever its jobs run, work inside it counts as its part, the
# results are those of a run without progress, and nothing is printed
# without a handler.
skip_if_not_installed("progressr")
skip_if_not_installed("spatstat.explore")
skip_on_os("windows")

set.seed(12)
progress_data <- spatstat.geom::as.ppp(dminsd(80, mean = 0.06, sd = 0.01))

test_that("nsim runs count each simulation once, serially, on cores and on a cluster", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
  set.seed(3)
  plain <- dminsd(40, mean = 0.06, nsim = 9)
  for (way in list(list(), list(cores = 2), list(cluster = cl))) {
    set.seed(3)
    got <- progress_log(do.call(dminsd, c(list(40, mean = 0.06, nsim = 9), way)))
    expect_identical(got$value, plain)
    s <- progress_summary(got$log)
    expect_identical(s[c("steps", "done", "finished")],
                     data.frame(steps = 9L, done = 9, finished = TRUE))
  }
})

test_that("runs here and on forked workers tell their progress while they work", {
  slow <- new.env()
  slow$on <- FALSE
  set.seed(2)
  fit <- fit_simulated(progress_data, function(mean, n, win) {
    if (slow$on) Sys.sleep(0.4)
    dminsd(n, mean = mean, win = win)
  }, start = c(mean = 0.06), nsim = 3, nr = 6)
  slow$on <- TRUE
  # 0.4 s a run: every run here is its own piece; each of two workers
  # takes 1.6 s, past the caller's first look at their counts after 1 s
  for (cores in 1:2) {
    got <- progress_log(simulate(fit, 4 * cores, cores = cores))
    s <- progress_summary(got$log)
    expect_identical(s$done, 4 * cores)
    expect_gt(s$updates, 1)
  }
})

test_that("a fit, its bootstrap, simulate(fit) and dmin_test count their work, the test's refits inside it", {
  run <- function() {
    set.seed(6)
    fit <- suppressWarnings(fit_dmin(progress_data, "dminsd", nsim = 4, nr = 8, bootstrap = 2))
    list(coef = coef(fit), boot = fit$boot$coefs, sims = simulate(fit, 3),
         p = suppressWarnings(dmin_test(fit, nsim = 9, correction = "two-stage", refits = 2))$p.value,
         seed = .Random.seed)
  }
  plain <- run()
  got <- progress_log(run())
  expect_identical(got$value, plain)
  s <- progress_summary(got$log)
  expect_identical(s$message, c("dminsd: fit", "bootstrap refits",
                                "simulations at the estimate", "dmin_test"))
  expect_identical(s$steps, c(100L, 2L, 3L, 11L))
  expect_identical(s$done[-1], c(2, 3, 11))
  expect_true(s$done[1] >= 1 && s$done[1] <= 99)
  expect_true(all(s$finished))
})

test_that("nothing is printed without a handler", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  expect_silent(dminsd(40, mean = 0.06, nsim = 5))
  expect_silent(dminsd(40, mean = 0.06, nsim = 5, cores = 2))
  expect_silent(fit_dmin(progress_data, "dminsd", nsim = 4, nr = 8, bootstrap = 2))
})
