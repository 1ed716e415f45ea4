# Many simulations at once: the one-simulation path, the stream of each
# simulation, the caller's generator afterwards, workers, and the list.

# One small, quick call of every simulator that takes nsim.
sim_cases <- list(
  dminsd = list(n = 30, mean = 0.1, sd = 0.01),
  dminl = list(n = 30, mean = 0.1, sd = 0.02),
  dminlul = list(n = 30, mean = 0.1, sd = 0.02, lower = 0.05, upper = 0.15,
                 win = c(-1, 1, 0, 1)),
  dminlul3d = list(n = 30, mean = 0.15, sd = 0.02, lower = 0.05),
  dminlulfix2 = list(n = 30, mean = 0.08, sd = 0.01, xfix = 0.5, yfix = 0.5,
                     dfix = 0.2),
  dminacc = list(n = 30, acc = c(0, 0, 0.5, 1, 1), dmax = 3, win = c(0, 30, 0, 30)),
  dminlulbd = list(n = 20, mean = 0.1, sd = 0.01, lower = 0.05),
  dminacc_bd = list(n = 20, acc = c(0, 0, 0.5, 1, 1), dmax = 3, win = c(0, 20, 0, 20)),
  bdmin_bd = list(start = list(x = c(0.2, 0.4, 0.6, 0.8), y = c(0.2, 0.8, 0.2, 0.8),
                               type = c(1, 1, 2, 2)),
                  d1 = c(0.1, 0.01), d2 = c(0.1, 0.01), d12 = c(0.05, 0), nsweeps = 2,
                  win = c(0, 1, 0, 1)),
  pairwise_amac = list(n = 10, delta = 0.05, phi = 0.1),
  pipp_lookup = list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9)),
                     hvals = c(0, 1), hdists = c(0.05, 0.1), nsweeps = 2,
                     win = c(0, 1, 0, 1)),
  pipp2_lookup = list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9),
                                   type = c(1, 2, 1)),
                      h1 = data.frame(dist = 0.05, value = 1),
                      h2 = data.frame(dist = 0.05, value = 1),
                      h12 = data.frame(dist = c(0.05, 0.1), value = c(0, 1)),
                      nsweeps = 2, win = c(0, 1, 0, 1)))

call_sim <- function(sim, ...) {
  do.call(getExportedValue("rovimal", sim),
          utils::modifyList(sim_cases[[sim]], list(...)))
}

default_kinds <- c("Mersenne-Twister", "Inversion", "Rejection")

# The streams as the help page derives them, written out by hand, and the
# caller's state after its one uniform.
hand_streams <- function(seed, nsim) {
  on.exit(RNGkind(default_kinds[1], default_kinds[2], default_kinds[3]))
  set.seed(seed)
  u <- runif(1)
  after <- .Random.seed
  set.seed(floor(u * 2147483647), kind = "L'Ecuyer-CMRG",
           normal.kind = "Inversion", sample.kind = "Rejection")
  s <- list(.Random.seed)
  for (i in seq_len(nsim - 1)) s[[i + 1]] <- parallel::nextRNGStream(s[[i]])
  list(streams = s, after = after)
}

from_stream <- function(stream, name) {
  on.exit(RNGkind(default_kinds[1], default_kinds[2], default_kinds[3]))
  assign(".Random.seed", stream, envir = globalenv())
  call_sim(name)
}

test_that("nsim = 1 is the single library call from the caller's generator", {
  for (name in names(sim_cases)) {
    set.seed(21)
    plain <- call_sim(name)
    plain_state <- .Random.seed
    set.seed(21)
    one <- call_sim(name, nsim = 1, cores = 2)
    expect_identical(one, plain, label = name)
    expect_identical(.Random.seed, plain_state, label = name)
    expect_s3_class(one, "rovimal_pattern")
  }
  # and that call leaves the state the native routine alone leaves
  set.seed(21)
  capture_output(.C("dminsd", 1, 1, 30L, 0.1, 0.01, xpts = double(30),
                    ypts = double(30), dmins = double(30), nrejects = integer(30),
                    PACKAGE = "rovimal"))
  expect_identical(.Random.seed, {
    set.seed(21); invisible(call_sim("dminsd")); .Random.seed
  })
})

test_that("simulation i is the single call from stream i; the caller advances by one uniform", {
  for (name in names(sim_cases)) {
    hand <- hand_streams(8, 3)
    set.seed(8)
    sims <- call_sim(name, nsim = 3)
    expect_identical(.Random.seed, hand$after, label = name)
    expect_identical(RNGkind(), default_kinds, label = name)
    expect_s3_class(sims, "rovimal_patterns")
    expect_length(sims, 3)
    for (i in 1:3) {
      expect_identical(sims[[i]], from_stream(hand$streams[[i]], name),
                       label = sprintf("%s, simulation %d", name, i))
    }
    expect_false(identical(sims[[1]], sims[[2]]))
  }
  set.seed(8)
  expect_identical(simulation_streams(3), hand_streams(8, 3)$streams)
})

