# The R layer refuses bad arguments with an error that names them, before
# anything is drawn.

expect_refused <- function(expr, arg) {
  expect_refused_before_draw(expr, sprintf("`%s`", arg), fixed = TRUE)
}

test_that("dminsd refuses malformed arguments, naming them", {
  bad <- list(
    list(quote(dminsd(-1, 0.1)), "n"),
    list(quote(dminsd(2.5, 0.1)), "n"),
    list(quote(dminsd(NA, 0.1)), "n"),
    list(quote(dminsd(c(1, 2), 0.1)), "n"),
    list(quote(dminsd("10", 0.1)), "n"),
    list(quote(dminsd(1e10, 0.1)), "n"),
    list(quote(dminsd(10, NaN)), "mean"),
    list(quote(dminsd(10, Inf)), "mean"),
    list(quote(dminsd(10, 0.1, sd = -1)), "sd"),
    list(quote(dminsd(10, 0.1, win = c(0, 0, 0, 1))), "win"),
    list(quote(dminsd(10, 0.1, win = c(0, 1, 0, -1))), "win"),
    list(quote(dminsd(10, 0.1, win = matrix(c(0, 1, 0, 1)))), "win")
  )
  for (b in bad) expect_refused(eval(b[[1]]), b[[2]])
})

test_that("the geometry functions refuse malformed arguments", {
  expect_refused(nnd(c(0, 1), 0), "y")
  expect_refused(nnd(c(0, NA), c(0, 0)), "x")
  expect_refused(nnd(c(0, 1), c(0, 0), skip = 1.5), "skip")
  # indices outside the set, not numbers, or one too many
  for (skip in list(0, 3, -1, Inf, 2^31, "1", list(1), factor(1), TRUE, c(1, 2, 1))) {
    expect_refused(nnd(c(0, 1), c(0, 0), qx = c(0.2, 0.8), qy = c(0, 0), skip = skip),
                   "skip")
  }
  expect_refused(dist2d_tor(0, 0, 1, 1, win = c(0, 0, 0, 1)), "win")
  expect_refused(dist2d_tor(0, 0, 1, 1, c(0, 1, 0, 1), torus = NA), "torus")
})

# Quick runs of the simulators whose distance tests square lengths, at
# the scale 2^k (a power of 2 multiplies every length exactly). The
# sequential ones are left out: above 9999999 their first point fails.
scaled_calls <- function(k) {
  s <- 2^k
  list(
    dminlulbd = function() dminlulbd(15, mean = 0.1 * s, sd = 0.01 * s, lower = 0.05 * s,
                                win = c(0, s, 0, s)),
    pairwise_amac = function() pairwise_amac(8, delta = 0.1 * s, phi = 0.2 * s,
                                        win = c(0, s, 0, s)),
    pipp_lookup = function() pipp_lookup(list(x = c(0.2, 0.5, 0.8) * s, y = c(0.3, 0.6, 0.9) * s),
                                    c(0, 1), c(0.1, 0.2) * s, nsweeps = 2,
                                    win = c(0, s, 0, s)),
    bdmin_bd = function() bdmin_bd(list(x = c(0.2, 0.4, 0.6, 0.8) * s, y = c(0.2, 0.8, 0.2, 0.8) * s,
                                   type = c(1, 1, 2, 2)),
                              d1 = c(0.1, 0.01) * s, d2 = c(0.1, 0.01) * s,
                              d12 = c(0.05, 0) * s, nsweeps = 2, win = c(0, s, 0, s)))
}

test_that("lengths whose squares leave the double range are refused; within it runs scale exactly", {
  unit <- lapply(scaled_calls(0), function(f) {
    set.seed(3)
    capture_output(p <- f())
    p
  })
  for (k in c(-400, 400)) {
    for (name in names(unit)) {
      set.seed(3)
      capture_output(p <- scaled_calls(k)[[name]]())
      expect_true(p$success, label = name)
      expect_identical(p$x, unit[[name]]$x * 2^k, label = sprintf("%s at 2^%d", name, k))
    }
  }
  for (k in c(-700, 600)) {
    for (f in scaled_calls(k)) {
      set.seed(3)
      before <- .Random.seed
      expect_error(f(), "Measure in other units", fixed = TRUE)
      expect_identical(.Random.seed, before)
    }
  }
  # one length out of scale is enough, and the error names it
  refused <- list(
    list(quote(dminlul(10, mean = 0.1, win = c(0, 2^600, 0, 1))), "win"),
    list(quote(dminsd(10, mean = 1e-200)), "mean"),
    list(quote(dminl(10, mean = 0.1, sd = 1e200)), "sd"),
    list(quote(dminlulbd(10, mean = 2^600, lower = 1)), "mean"),
    list(quote(pairwise_amac(5, delta = 1e-300, phi = 0.1)), "delta"),
    list(quote(dminlulfix2(5, mean = 0.1, xfix = 2^600, yfix = 0)), "xfix"),
    list(quote(bdmin_bd(list(x = 0.5, y = 0.5, type = 1), d1 = c(0.1, 1e300),
                        d2 = c(0.1, 0), d12 = c(0.1, 0), win = c(0, 1, 0, 1))), "d1"))
  for (r in refused) expect_refused(eval(r[[1]]), r[[2]])
})

