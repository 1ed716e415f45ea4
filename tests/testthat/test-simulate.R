# Many simulations at once: the one-simulation path, the stream of each
# simulation, the caller's generator afterwards, workers, and the list.

# One small, quick call of every simulator that takes nsim.
sim_cases <- list(
  dminsd = list(npts = 30, mean = 0.1, sd = 0.01),
  dminl = list(npts = 30, mean = 0.1, sd = 0.02, quiet = TRUE),
  dminlul = list(npts = 30, mean = 0.1, sd = 0.02, lower = 0.05, upper = 0.15,
                 field = c(-1, 1, 0, 1), quiet = TRUE),
  dminlul3d = list(npts = 30, mean = 0.15, sd = 0.02, lower = 0.05, quiet = TRUE),
  dminlulfix2 = list(npts = 30, mean = 0.08, sd = 0.01, xfix = 0.5, yfix = 0.5,
                     dfix = 0.2, quiet = TRUE),
  dminacc = list(npts = 30, acc = c(0, 0, 0.5, 1, 1), dmax = 3, width = 30,
                 height = 30),
  dminlulbd = list(npts = 20, mean = 0.1, sd = 0.01, lower = 0.05),
  dminacc_bd = list(npts = 20, acc = c(0, 0, 0.5, 1, 1), dmax = 3, width = 20,
                    height = 20),
  bdmin_bd = list(start = list(x = c(0.2, 0.4, 0.6, 0.8), y = c(0.2, 0.8, 0.2, 0.8),
                               type = c(1, 1, 2, 2)),
                  d1 = c(0.1, 0.01), d2 = c(0.1, 0.01), d12 = c(0.05, 0), nsweeps = 2),
  pairwise_amac = list(npts = 10, delta = 0.05, phi = 0.1),
  pipp_lookup = list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9)),
                     hvals = c(0, 1), hdists = c(0.05, 0.1), nsweeps = 2),
  pipp2_lookup = list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9),
                                   type = c(1, 2, 1)),
                      h1 = data.frame(dist = 0.05, value = 1),
                      h2 = data.frame(dist = 0.05, value = 1),
                      h12 = data.frame(dist = c(0.05, 0.1), value = c(0, 1)),
                      nsweeps = 2))

call_sim <- function(name, ...) {
  value <- NULL
  capture_output(value <- do.call(getExportedValue("rovimal", name),
                                  utils::modifyList(sim_cases[[name]], list(...))))
  value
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
    list(args = list(nsim = 3, npts = -1), error = "`npts`"),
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
  warned <- character(0)
  withCallingHandlers(sims <- call_sim("dminsd", nsim = 3, mean = 5),
                      warning = function(w) {
                        warned <<- c(warned, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_identical(warned, paste("dminsd: 3 of 3 simulations stopped early",
                                 "(numbers 1, 2, 3); see their `message`"))
  expect_false(any(vapply(sims, `[[`, logical(1), "success")))
  expect_match(sims[[2]]$message, "reject cap")
})

test_that("a list of patterns prints, summarises, plots and subsets", {
  set.seed(4)
  sims <- call_sim("dminlulfix2", nsim = 5)
  expect_output(print(sims), "5 rovimal patterns from dminlulfix2 in [0, 1] x [0, 1]",
                fixed = TRUE)
  s <- summary(sims)
  expect_identical(s$table$n, rep(30L, 5))
  expect_identical(s$table$mean_nnd[3], mean(nnd(sims[[3]]$x, sims[[3]]$y)$dist))
  expect_output(print(s), "5 completed, 0 stopped early")
  sub <- sims[c(2, 4)]
  expect_s3_class(sub, "rovimal_patterns")
  expect_identical(unclass(sub), unclass(sims)[c(2, 4)])
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(sims, n = 3), sims)
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_true(all(is.na(summary(call_sim("dminlul3d", nsim = 2))$table$mean_nnd)))
})