test_that("the caller's own kinds come back, and two calls in a row differ", {
  on.exit(RNGkind(default_kinds[1], default_kinds[2], default_kinds[3]))
  RNGkind("Wichmann-Hill", "Box-Muller")
  set.seed(3)
  expected <- {
    runif(1)
    .Random.seed
  }
  set.seed(3)
  first <- call_sim("dminlul", nsim = 2)
  expect_identical(RNGkind(), c("Wichmann-Hill", "Box-Muller", "Rejection"))
  expect_identical(.Random.seed, expected)
  second <- call_sim("dminlul", nsim = 2)
  expect_false(identical(first[[1]], second[[1]]))
})

test_that("1 worker, 2 forked cores and a 2-node PSOCK cluster give the same list", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  # The nodes find the package where this session found it.
  parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
  for (name in c("dminlul", "dminlul3d", "dminacc")) {
    set.seed(99)
    serial <- call_sim(name, nsim = 5)
    after <- .Random.seed
    set.seed(99)
    on_cluster <- call_sim(name, nsim = 5, cluster = cl)
    expect_identical(on_cluster, serial, label = name)
    expect_identical(.Random.seed, after)
    if (.Platform$OS.type != "windows") {
      set.seed(99)
      forked <- call_sim(name, nsim = 5, cores = 2)
      expect_identical(forked, serial, label = name)
      expect_identical(.Random.seed, after)
    }
  }
})

test_that("a node that lacks rovimal in its path loads it from the caller's library", {
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterEvalQ(cl, invisible(.libPaths(character(0))))
  lib <- dirname(system.file(package = "rovimal"))
  expect_false(normalizePath(lib) %in% parallel::clusterEvalQ(cl, .libPaths())[[1]])
  set.seed(5)
  serial <- call_sim("dminsd", nsim = 2)
  set.seed(5)
  expect_identical(call_sim("dminsd", nsim = 2, cluster = cl), serial)
})

test_that("bad arguments are refused before anything is drawn", {
  cases <- list(
    list(args = list(nsim = 0), error = "`nsim` must be a single whole number"),
    list(args = list(nsim = 2.5), error = "`nsim`"),
    list(args = list(nsim = NA), error = "`nsim`"),
    list(args = list(nsim = 2, cores = 0), error = "`cores` must be"),
    list(args = list(nsim = 2, cluster = "localhost"), error = "`cluster` must be"),
    list(args = list(nsim = 2, cores = 2, cluster = structure(list(), class = "cluster")),
         error = "not both"),
    list(args = list(nsim = 3, n = -1), error = "`n`"),
    list(args = list(nsim = 3, lower = 0.2), error = "`upper`"))
  for (case in cases) {
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(call_sim, c("dminlul", case$args)), case$error, fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
})

test_that("runs that stop early stay in the list, with one warning for all", {
  set.seed(2)
  warned <- list()
  withCallingHandlers(sims <- call_sim("dminsd", nsim = 3, mean = 5),
                      warning = function(w) {
                        warned[[length(warned) + 1]] <<- w
                        invokeRestart("muffleWarning")
                      })
  expect_length(warned, 2)
  expect_s3_class(warned[[1]], "rovimal_infeasible")
  expect_s3_class(warned[[2]], "rovimal_runs_stopped_early")
  expect_identical(conditionMessage(warned[[2]]), paste(
    "dminsd: 3 of 3 simulations (1, 2, 3) stopped early, 3 at the reject cap;",
    "see their `message`, and as_solist() for leaving them out"))
  expect_false(any(vapply(sims, `[[`, logical(1), "success")))
  expect_match(sims[[2]]$message, "reject cap")
  expect_output(print(sims), "3 of 3 stopped early (100.0%)", fixed = TRUE)
})

test_that("a list of patterns prints, summarises, plots and subsets", {
  set.seed(4)
  sims <- call_sim("dminlulfix2", nsim = 5)
  expect_output(print(sims), "5 rovimal patterns from dminlulfix2 in [0, 1] x [0, 1]",
                fixed = TRUE)
  s <- summary(sims)
  expect_identical(s$table$n, rep(30L, 5))
  expect_identical(s$table$mean_nnd[3], mean(nnd(sims[[3]]$x, sims[[3]]$y)$dist))
  expect_output(print(s), "5 completed, 0 of 5 stopped early (0.0%)", fixed = TRUE)
  sub <- sims[c(2, 4)]
  expect_s3_class(sub, "rovimal_patterns")
  expect_identical(unclass(sub), unclass(sims)[c(2, 4)])
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(sims, n = 3), sims)
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_true(all(is.na(summary(call_sim("dminlul3d", nsim = 2))$table$mean_nnd)))
})

