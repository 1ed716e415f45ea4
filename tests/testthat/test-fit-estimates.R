# What a fit may estimate from its data: hard distances no larger than
# the data's smallest, bounds that hold, points whose runs stop weighed
# rather than excluded, the same runs however the simulations are split,
# and the intervals and covariance a fit hands back.
skip_if_not_installed("spatstat.explore")
ns <- asNamespace("rovimal")

nn_min <- function(X) min(spatstat.geom::nndist(X))

set.seed(21)
hard150 <- spatstat.geom::as.ppp(dminsd(150, mean = 0.06, sd = 0, win = c(0, 1.5, 0, 1)))
set.seed(22)
start <- list(x = runif(80), y = runif(80), type = factor(rep(c("a", "b"), c(40, 40))))
two80 <- spatstat.geom::as.ppp(bdmin_bd(start, d1 = c(0.07, 0), d2 = c(0.05, 0),
                                        d12 = c(0.03, 0), nsweeps = 10,
                                        win = c(0, 1, 0, 1)), marks = "type")

test_that("a hard distance is estimated below the data's smallest distance, with the minimum as the interval's end", {
  m <- nn_min(hard150)
  for (model in c("dminsd", "dminl", "dminlul", "dminlulbd")) {
    set.seed(1)
    fit <- fit_dmin(hard150, model, sd = 0, nsim = 4, nr = 12)
    expect_identical(fit$method, "minimum distance")
    expect_output(print(fit), "from its smallest distances")
    expect_true(fit$estimate[["mean"]] <= m)
    expect_gt(fit$estimate[["mean"]], 0.97 * m)
    expect_identical(fit$interval["mean", "upper"], m)
    expect_true(fit$interval["mean", "lower"] < fit$estimate[["mean"]])
  }
  one <- two80$marks == "a"
  minima <- c(d1 = nn_min(two80[one]), d2 = nn_min(two80[!one]),
              d12 = min(spatstat.geom::nncross(two80[one], two80[!one])$dist))
  set.seed(1)
  fit <- fit_dmin(two80, "bdmin_bd", nsweeps = 3, nsim = 4, nr = 12)
  expect_true(all(fit$estimate <= minima))
  expect_identical(fit$interval[, "upper"], minima)
  # The same fit from the same seed, on two cores.
  set.seed(1)
  again <- fit_dmin(two80, "bdmin_bd", nsweeps = 3, nsim = 4, nr = 12,
                    cores = 2)
  expect_identical(again[c("estimate", "interval", "runs")], fit[c("estimate", "interval", "runs")])
})

test_that("a bound that the data break is refused with the figures", {
  m <- nn_min(hard150)
  expect_error(fit_dmin(hard150, "dminlul", lower = 0.07),
               sprintf("`lower` must be below the data's smallest nearest-neighbour distance \\(%s\\)",
                       format(signif(m, 4))))
  expect_error(fit_dmin(two80, "bdmin_bd", lower = 0.06),
               "`lower` must be below")
  # A bound the data keep is taken, and a hard mean stays above it even
  # where the bound lies closer to the data's minimum than the estimate.
  for (lower in c(0.9, 0.999) * m) {
    set.seed(2)
    fit <- fit_dmin(hard150, "dminlul", lower = lower, sd = 0, nsim = 3, nr = 8)
    expect_true(fit$estimate[["mean"]] > lower && fit$estimate[["mean"]] <= m)
    expect_true(fit$interval["mean", "lower"] >= lower)
  }
})

test_that("with sd free, the fit keeps fixed bounds and never puts a hard core above the data's minimum", {
  m <- nn_min(hard150)
  set.seed(3)
  fit <- fit_dmin(hard150, "dminlul", lower = 0.05, upper = 0.061, nsim = 4, nr = 12)
  pts <- fit$points
  expect_true(fit$estimate[["mean"]] >= 0.05 && fit$estimate[["mean"]] <= 0.061)
  expect_true(all(fit$interval["mean", ] >= 0.05 & fit$interval["mean", ] <= 0.061))
  expect_true(all(fit$interval["sd", ] >= 0))
  expect_true(all(!is.finite(pts$contrast[pts$mean > 0.061 | pts$mean < 0.05])))
  set.seed(3)
  fit <- fit_dmin(hard150, "dminsd", nsim = 4, nr = 12)
  pts <- fit$points
  at_zero <- pts$sd == 0 & pts$mean > m
  expect_true(any(at_zero))
  expect_true(all(!is.finite(pts$contrast[at_zero])))
  if (fit$estimate[["sd"]] == 0) expect_true(fit$estimate[["mean"]] <= m)
})