test_that("windows and distances that too few doubles resolve are refused, with the figures", {
  far <- c(1e15, 1e15 + 1, 0, 1)   # doubles lie 0.125 apart there: 8 across x
  pts <- data.frame(x = 1e15 + c(0.25, 0.5), y = c(0.2, 0.8), type = 1:2)
  far_ppp <- spatstat.geom::ppp(pts$x, pts$y, window = spatstat.geom::owin(far[1:2], far[3:4]),
                                marks = factor(pts$type))
  near <- data.frame(x = c(0.2, 0.8), y = c(0.2, 0.8), type = 1:2)
  lut <- data.frame(dist = c(0.01, 0.02), value = c(0, 1))
  refused <- list(
    list(quote(dminsd(100, 0.05, win = far)), "win"),
    list(quote(dminl(10, 0.05, win = spatstat.geom::owin(far[1:2], far[3:4]))), "win"),
    list(quote(dminlul(10, 0.05, win = far)), "win"),
    list(quote(dminlul3d(10, 0.05, win = c(0, 1, 0, 1, 1e15, 1e15 + 1))), "win"),
    list(quote(dminlulfix2(10, 0.05, win = far)), "win"),
    list(quote(dminacc(10, c(0, 1), 0.05, 0.05, win = far)), "win"),
    list(quote(dminlulbd(10, 0.05, win = far)), "win"),
    list(quote(dminacc_bd(10, c(0, 1), 0.05, 0.05, win = far)), "win"),
    list(quote(pairwise_amac(10, 0.01, 0.02, win = far)), "win"),
    list(quote(bdmin_bd(pts, c(0.05, 0), c(0.05, 0), c(0.05, 0), win = far)), "win"),
    list(quote(pipp_lookup(pts, lut, win = far)), "win"),
    list(quote(pipp2_lookup(far_ppp, lut, lut, lut)), "start"),
    # the window resolves, a distance of the model does not
    list(quote(dminsd(10, 1e-12)), "mean"),
    list(quote(dminlul(10, 0.01, win = c(1e9, 1e9 + 1, 0, 1))), "mean"),
    list(quote(dminlulfix2(10, 0.05, xfix = 0.5, yfix = 0.5, dfix = 1e-12)), "dfix"),
    list(quote(bdmin_bd(near, c(0.05, 0), c(0.05, 0), c(1e-12, 0), win = c(0, 1, 0, 1))),
         "d12"),
    list(quote(pairwise_amac(10, 0, 1e-12)), "phi"))
  for (r in refused) {
    expect_refused(eval(r[[1]]), r[[2]])
    expect_error(eval(r[[1]]), "at least 2^20 (1048576) are needed", fixed = TRUE)
  }
  expect_error(dminsd(100, 0.05, win = far), paste(
    "a side of 1 spans only 8 steps of the doubles at the window's coordinates,",
    "which lie 0.125 apart at 1e+15"), fixed = TRUE)
  # the threshold: at 2^40, doubles lie 2^-12 apart, and 2^8 of them make
  # 2^20 steps; a distance of 2^-32 spans 2^20 steps at 1
  edge <- c(2^40, 2^40 + 256, 0, 256)
  expect_true(dminsd(5, 0, win = edge)$success)
  expect_refused(dminsd(5, 0, win = edge - c(0, 1, 0, 0)), "win")
  expect_true(dminsd(5, 2^-32)$success)
  expect_refused(dminsd(5, 2^-32 * (1 - 2^-20)), "mean")
  # windows off the origin in ordinary units, and distances of 0, still run
  ok <- list(
    quote(dminsd(20, 0.1, win = c(10, 11.5, -3, -2))),
    quote(dminlul3d(20, 0.1, win = c(10, 11.5, -3, -2, 1e3, 1e3 + 1))),
    quote(dminlulbd(20, 5, win = c(5e5, 5.01e5, 4e6, 4.001e6))),
    quote(pairwise_amac(20, 0, 0.05, win = c(-180, 180, -90, 90))),
    quote(bdmin_bd(near, c(0.05, 0), c(0.05, 0), c(0, 0), win = c(0, 1, 0, 1))))
  for (call in ok) {
    capture_output(p <- eval(call))
    expect_true(p$success, label = deparse(call))
  }
})

