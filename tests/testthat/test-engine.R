# The run engine behind every simulation: the same results however the
# runs are dispatched, nothing from the library on standard output during
# fits, workers capped, lost, stopped and interrupted workers handled,
# and the console capture undone on every way out.
skip_if_not_installed("spatstat.explore")
skip_on_os("windows")

set.seed(21)
engine_data <- spatstat.geom::as.ppp(dminsd(80, mean = 0.06, sd = 0.01))
small_fit <- function(...) {
  fit_dmin(engine_data, "dminsd", nsim = 4, nr = 8, ...)
}
# fit_simulated's simulator, calling `hook` first in every run.
hooked_fit <- function(hook, ...) {
  fit_simulated(engine_data, function(mean, n, win) {
    hook()
    dminsd(n, mean = mean, win = win)
  }, start = c(mean = 0.06), nsim = 4, nr = 8, ...)
}
# The classes of the warnings `code` gives, which are muffled.
warning_classes <- function(code) {
  classes <- character()
  value <- withCallingHandlers(code, warning = function(w) {
    classes <<- c(classes, class(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, classes = unique(classes))
}

test_that("fits, their bootstrap and simulate(fit) are the same serially, on cores and on a cluster", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
  run <- function(...) {
    set.seed(4)
    fit <- suppressWarnings(small_fit(bootstrap = 2, ...))
    list(coef = coef(fit), sims = fit$sims, boot = fit$boot$coefs,
         simulated = simulate(fit, 5, ...), seed = .Random.seed)
  }
  serial <- run()
  expect_identical(run(cores = 2), serial)
  expect_identical(run(cluster = cl), serial)
})

test_that("no library line reaches standard output during fits, their bootstrap, simulate(fit) or dmin_test", {
  # the grid of this fit reaches points where the runs hit the reject cap
  code <- paste(
    "suppressMessages(library(rovimal))",
    "set.seed(1)",
    "X <- dminsd(200, mean = 0.05, sd = 0.005)",
    "for (cores in c(1, 2)) {",
    "  fit <- suppressWarnings(fit_dmin(X, 'dminsd', nsim = 4, nr = 8,",
    "    bootstrap = 2, cores = cores))",
    "  fit$estimate[['mean']] <- 1.3 * fit$estimate[['mean']]",
    "  s <- suppressWarnings(try(simulate(fit, 4, cores = cores), silent = TRUE))",
    "  t <- suppressWarnings(try(dmin_test(fit, nsim = 4, correction = 'two-stage', cores = cores), silent = TRUE))",
    "}",
    "cat('finished\\n')", sep = "\n")
  out <- child_stdout(code)
  expect_identical(out, "finished")
})

test_that("workers are capped at the cores the machine has", {
  # The forks of each call of the engine, counted apart: a test forks
  # once for its simulations and again for their summaries.
  forks <- new.env()
  forks$n <- integer()
  round <- function() forks$n <- c(forks$n, 0L)
  count <- function() forks$n[length(forks$n)] <- forks$n[length(forks$n)] + 1L
  trace("mcparallel", tracer = bquote(.(count)()),
        where = asNamespace("parallel"), print = FALSE)
  on.exit(untrace("mcparallel", where = asNamespace("parallel")))
  trace("run_jobs", tracer = bquote(.(round)()), where = asNamespace("rovimal"),
        print = FALSE)
  on.exit(untrace("run_jobs", where = asNamespace("rovimal")), add = TRUE)
  available <- parallel::detectCores()
  nsim <- available + 3L
  fit <- small_fit()
  calls <- list(
    simulator = function() dminsd(20, mean = 0.05, nsim = nsim, cores = 500),
    simulate = function() simulate(fit, nsim, cores = 500),
    dmin_test = function() dmin_test(fit, nsim = nsim, correction = "two-stage", refits = 2, cores = 500))
  for (name in names(calls)) {
    forks$n <- integer()
    suppressWarnings(calls[[name]]())
    expect_identical(max(forks$n), available, label = name)
  }
})

test_that("a fit's forked workers that die or stop are run again from their streams", {
  parent <- Sys.getpid()
  set.seed(2)
  serial <- hooked_fit(function() NULL, cores = 2)
  options(rovimal.node_timeout = 1)
  on.exit(options(rovimal.node_timeout = NULL))
  signals <- c(killed = tools::SIGKILL, stopped = tools::SIGSTOP)
  for (name in names(signals)) {
    sig <- signals[[name]]
    set.seed(2)
    got <- warning_classes(hooked_fit(function() {
      if (Sys.getpid() != parent) tools::pskill(Sys.getpid(), sig)
    }, cores = 2))
    expect_true("rovimal_worker_lost" %in% got$classes, label = name)
    expect_identical(coef(got$value), coef(serial), label = name)
    expect_identical(got$value$points, serial$points, label = name)
  }
})

test_that("a cluster node killed or stopped during a fit is a rovimal_cluster_error", {
  options(rovimal.node_timeout = 2)
  on.exit(options(rovimal.node_timeout = NULL))
  parent <- Sys.getpid()
  cases <- list(
    list(signal = tools::SIGKILL, error = "`cluster` broke off the run"),
    list(signal = tools::SIGSTOP, error = "nodes 1, 2 gave no answer within 2 s"))
  for (case in cases) {
    cl <- parallel::makePSOCKcluster(2)
    parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
    nodes <- unlist(parallel::clusterCall(cl, Sys.getpid))
    sig <- case$signal
    began <- proc.time()[["elapsed"]]
    expect_error(hooked_fit(function() {
      if (Sys.getpid() != parent) tools::pskill(nodes, sig)
    }, cluster = cl), case$error, fixed = TRUE, class = "rovimal_cluster_error")
    expect_lt(proc.time()[["elapsed"]] - began, 30)
    tools::pskill(nodes, tools::SIGKILL)
    close_nodes(cl)
  }
})

# Whether a process runs (or is stopped): gone or a zombie, it does not.
running <- function(pid) {
  stat <- suppressWarnings(tryCatch(readLines(sprintf("/proc/%d/stat", pid)),
                                    error = function(e) character()))
  length(stat) > 0 && !grepl("^[0-9]+ \\(.*\\) [ZX]", stat[1])
}

test_that("an interrupted fit leaves no forked worker running", {
  skip_if_not(dir.exists("/proc"))
  dir <- tempfile("pids")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  slow <- function() {
    file.create(file.path(dir, Sys.getpid()))
    Sys.sleep(60)
  }
  began <- proc.time()[["elapsed"]]
  expect_error({
    setTimeLimit(elapsed = 2, transient = TRUE)
    hooked_fit(slow, cores = 2)
  }, "time limit")
  setTimeLimit(elapsed = Inf)
  expect_lt(proc.time()[["elapsed"]] - began, 10)
  pids <- as.integer(list.files(dir))
  expect_length(pids, 2)
  # a killed process takes a moment to end
  for (wait in 1:20) {
    if (!any(vapply(pids, running, logical(1)))) break
    Sys.sleep(0.1)
  }
  expect_false(any(vapply(pids, running, logical(1))))
})

test_that("simulate(fit) and dmin_test where every run stops leave the generator untouched", {
  fit <- small_fit()
  fit$estimate[["mean"]] <- 0.5
  calls <- list(simulate = function() simulate(fit, 3),
                dmin_test = function() dmin_test(fit, nsim = 3))
  for (name in names(calls)) {
    set.seed(3)
    before <- .Random.seed
    expect_error(calls[[name]](), "stopped early", label = name)
    expect_identical(.Random.seed, before, label = name)
  }
})

test_that("an interrupt just after the console capture opens leaves the console working", {
  sinks <- sink.number()
  on.exit(while (sink.number() > sinks) sink())
  raised <- FALSE
  # an interrupt as the capture's sink() returns, once
  interrupt_once <- function() {
    if (sink.number() > sinks && !raised) {
      raised <<- TRUE
      signalCondition(structure(class = c("interrupt", "condition"),
                                list(message = "", call = NULL)))
    }
  }
  trace("sink", exit = bquote(.(interrupt_once)()), print = FALSE,
        where = baseenv())
  on.exit(untrace("sink", where = baseenv()), add = TRUE)
  caught <- tryCatch(dminsd(20, mean = 0.05), interrupt = function(i) "interrupted")
  expect_identical(caught, "interrupted")
  expect_identical(sink.number(), sinks)
  expect_identical(capture.output(print(1)), "[1] 1")
})