# A model whose runs stop early where `stop_at()` of the run's stream says
# so: each simulation's fate is a function of its stream alone.
scripted_model <- function(stop_at) {
  list(par = "mean", simulate = function(theta) {
    u <- runif(1)
    p <- dminsd(20, mean = 0.05, win = c(0, 1.5, 0, 1))
    if (stop_at(u, theta[["mean"]])) p$success <- FALSE
    p
  })
}

set.seed(23)
streams12 <- simulation_streams(12)

evaluator_of <- function(model, nsim, workers) {
  pts <- ns$fit_points(hard150)
  spec <- ns$summary_spec("L", pts, 0.1, 5)
  streams <- streams12[seq_len(nsim)]
  how <- list(cores = 1L, cluster = NULL, workers = workers)
  ns$new_evaluator(model, spec, streams, how, function(k) NULL)
}

test_that("runs that stop weigh against a point, and a point is given up only when most of its first runs stop", {
  caller <- .Random.seed
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  # mean 1: a quarter of the runs stop; mean 2: all do; mean 0: none.
  model <- scripted_model(function(u, mean) u < c(0, 0.25, 1)[mean + 1])
  ev <- evaluator_of(model, 12, 1L)
  con <- ev$evaluate(matrix(c(0, 1, 2), ncol = 1))
  expect_true(is.finite(con[2]) && con[2] > con[1])
  expect_identical(con[3], Inf)
  # 12 runs at each of the first two points, 3 at the hopeless one.
  expect_identical(ev$seen$runs, 27L)
  expect_true(ns$given_up(3L, 3L) && !ns$given_up(2L, 2L) && !ns$given_up(3L, 5L))
  # The penalty: -2 log of the share that finished, in the noise of one run.
  sims <- matrix(c(1, 2, 3, 2, 4, 6), 2, byrow = TRUE)
  expect_equal(ns$completion_penalty(sims, 4L, 0.5), -2 * log(3 / 4) * 0.5 * (1 + 4))
})

test_that("a point makes the same runs and has the same contrast however its simulations are split", {
  caller <- .Random.seed
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  model <- scripted_model(function(u, mean) u < mean)
  means <- c(0.1, 0.3, 0.6, 0.9)
  out <- lapply(c(1L, 2L, 4L, 7L), function(workers) {
    ev <- evaluator_of(model, 10, workers)
    con <- vapply(means, function(v) ev$evaluate(matrix(v, 1)), numeric(1))
    list(con = con, runs = ev$seen$runs)
  })
  for (o in out[-1]) expect_identical(o, out[[1]])
})

test_that("a monotone model's grid run as one batch on workers is recorded as stage by stage", {
  caller <- .Random.seed
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  # Runs stop when mean + sd is 5 or more, half of them at 4; the data
  # rule out one point.
  model <- list(par = c("mean", "sd"), monotone = TRUE,
                allowed = function(theta) !(theta[["mean"]] == 2 && theta[["sd"]] == 0),
                simulate = function(theta) {
                  u <- runif(1)
                  p <- dminsd(20, mean = 0.05, win = c(0, 1.5, 0, 1))
                  if (u < (sum(theta) - 3) / 2) p$success <- FALSE
                  p
                })
  axes <- list(mean = c(1, 2, 3, 4, 5), sd = c(0, 1, 2, 3))
  pts <- ns$fit_points(hard150)
  spec <- ns$summary_spec("L", pts, 0.1, 5)
  serial <- ns$new_evaluator(model, spec, streams12[1:6], list(cores = 1L, workers = 1L),
                             function(k) NULL)
  index <- as.matrix(expand.grid(lapply(axes, seq_along), KEEP.OUT.ATTRS = FALSE))
  values <- cbind(axes$mean[index[, 1]], axes$sd[index[, 2]])
  stage <- rowSums(index) %/% 2
  skipped <- 0L
  skip <- serial$skip
  serial$skip <- function(p) {
    skipped <<- skipped + nrow(p)
    skip(p)
  }
  for (st in sort(unique(stage))) ns$harder_skipped(serial, values[stage == st, , drop = FALSE])
  pool <- ns$new_pool(2L)
  on.exit(ns$close_pool(pool), add = TRUE)
  shared <- ns$new_evaluator(model, spec, streams12[1:6],
                             list(cores = 2L, workers = 2L, silent = TRUE, pool = pool),
                             function(k) NULL)
  ns$coarse(shared, axes)
  for (part in c("points", "contrast", "by_runs", "means", "runs", "refused")) {
    expect_identical(shared$seen[[part]], serial$seen[[part]], label = part)
  }
  # some points were taken as infeasible from others, unrun
  expect_gt(skipped, 0L)
})