test_that("counts of points whose patterns cannot be had are refused before any draw", {
  # R refuses vectors beyond a limit of 1 GB above what it holds, so the
  # machine's memory plays no part
  used <- sum(gc()[, 2])
  old <- mem.maxVSize(used + 1024)
  on.exit(mem.maxVSize(old), add = TRUE)
  big <- .Machine$integer.max
  many <- list(x = runif(1e5), y = runif(1e5), type = rep(1:2, 5e4))
  lut <- data.frame(dist = 0.001, value = 1)
  refused <- list(
    list(quote(dminsd(big, 0.01)), "n"),
    list(quote(dminl(big, 0.01)), "n"),
    list(quote(dminlul(big, 0.01)), "n"),
    list(quote(dminlul3d(big, 0.01)), "n"),
    list(quote(dminlulfix2(big, 0.01)), "n"),
    list(quote(dminacc(big, c(0, 1), 0.01, 0.01)), "n"),
    list(quote(dminlulbd(big, 0.01)), "n"),
    list(quote(dminacc_bd(big, c(0, 1), 0.01, 0.01)), "n"),
    list(quote(pairwise_amac(big, 0.01, 0.02)), "n"),
    # each run fits, the patterns of all of them do not
    list(quote(dminsd(1e7, 1e-5, nsim = 1e4)), "nsim"),
    list(quote(pipp_lookup(many, lut, win = c(0, 1, 0, 1), nsim = 1e5)), "nsim"),
    list(quote(pipp2_lookup(many, lut, lut, lut, win = c(0, 1, 0, 1), nsim = 1e5)), "nsim"),
    list(quote(bdmin_bd(many, c(0.001, 0), c(0.001, 0), c(0.001, 0), win = c(0, 1, 0, 1),
                        nsim = 1e5)), "nsim"),
    list(quote(plot_interaction(lut, n = big)), "n"))
  for (r in refused) {
    expect_refused(eval(r[[1]]), r[[2]])
    expect_error(eval(r[[1]]), "fit in memory", fixed = TRUE)
  }
  expect_error(dminsd(big, 0.01), paste(
    "2147483647 points in 1 simulation need about 192 GB, which cannot be had:"),
    fixed = TRUE)
})

test_that("inhibition distances no first point can meet are refused, saying why", {
  refused <- list(
    list(quote(dminsd(5, mean = 1e7, win = c(0, 1e8, 0, 1e8))), "mean"),
    list(quote(dminl(5, mean = 2e7, sd = 1)), "mean"),
    list(quote(dminlul(5, mean = 2e7, lower = 9999999)), "lower"),
    list(quote(dminlul3d(5, mean = 2e7)), "mean"),
    list(quote(dminlulfix2(5, mean = 0.1, dfix = 9999999)), "dfix"))
  for (r in refused) {
    expect_refused(eval(r[[1]]), r[[2]])
    expect_error(eval(r[[1]]), "the distance the library gives|with none that distance is 9999999")
  }
  # at the limit the first point is placed, and fixed points lift the rule
  capture_output(p <- dminsd(1, mean = 9999999))
  expect_true(p$success)
  capture_output(q <- dminlulfix2(1, mean = 0.1, xfix = 5e7, yfix = 0, dfix = 1e7))
  expect_true(q$success)
})

test_that("interaction values that are no probabilities are refused", {
  s <- data.frame(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9), type = c(1, 2, 1))
  ok <- data.frame(dist = c(0.05, 0.1), value = c(0, 1))
  refused <- list(
    list(quote(pipp_lookup(s, c(0, 1.5), c(0.05, 0.1))), "hvals"),
    list(quote(pipp_lookup(s, data.frame(dist = 0.1, value = -0.5))), "hvals$value"),
    list(quote(pipp2_lookup(s, ok, ok, data.frame(dist = 0.1, value = 2))), "h12$value"),
    list(quote(pipp2_lookup(s, data.frame(dist = 0.1, value = -1), ok, ok)), "h1$value"),
    list(quote(pairwise_amac(5, delta = 0.05, phi = 0.1, kappa = -1)), "kappa"))
  for (r in refused) {
    expect_refused(eval(r[[1]]), r[[2]])
    expect_error(eval(r[[1]]), "another model", fixed = TRUE)
  }
  # without a rise from delta to phi, kappa plays no part
  expect_true(pairwise_amac(5, delta = 0.05, phi = 0.01, kappa = -1)$success)
  # hlookup() evaluates any table
  expect_identical(hlookup(0.1, c(0, 1.5), c(0.05, 0.1)), 1.5)
})