test_that("the first stream is set.seed's, computed without resetting the caller", {
  on.exit(RNGkind(default_kinds[1], default_kinds[2], default_kinds[3]))
  # 2071 and 26238 scramble to a value the second modulus turns away
  for (seed in c(0, 1, 2071, 26238, 2147483646)) {
    set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
             sample.kind = "Rejection")
    expect_identical(rovimal:::lecuyer_seed(seed), .Random.seed, label = seed)
  }
  # a normal that Box-Muller holds for its next draw survives the call
  RNGkind("Mersenne-Twister", "Box-Muller")
  next_normal <- function(code) {
    set.seed(3)
    rnorm(1)
    force(code)
    rnorm(1)
  }
  expected <- next_normal(runif(1))
  expect_identical(next_normal(simulation_streams(3)), expected)
  expect_identical(next_normal(call_sim("dminsd", nsim = 2)), expected)
})

test_that("refusals of nsim and of the cluster come before the draw", {
  stopped <- parallel::makePSOCKcluster(1)
  parallel::stopCluster(stopped)
  # made next, it takes the number of the stopped cluster's connection
  unloadable <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(unloadable))
  parallel::clusterEvalQ(unloadable, {
    .libPaths(character(0))
    # load_on_node looks names up from the global environment
    assign("requireNamespace", function(...) FALSE, globalenv())
  })
  stale <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(stale), add = TRUE)
  parallel::clusterCall(stale, eval, call(".libPaths", .libPaths()))
  # an answer the cluster holds, as an interrupted call leaves it
  parallel:::sendCall(stale[[2]], function() "an earlier answer", list())
  dead <- parallel::makePSOCKcluster(1)
  on.exit(close_nodes(dead), add = TRUE)
  tools::pskill(parallel::clusterCall(dead, Sys.getpid)[[1]], tools::SIGKILL)
  cases <- list(
    list(args = list(nsim = 2147483647), class = "error", error = "`nsim` must be"),
    list(args = list(nsim = 2, cluster = stopped), class = "rovimal_cluster_error",
         error = "`cluster` cannot be used"),
    list(args = list(nsim = 2, cluster = unloadable), class = "rovimal_cluster_error",
         error = "`cluster`: rovimal could not be loaded on node 1"),
    list(args = list(nsim = 2, cluster = stale), class = "rovimal_cluster_error",
         error = "`cluster` is out of step: node 2 answered"),
    list(args = list(nsim = 2, cluster = dead), class = "rovimal_cluster_error",
         error = "`cluster` cannot be used: error reading from connection"))
  for (case in cases) {
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(call_sim, c("dminlul", case$args)), case$error,
                 fixed = TRUE, class = case$class)
    expect_identical(.Random.seed, before)
  }
  set.seed(1)
  before <- .Random.seed
  expect_error(simulation_streams(2147483647), "`nsim` must be", fixed = TRUE)
  expect_identical(.Random.seed, before)
})

# A run that kills the process it runs in when it starts from stream 3.
killing_run <- function(spare = -1) {
  target <- {
    set.seed(1)
    simulation_streams(5)[[3]]
  }
  function() {
    if (identical(.Random.seed, target) && Sys.getpid() != spare) {
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    dminsd(20, mean = 0.05)
  }
}

test_that("simulations of a dead forked worker are run again from their streams", {
  skip_on_os("windows")
  run <- killing_run(spare = Sys.getpid())
  set.seed(1)
  capture_output(serial <- rovimal:::simulations(run, 5, 1, NULL))
  set.seed(1)
  expect_warning(capture_output(forked <- rovimal:::simulations(run, 5, 2, NULL)),
                 "forked worker 1 ended without returning simulations 1, 3, 5",
                 fixed = TRUE, class = "rovimal_worker_lost")
  expect_identical(forked, serial)
})

test_that("a node lost during the run stops the call, naming what each node held", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(close_nodes(cl))
  parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
  set.seed(1)
  expect_error(rovimal:::simulations(killing_run(), 5, 1, cl),
               "node 1 held simulations 1 to 2; node 2 held simulations 3 to 5",
               fixed = TRUE, class = "rovimal_cluster_error")
})

test_that("cluster answers that are not patterns stop the call, naming the node", {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, eval, call(".libPaths", .libPaths()))
  expect_error(rovimal:::simulations(function() 42, 4, 1, cl),
               "`cluster`: node 1 did not return simulations 1 to 2 as asked",
               fixed = TRUE, class = "rovimal_cluster_error")
  expect_error(rovimal:::simulations(function() stop("no room"), 4, 1, cl),
               "simulations 1 to 2 failed on node 1: no room", fixed = TRUE)
  # the cluster is still in step
  set.seed(5)
  serial <- call_sim("dminsd", nsim = 3)
  set.seed(5)
  expect_identical(call_sim("dminsd", nsim = 3, cluster = cl), serial)
})
