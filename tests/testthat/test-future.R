# Future plans: a plan set by the user runs the work of the calls that
# give neither `cores` nor `cluster`, with the results of a serial run,
# bit for bit, on every plan; its workers load rovimal; their failures
# are the engine's errors. Each plan serves all its cases at once: its
# workers take seconds to start.
skip_if_not_installed("future")
skip_if_not_installed("spatstat.explore")
skip_on_os("windows")

set.seed(8)
future_data <- spatstat.geom::as.ppp(dminsd(60, mean = 0.07, sd = 0.01))

# A simulator's nsim runs, a small grid fit, its bootstrap, simulate() of
# it and a two-stage test, and the generator's state after them; `light`
# only the runs and a fit of the hard distance, for a plan whose every
# future is a fresh R session.
plan_results <- function(light = FALSE) {
  set.seed(5)
  sims <- dminlul(50, mean = 0.06, sd = 0.01, lower = 0.04, nsim = 7)
  if (light) {
    fit <- fit_dmin(future_data, "dminsd", sd = 0, nsim = 4, nr = 8)
    return(list(sims = sims, coef = coef(fit), interval = fit$interval,
                runs = fit$runs, seed = .Random.seed))
  }
  fit <- suppressWarnings(fit_dmin(future_data, "dminsd", nsim = 4, nr = 8, bootstrap = 2))
  list(sims = sims, coef = coef(fit), points = fit$points, runs = fit$runs,
       boot = fit$boot$coefs, simulated = simulate(fit, 3),
       p = suppressWarnings(dmin_test(fit, nsim = 9, correction = "two-stage", refits = 2))$p.value,
       seed = .Random.seed)
}
serial <- plan_results()
serial_light <- plan_results(light = TRUE)

# `code` on the plan `strategy`, the plan before it put back after, also
# when the plan cannot be set up.
on_plan <- function(code, strategy, ...) {
  old <- future::plan()
  on.exit(future::plan(old))
  future::plan(strategy, ...)
  code
}

# The futures that `code` creates, counted, and its value.
futures_of <- function(code) {
  made <- new.env()
  made$n <- 0L
  count <- function() made$n <- made$n + 1L
  suppressMessages(trace("future", tracer = bquote(.(count)()),
                         where = asNamespace("future"), print = FALSE))
  on.exit(suppressMessages(untrace("future", where = asNamespace("future"))))
  value <- code
  list(value = value, futures = made$n)
}

test_that("a multisession plan gives the serial results, in a future per worker, and relays progress", {
  old <- options(socketOptions = "no-delay")
  on.exit(options(old))
  on_plan({
    expect_identical(plan_results(), serial)
    set.seed(1)
    plain <- on_plan(dminsd(30, mean = 0.05, nsim = 50), future::sequential)
    set.seed(1)
    got <- futures_of(progress_log(dminsd(30, mean = 0.05, nsim = 50)))
    expect_identical(got$value$value, plain)
    expect_identical(got$futures, 2L)
    s <- progress_summary(got$value$log)
    expect_identical(s[c("steps", "done", "finished")],
                     data.frame(steps = 50L, done = 50, finished = TRUE))
    # cores given in the call win over the plan
    set.seed(1)
    forked <- futures_of(dminsd(30, mean = 0.05, nsim = 50, cores = 2))
    expect_identical(forked, list(value = plain, futures = 0L))
  }, future::multisession, workers = 2)
})

test_that("a local batchtools plan gives the serial results", {
  skip_if_not_installed("future.batchtools")
  old <- options(future.cache.path = tempfile("rovimal-batchtools"))
  on.exit({
    unlink(getOption("future.cache.path"), recursive = TRUE)
    options(old)
  })
  expect_identical(on_plan(plan_results(light = TRUE), future.batchtools::batchtools_local),
                   serial_light)
})

test_that("a plan's workers load rovimal from the caller's library; their failures are the engine's errors", {
  # a node whose library path holds future but not rovimal
  cl <- parallel::makePSOCKcluster(1)
  on.exit(try(parallel::stopCluster(cl), silent = TRUE))
  lib <- normalizePath(dirname(system.file(package = "rovimal")))
  # (sent as an expression: a function of this file would bring rovimal
  # along, its environment's namespace)
  parallel::clusterCall(cl, eval, bquote(invisible(
    .libPaths(setdiff(normalizePath(.libPaths()), .(lib))))))
  skip_if(parallel::clusterCall(cl, requireNamespace, "rovimal", quietly = TRUE)[[1]],
          "rovimal is installed in another library of the node")
  # where rovimal's library also holds future, a node without the one
  # has no plan to run either
  skip_if_not(parallel::clusterCall(cl, requireNamespace, "future", quietly = TRUE)[[1]],
              "no library path here holds future without rovimal")
  set.seed(2)
  fit <- fit_simulated(future_data, function(mean, n, win) {
    if (isTRUE(getOption("rovimal.test_fail"))) stop("the simulator gave up")
    if (isTRUE(getOption("rovimal.test_quit"))) quit(save = "no")
    dminsd(n, mean = mean, win = win)
  }, start = c(mean = 0.07), nsim = 3, nr = 6)
  set.seed(3)
  plain <- simulate(fit, 4)
  on_plan({
    set.seed(3)
    expect_identical(simulate(fit, 4), plain)
    # an error of the runs is raised as it is serially
    parallel::clusterCall(cl, options, rovimal.test_fail = TRUE)
    expect_error(simulate(fit, 4), "the simulator gave up")
    parallel::clusterCall(cl, options, rovimal.test_fail = FALSE, rovimal.test_quit = TRUE)
    expect_error(simulate(fit, 4), class = "rovimal_cluster_error")
  }, future::cluster, workers = cl)
})