test_that("only dminsd takes points beyond an infeasible one as infeasible", {
  ev <- list(monotone = FALSE, seen = list(points = matrix(c(1, 0), 1),
                                           contrast = Inf, by_runs = TRUE))
  asked <- NULL
  ev$evaluate <- function(p) asked <<- p
  ev$skip <- function(p) if (nrow(p)) stop("skipped")
  ns$harder_skipped(ev, matrix(c(1, 0.3), 1))
  expect_identical(asked, matrix(c(1, 0.3), 1))
  ev$monotone <- TRUE
  expect_error(ns$harder_skipped(ev, matrix(c(1, 0.3), 1)), "skipped")
  # A point ruled out by the data says nothing of the points beyond it.
  ev$seen$by_runs <- FALSE
  asked <- NULL
  ns$harder_skipped(ev, matrix(c(1, 0.3), 1))
  expect_identical(asked, matrix(c(1, 0.3), 1))
})

test_that("confint and vcov return the fit's intervals and covariance", {
  set.seed(4)
  fit <- fit_dmin(hard150, "dminsd", nsim = 4, nr = 12)
  ci <- confint(fit)
  expect_identical(unname(ci), unname(fit$interval))
  expect_identical(dimnames(ci), list(c("mean", "sd"), c("2.5 %", "97.5 %")))
  expect_identical(confint(fit, "sd"), ci["sd", , drop = FALSE])
  expect_identical(confint(fit, 1), ci["mean", , drop = FALSE])
  v <- vcov(fit)
  expect_identical(unname(diag(v)), unname(fit$se^2))
  expect_true(all(is.na(v[row(v) != col(v)])))
  for (bad in list(list(parm = "delta"), list(parm = 3), list(level = 0.9),
                   list(type = "bootstrap"))) {
    expect_error(do.call(confint, c(list(fit), bad)), "must be")
  }
  # With refits: their covariance, and basic intervals that stay at or above 0.
  fit$boot <- list(coefs = cbind(mean = c(0.059, 0.061, 0.06), sd = c(0, 0.002, 0.009)),
                   interval = rbind(c(0.059, 0.061), c(0, 0.009)))
  expect_identical(vcov(fit), stats::cov(fit$boot$coefs))
  basic <- confint(fit, type = "bootstrap")
  q <- stats::quantile(fit$boot$coefs[, "mean"], c(0.975, 0.025), names = FALSE)
  expect_equal(basic["mean", ], 2 * fit$estimate[["mean"]] - q, ignore_attr = TRUE)
  expect_true(basic["sd", 1] >= 0)
})

test_that("a fit says when the data show no inhibition, and its mean's interval then reaches 0", {
  set.seed(5)
  flat <- spatstat.geom::ppp(runif(150), runif(150))
  set.seed(6)
  fit <- fit_dmin(flat, "dminsd", nsim = 6, nr = 12)
  expect_false(fit$inhibition)
  expect_identical(fit$interval["mean", "lower"], 0)
  expect_output(print(fit), "the data show no inhibition")
  set.seed(6)
  fit <- fit_dmin(hard150, "dminsd", nsim = 6, nr = 12)
  expect_true(fit$inhibition)
  expect_gt(fit$interval["mean", "lower"], 0)
})
