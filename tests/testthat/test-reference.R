# Every simulator against its plain reference transcription
# (fixtures/reference.c), bit for bit: outputs, printed text and the random
# state after, over seeds and parameter sets that reach the corners where
# a faster way of reaching the same decision could go wrong: dense and
# sparse patterns, torus on and off, exact ties, distances whose squares
# underflow or overflow, and NaN or infinite values in windows, starting
# patterns and tables.

seeds <- 1:10

na_real <- function(n) rep(NA_real_, max(n, 0))
na_int <- function(n) rep(NA_integer_, max(n, 0))

# Runs every row of a table of cases over the seeds; `make_args` turns a
# row (a list) into the .C argument list.
compare_cases <- function(name, cases, make_args, seeds = get("seeds", parent.frame())) {
  for (cs in cases) {
    for (s in seeds) {
      expect_as_reference(name, make_args(cs), seed = s, label = cs$what)
    }
  }
}

# ---- sequential d_min simulators ----------------------------------------

dminsd_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$width), as.double(cs$height), as.integer(n), as.double(cs$mean),
       as.double(cs$sd), xpts = na_real(n), ypts = na_real(n), dmins = na_real(n),
       nrejects = na_int(n))
}

dminsd_cases <- list(
  list(what = "sparse", npts = 60, mean = 0.03, sd = 0.01, width = 1, height = 1),
  list(what = "dense, fixed distance", npts = 300, mean = 0.045, sd = 0, width = 1, height = 1),
  list(what = "dense, long window", npts = 150, mean = 0.1, sd = 0.02, width = 5, height = 0.5),
  list(what = "negative distances", npts = 40, mean = 0.01, sd = 0.05, width = 1, height = 1),
  list(what = "squares underflow", npts = 30, mean = 1e-161, sd = 1e-162, width = 1e-160, height = 1e-160),
  list(what = "squares overflow", npts = 30, mean = 9999999, sd = 0, width = 1.5e154, height = 1.5e154),
  list(what = "NaN distance", npts = 20, mean = NaN, sd = 0, width = 1, height = 1),
  list(what = "infinite width", npts = 20, mean = 0.1, sd = 0, width = Inf, height = 1),
  list(what = "no point", npts = 0, mean = 0.1, sd = 0, width = 1, height = 1)
)

test_that("dminsd matches its reference", {
  compare_cases("dminsd", dminsd_cases, dminsd_args)
  # the reject cap, and ties: a candidate exactly d away is accepted, one
  # a little closer rejected
  compare_cases("dminsd", list(list(what = "cap", npts = 3, mean = 0.9, sd = 0,
                                    width = 1, height = 1)), dminsd_args, seeds = 1)
  tie <- dminsd_cases[[1]]
  tie$npts <- 3; tie$mean <- 0.25; tie$sd <- 0
  expect_as_reference("dminsd", dminsd_args(tie), label = "ties",
                      script = list(unif = c(0.5, 0.5, 0.75, 0.5, 0.5, 0.75 - 1e-16, 0.5, 0.25)))
})

dminl_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$width), as.double(cs$height), as.integer(n), as.double(cs$mean),
       as.double(cs$sd), as.integer(cs$quiet), xpts = na_real(n), ypts = na_real(n),
       dmins = na_real(n), nrejects = na_int(n))
}

dminl_cases <- list(
  list(what = "sparse", npts = 60, mean = 0.03, sd = 0.01, width = 1, height = 1, quiet = 0),
  list(what = "dense", npts = 250, mean = 0.05, sd = 0.005, width = 1, height = 1, quiet = 0),
  list(what = "clamped to 0, quiet", npts = 50, mean = 0.01, sd = 0.05, width = 2, height = 1, quiet = 1),
  list(what = "squares underflow", npts = 30, mean = 1e-161, sd = 1e-162, width = 1e-160, height = 1e-160, quiet = 0),
  list(what = "NaN distance", npts = 20, mean = NaN, sd = 0, width = 1, height = 1, quiet = 0)
)

test_that("dminl matches its reference", {
  compare_cases("dminl", dminl_cases, dminl_args)
  compare_cases("dminl", list(list(what = "cap", npts = 3, mean = 0.9, sd = 0, width = 1,
                                   height = 1, quiet = 0)), dminl_args, seeds = 1)
})

dminlul_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$field), as.integer(n), as.double(cs$mean), as.double(cs$sd),
       as.double(cs$lower), as.double(cs$upper), as.integer(cs$quiet),
       xpts = na_real(n), ypts = na_real(n), dmins = na_real(n), nrejects = na_int(n))
}

dminlul_cases <- list(
  list(what = "sparse, no upper bound", npts = 60, field = c(0, 1, 0, 1), mean = 0.03,
       sd = 0.01, lower = 0, upper = -1, quiet = 0),
  list(what = "dense, bounded", npts = 250, field = c(-1, 0, 2, 3), mean = 0.05,
       sd = 0.01, lower = 0.04, upper = 0.06, quiet = 0),
  list(what = "negative distances only", npts = 30, field = c(0, 1, 0, 1), mean = 0,
       sd = 0.1, lower = -0.5, upper = 0, quiet = 1),
  list(what = "infinite bounds", npts = 80, field = c(0, 2, 0, 1), mean = 0.05,
       sd = 0.02, lower = -Inf, upper = Inf, quiet = 0),
  list(what = "squares overflow", npts = 30, field = c(0, 1.5e154, 0, 1.5e154),
       mean = 9999999, sd = 1, lower = 0, upper = 9999999.5, quiet = 0),
  list(what = "squares underflow", npts = 30, field = c(0, 1e-160, 0, 1e-160),
       mean = 1e-161, sd = 1e-162, lower = 0, upper = -1, quiet = 0)
)

test_that("dminlul matches its reference", {
  compare_cases("dminlul", dminlul_cases, dminlul_args)
  compare_cases("dminlul", list(list(what = "cap", npts = 3, field = c(0, 1, 0, 1), mean = 0.9,
                                     sd = 0.01, lower = 0, upper = -1, quiet = 1)),
                dminlul_args, seeds = 1)
  # a distance equal to lower is drawn again; a candidate exactly d away
  # is accepted
  tie <- list(npts = 2, field = c(0, 1, 0, 1), mean = 0.25, sd = 0.25, lower = 0,
              upper = -1, quiet = 0)
  expect_as_reference("dminlul", dminlul_args(tie), label = "ties",
                      script = list(unif = c(0.5, 0.5, 0.75, 0.5), norm = c(-1, 0)))
})

dminlul3d_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$width), as.double(cs$height), as.double(cs$depth), as.integer(n),
       as.double(cs$mean), as.double(cs$sd), as.double(cs$lower), as.double(cs$upper),
       as.integer(cs$quiet), xpts = na_real(n), ypts = na_real(n), zpts = na_real(n),
       dmins = na_real(n), nrejects = na_int(n))
}

dminlul3d_cases <- list(
  list(what = "sparse", npts = 60, width = 1, height = 1, depth = 1, mean = 0.05,
       sd = 0.01, lower = 0, upper = -1, quiet = 0),
  list(what = "dense", npts = 300, width = 1, height = 1, depth = 1, mean = 0.12,
       sd = 0.005, lower = 0.1, upper = 0.13, quiet = 0),
  list(what = "flat box", npts = 100, width = 2, height = 1, depth = 0.05, mean = 0.1,
       sd = 0.01, lower = 0, upper = Inf, quiet = 1),
  list(what = "squares underflow", npts = 30, width = 1e-160, height = 1e-160, depth = 1e-160,
       mean = 2e-161, sd = 1e-162, lower = 0, upper = -1, quiet = 0)
)

test_that("dminlul3d matches its reference", {
  compare_cases("dminlul3d", dminlul3d_cases, dminlul3d_args)
  compare_cases("dminlul3d", list(list(what = "cap", npts = 3, width = 1, height = 1, depth = 1,
                                       mean = 1.5, sd = 0.01, lower = 0, upper = -1, quiet = 0)),
                dminlul3d_args, seeds = 1)
})

dminlulfix2_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$field), as.integer(n), as.double(cs$mean), as.double(cs$sd),
       as.double(cs$lower), as.double(cs$upper), as.integer(cs$quiet),
       xpts = na_real(n), ypts = na_real(n), dmins = na_real(n),
       nrejects = c(na_int(n), 7L), as.double(cs$xfix), as.double(cs$yfix),
       as.integer(length(cs$xfix)), as.double(cs$dfix))
}

grid <- seq(0.05, 0.95, by = 0.15)
wide <- seq(-0.3, 1.3, length.out = 27)
edge <- seq(0, 1, by = 0.05)
dminlulfix2_cases <- list(
  list(what = "fixed grid", npts = 80, field = c(0, 1, 0, 1), mean = 0.04, sd = 0.01,
       lower = 0, upper = -1, quiet = 0, xfix = rep(grid, each = length(grid)),
       yfix = rep(grid, length(grid)), dfix = 0.06),
  list(what = "no fixed point", npts = 100, field = c(0, 1, 0, 1), mean = 0.05, sd = 0.01,
       lower = 0.03, upper = 0.07, quiet = 1, xfix = numeric(0), yfix = numeric(0), dfix = 0.1),
  list(what = "fixed points outside, NaN and infinite", npts = 60, field = c(0, 1, 0, 1),
       mean = 0.05, sd = 0.01, lower = 0, upper = -1, quiet = 0,
       xfix = c(2, NaN, Inf, 0.5, 0.5), yfix = c(0.5, 0.5, 0.5, NaN, 0.2), dfix = 0.3),
  # enough fixed points for their own index, over a box wider than the
  # field: those just outside it still reject candidates near its edges
  list(what = "many fixed points, in and around the field", npts = 150,
       field = c(0, 1, 0, 1), mean = 0.03, sd = 0.005, lower = 0, upper = -1, quiet = 0,
       xfix = c(rep(wide, each = length(wide)) + 0.01 * sin(seq_len(length(wide)^2)),
                rep(c(-0.01, 1.01), each = length(edge)), edge, edge, NaN),
       yfix = c(rep(wide, length(wide)) + 0.01 * cos(seq_len(length(wide)^2)), edge, edge,
                rep(c(-0.01, 1.01), each = length(edge)), 0.5),
       dfix = 0.025)
)

test_that("dminlulfix2 matches its reference", {
  compare_cases("dminlulfix2", dminlulfix2_cases, dminlulfix2_args)
})

dminacc_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$width), as.double(cs$height), as.integer(n), as.double(cs$acc),
       as.double(cs$dmax), as.double(cs$dstep), xpts = na_real(n), ypts = na_real(n),
       nrejects = na_int(n))
}

dminacc_cases <- list(
  list(what = "soft, unit steps", npts = 100, width = 10, height = 10,
       acc = c(0, 0.3, 0.9, 1, 1), dmax = 3, dstep = 1),
  list(what = "hard core from a NaN entry", npts = 12, width = 10, height = 10,
       acc = c(0, NaN, 0.5, 1, 1), dmax = 3, dstep = 1),
  list(what = "slope divided, infinite entry", npts = 60, width = 10, height = 10,
       acc = c(0.1, Inf, 1, 1), dmax = 2.5, dstep = 2),
  list(what = "every distance beyond dmax", npts = 5, width = 1, height = 1,
       acc = c(0.5, 0.5), dmax = -1, dstep = 1)
)

test_that("dminacc matches its reference", {
  compare_cases("dminacc", dminacc_cases, dminacc_args)
  # r = dmax goes to the table, and p equal to the draw rejects
  tie <- list(npts = 2, width = 1, height = 1, acc = c(0.5, 0.5), dmax = 0.25, dstep = 1)
  expect_as_reference("dminacc", dminacc_args(tie), label = "ties",
                      script = list(unif = c(0.5, 0.5, 0.75, 0.5, 0.5, 0.75, 0.5, 0.25)))
})

# ---- relocation simulators ----------------------------------------------

dminlulbd_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$field), as.integer(n), as.double(cs$mean), as.double(cs$sd),
       as.double(cs$lower), as.double(cs$upper), xpts = na_real(n), ypts = na_real(n),
       dmins = na_real(n))
}

dminlulbd_cases <- list(
  list(what = "sparse", npts = 40, field = c(0, 1, 0, 1), mean = 0.05, sd = 0.01,
       lower = 0, upper = -1),
  list(what = "dense", npts = 120, field = c(1, 2, -1, 0), mean = 0.07, sd = 0.005,
       lower = 0.06, upper = 0.08),
  list(what = "negative distances act as their size", npts = 30, field = c(0, 1, 0, 1),
       mean = -0.1, sd = 0.01, lower = -1, upper = Inf),
  list(what = "one point", npts = 1, field = c(0, 1, 0, 1), mean = 0.5, sd = 0.1,
       lower = 0, upper = -1),
  list(what = "no point", npts = 0, field = c(0, 1, 0, 1), mean = 0.5, sd = 0.1,
       lower = 0, upper = -1)
)

test_that("dminlulbd matches its reference", {
  compare_cases("dminlulbd", dminlulbd_cases, dminlulbd_args, seeds = 1:6)
  # every birth lands exactly d from the survivor, a squared distance
  # equal to d^2, which passes
  tie <- list(npts = 2, field = c(0, 1, 0, 1), mean = 0.5, sd = 0, lower = 0, upper = -1)
  steps <- rep(c(0.75, 0.75, 0.5, 0.5, 0.75, 0.25, 0.5, 0.5), 41)
  expect_as_reference("dminlulbd", dminlulbd_args(tie), label = "ties",
                      script = list(unif = c(0.25, 0.5, 0.75, 0.5, steps)))
})

dminacc_bd_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$width), as.double(cs$height), as.integer(n), as.double(cs$acc),
       as.double(cs$dmax), as.double(cs$dstep), xpts = na_real(n), ypts = na_real(n),
       nrejects = na_int(n))
}

dminacc_bd_cases <- list(
  list(what = "soft", npts = 40, width = 10, height = 10, acc = c(0, 0.3, 0.9, 1, 1),
       dmax = 3, dstep = 1),
  list(what = "hard core from a NaN entry", npts = 10, width = 10, height = 10,
       acc = c(0, NaN, 0.5, 1, 1), dmax = 3, dstep = 1),
  list(what = "one point", npts = 1, width = 1, height = 1, acc = c(0.4, 1), dmax = 0.5,
       dstep = 1),
  list(what = "no point", npts = 0, width = 1, height = 1, acc = c(0, 1), dmax = 0.5,
       dstep = 1)
)

test_that("dminacc_bd matches its reference", {
  compare_cases("dminacc_bd", dminacc_bd_cases, dminacc_bd_args, seeds = 1:6)
})

test_that("dminacc_bd finds a nearest point just outside the 2 x 2 cells first read", {
  # (exact by invariant 12 of src/EXACTNESS.md)
  # Cells 5 wide; the candidate (7, 10) lies 3 from the far side of its
  # cell, x = 10. Its nearest point lies just beyond that side, 3 + 1e-8
  # away; the 2 x 2 cells about its quarter hold one at 3 + 1e-7. With
  # the acceptance rising from 0 at 3 by 1 a unit, the uniform 5e-8
  # rejects the candidate at the true distance and accepts it at the
  # block's.
  fill <- cbind(x = 1.5 * 0:12, y = 19.5)
  pts <- rbind(c(19.5, 0.5), c(10 + 1e-8, 10), c(4 - 1e-7, 10), fill)
  unif <- c(t(pts) / 20, 0.99, 7 / 20, 10 / 20, 0.3, 5e-8, 0.5)
  cs <- list(npts = 16, width = 20, height = 20, acc = c(1, 1, 1, 0, 1, 1, 1), dmax = 5,
             dstep = 1)
  expect_as_reference("dminacc_bd", dminacc_bd_args(cs), script = list(unif = unif),
                      label = "nearest just past the block")
})

test_that("dminacc_bd finds a nearest point just past the lines of the 3 x 3 cells", {
  # (exact by invariant 11 of src/EXACTNESS.md)
  # Cells 5 wide in a 40 x 20 window, two to a line: (14, 12) reads the
  # lines of cells 0-3 along x, (16, 12) those of cells 2-5. Each has a
  # point 6 + 1e-8 away just beyond its lines, and one 6 + 1e-7 away in
  # them; with the acceptance rising from 0 at 6 by 1 a unit, the uniform
  # 5e-8 rejects the candidate at the true distance and accepts it at the
  # lines'. The fill row packs its cells past four points to a line.
  fill <- cbind(x = 1.25 * 0:28, y = 0.5)
  cs <- list(npts = 32, width = 40, height = 20, acc = c(1, 1, 1, 1, 1, 1, 0, 1, 1, 1),
             dmax = 8, dstep = 1)
  for (side in list(list(x = 14, beyond = 20 + 1e-8), list(x = 16, beyond = 10 - 1e-8))) {
    pts <- rbind(c(39.5, 0.5), c(side$beyond, 12), c(side$x, 18 + 1e-7), fill)
    unif <- c(t(pts) / c(40, 20), 0.99, side$x / 40, 12 / 20, 0.3, 5e-8, 0.5)
    r <- expect_as_reference("dminacc_bd", dminacc_bd_args(cs), script = list(unif = unif),
                             label = sprintf("candidate at x = %g", side$x))
    # the first birth, into slot 32, was rejected once
    expect_identical(r$out$nrejects[32], 1L)
  }
})

bdmin_bd_args <- function(cs) {
  n <- cs$n1 + cs$n2
  set.seed(cs$start)
  x <- cs$field[1] + runif(n) * (cs$field[2] - cs$field[1])
  y <- cs$field[3] + runif(n) * (cs$field[4] - cs$field[3])
  x[cs$nan_at] <- NaN
  y[cs$inf_at] <- Inf
  list(as.double(cs$field), as.integer(cs$n1), as.integer(cs$n2), as.double(cs$params),
       as.integer(cs$nsweeps), as.integer(cs$verbose), xpts = x, ypts = y,
       rejects = c(3L, 4L))
}

bdmin_bd_cases <- list(
  list(what = "fixed d12", n1 = 60, n2 = 60, field = c(0, 1, 0, 1),
       params = c(0.05, 0.005, 0.04, 0.005, 0.03, 0, 0, -1), nsweeps = 5, verbose = 0,
       start = 1, nan_at = NULL, inf_at = NULL),
  list(what = "redrawn d12, traced", n1 = 15, n2 = 10, field = c(-1, 1, 0, 1),
       params = c(0.1, 0.01, 0.12, 0.01, 0.08, 0.01, 0.02, 0.2), nsweeps = 2, verbose = 1,
       start = 2, nan_at = NULL, inf_at = NULL),
  list(what = "NaN and infinite starting points", n1 = 20, n2 = 20, field = c(0, 1, 0, 1),
       params = c(0.06, 0.005, 0.05, 0.005, 0.04, 0, 0, -1), nsweeps = 3, verbose = 0,
       start = 3, nan_at = c(5, 30), inf_at = c(2, 25))
)

test_that("bdmin_bd matches its reference", {
  compare_cases("bdmin_bd", bdmin_bd_cases, bdmin_bd_args, seeds = 1:6)
  # the per-cell cap: d12 wider than the field leaves no place for type 2
  cap <- list(what = "cap", n1 = 1, n2 = 1, field = c(0, 1, 0, 1),
              params = c(0.1, 0, 0.1, 0, 5, 0, 0, -1), nsweeps = 2, verbose = 0,
              start = 4, nan_at = NULL, inf_at = NULL)
  compare_cases("bdmin_bd", list(cap), bdmin_bd_args, seeds = 1)
  # pairs exactly at their thresholds, same type and cross type, do not
  # conflict
  tie <- list(n1 = 2, n2 = 1, field = c(0, 1, 0, 1), params = c(0.5, 0, 0.1, 0, 0.25, 0, 0, -1),
              nsweeps = 2, verbose = 1, start = 1, nan_at = NULL, inf_at = NULL)
  args <- bdmin_bd_args(tie)
  args$xpts <- c(0.25, 0.75, 0.25)
  args$ypts <- c(0.5, 0.5, 0.75)
  expect_as_reference("bdmin_bd", args, label = "ties",
                      script = list(unif = rep(c(0.25, 0.5, 0.75, 0.5, 0.25, 0.75), 2)))
  # the least int of sweeps runs none, as any count <= 0 (its count less
  # one does not exist)
  none <- list(what = "sweeps INT_MIN", n1 = 0, n2 = 0, field = c(0, 1, 0, 1),
               params = tie$params, nsweeps = NA_integer_, verbose = 0, start = 1,
               nan_at = NULL, inf_at = NULL)
  compare_cases("bdmin_bd", list(none), bdmin_bd_args, seeds = 1)
})

test_that("bdmin_check matches its reference", {
  set.seed(9)
  x <- c(runif(20), NaN, Inf)
  y <- c(runif(20), 0.5, 0.5)
  for (cell in c(0L, 7L, 20L, 21L)) {
    for (d in list(c(0.1, 0.2), c(0.3, 0.05), c(-0.2, 0.2), c(Inf, 0))) {
      lib <- direct("bdmin_check", x, y, 12L, 10L, cell, d[1], d[2],
                    constraint = integer(1), id = integer(1))
      ref <- .C("ref_bdmin_check", x, y, 12L, 10L, cell, d[1], d[2],
                constraint = integer(1), id = integer(1), NAOK = TRUE,
                PACKAGE = { reference(); "reference" })
      expect_identical(lib[c("constraint", "id")], ref[c("constraint", "id")])
    }
  }
  # nothing to test against: no point, or the cell alone (the shim hands
  # over exactly n1 + n2 points, so a read of the cell shows under
  # AddressSanitizer)
  for (n in list(c(0L, 0L), c(1L, 0L), c(0L, 1L))) {
    lib <- direct("bdmin_check", x[seq_len(sum(n))], y[seq_len(sum(n))], n[1], n[2], 0L,
                  0.5, 0.5, constraint = 7L, id = 7L)
    expect_identical(lib[c("constraint", "id")], list(constraint = 0L, id = -1L))
  }
})

# ---- pairwise interaction -----------------------------------------------

test_that("the interaction functions match their reference", {
  dists <- c(-1, 0, 0.05, 0.1, 0.1 * (1 + .Machine$double.eps), 0.15, 0.2, 0.3, 1, Inf, -Inf, NaN)
  pars <- list(c(0.1, 0.2, 1), c(0.1, 0.2, 2), c(0, 0.3, 0), c(0.2, 0.1, 1),
               c(0.1, 0.1, 1), c(0, Inf, 1), c(-Inf, 0.2, 0.5))
  for (p in pars) for (d in dists) {
    args <- list(d, p[1], p[2], p[3], hval = double(1))
    lib <- do.call(.C, c("h_amac", args, NAOK = TRUE, PACKAGE = "rovimal"))
    ref <- do.call(.C, c("ref_h_amac", args, NAOK = TRUE, PACKAGE = { reference(); "reference" }))
    expect_identical(lib$hval, ref$hval, label = sprintf("h_amac(%g; %s)", d, toString(p)))
  }
  luts <- list(list(v = c(0, 0.2, 0.8, 1), d = c(0, 1, 1, 2) / 10),
               list(v = 0.5, d = 0.1),
               list(v = c(0, NaN, 1), d = c(0.05, 0.1, 0.2)),
               list(v = c(0, 1, 1), d = c(0.05, 0.1, Inf)),
               list(v = c(-1, Inf, 2), d = c(-Inf, 0.1, 0.3)),
               # evenly spaced, searched from where a distance would lie,
               # at and between its entries (on either side of where the
               # guess rounds), and a long uneven one, bisected
               list(v = seq(0, 1, length.out = 11), d = seq(0.05, 0.3, length.out = 11)),
               list(v = seq(0, 1, length.out = 80), d = c(1:79, 200) / 1000))
  dists <- c(dists, seq(0.05, 0.3, length.out = 11), seq(0.05, 0.3, length.out = 11) *
               (1 + .Machine$double.eps), seq(0.05, 0.3, length.out = 11) *
               (1 - .Machine$double.eps), 0.0795, 0.07951, 0.150001, 0.3 - 1e-17)
  for (t in luts) for (d in dists) {
    args <- list(t$v, t$d, length(t$v), d, hval = double(1))
    lib <- do.call(.C, c("hlookup", args, NAOK = TRUE, PACKAGE = "rovimal"))
    ref <- do.call(.C, c("ref_hlookup", args, NAOK = TRUE, PACKAGE = { reference(); "reference" }))
    expect_identical(lib$hval, ref$hval,
                     label = sprintf("hlookup(%g; %s)", d, toString(t$d)))
  }
})

pairwise_amac_args <- function(cs) {
  n <- cs$npts
  list(as.double(cs$width), as.double(cs$height), as.integer(n), as.double(cs$delta),
       as.double(cs$phi), as.double(cs$kappa), xpts = na_real(n), ypts = na_real(n))
}

pairwise_amac_cases <- list(
  list(what = "soft", npts = 40, width = 1, height = 1, delta = 0.02, phi = 0.1, kappa = 1),
  # every pair in range: a pair visited twice or passed over changes the
  # product of each candidate (37 is no multiple of a block)
  list(what = "every pair counts", npts = 37, width = 1, height = 1, delta = 0, phi = 2,
       kappa = 0.02),
  list(what = "hard core only", npts = 60, width = 1, height = 1, delta = 0.05, phi = 0.05,
       kappa = 2),
  list(what = "wide, strong", npts = 30, width = 3, height = 1, delta = 0, phi = 0.3, kappa = 3),
  list(what = "no interaction", npts = 20, width = 1, height = 1, delta = 0, phi = 0.2, kappa = 0),
  list(what = "one point", npts = 1, width = 1, height = 1, delta = 0, phi = 0.2, kappa = 1),
  list(what = "no point", npts = 0, width = 1, height = 1, delta = 0, phi = 0.2, kappa = 1)
)

test_that("pairwise_amac matches its reference", {
  compare_cases("pairwise_amac", pairwise_amac_cases, pairwise_amac_args, seeds = 1:6)
  # a product exactly equal to the acceptance draw accepts: every step
  # removes point 1 and puts the newborn 0.5 from the survivor, the
  # midpoint of delta and phi, where h = 0.5, the acceptance draw
  one <- pairwise_amac_cases[[1]]
  one$npts <- 2; one$delta <- 0.25; one$phi <- 0.75
  steps <- rep(c(0.75, 0.75, 0.5, 0.5, 0.75, 0.25, 0.5, 0.5), 41)
  expect_as_reference("pairwise_amac", pairwise_amac_args(one), label = "tie",
                      script = list(unif = c(0.25, 0.5, 0.75, 0.5, steps)))
  # a product that has become 0 may still turn NaN, which accepts: with
  # kappa < 0 the first step's candidate at (0.5, 0.5) lies within delta
  # of point 1 (h = 0) and exactly delta from point 2 (h = 0^kappa = inf),
  # and is accepted; every later step removes slot 0 and accepts a
  # candidate at (0.01, 0.01), out of range: 6 + 121 * 4 = 490 draws
  neg <- list(npts = 3, width = 1, height = 1, delta = 0.25, phi = 0.5, kappa = -1)
  r <- expect_as_reference("pairwise_amac", pairwise_amac_args(neg), label = "0 * inf",
                           script = list(unif = c(0.5, 0.5, 0.375, 0.5, 0.75, 0.5,
                                                  0.25, 0.5, 0.5, 0.5, 0.01)))
  expect_identical(r$draws[["unif"]], 490)
  # a NaN phi makes every pair beyond delta NaN, not 1
  compare_cases("pairwise_amac", list(list(what = "NaN phi", npts = 30, width = 1, height = 1,
                                           delta = 0.1, phi = NaN, kappa = 1)),
                pairwise_amac_args, seeds = 1:3)
})

pipp_args <- function(cs) {
  set.seed(cs$start)
  n <- cs$npts
  x <- cs$field[1] + runif(n) * (cs$field[2] - cs$field[1])
  y <- cs$field[3] + runif(n) * (cs$field[4] - cs$field[3])
  x[cs$nan_at] <- NaN
  y[cs$inf_at] <- Inf
  list(as.double(cs$field), as.integer(n), as.double(cs$hvals), as.double(cs$hdists),
       length(cs$hvals), as.integer(cs$nsweeps), as.integer(cs$verbose),
       as.integer(cs$torus), xpts = x, ypts = y, ok = NA_integer_)
}

lut20 <- list(hvals = c(0, seq(0.05, 1, length.out = 19)), hdists = seq(0.01, 0.1, length.out = 20))
pipp_cases <- list(
  list(what = "20 entries, torus", npts = 80, field = c(0, 1, 0, 1), nsweeps = 3,
       verbose = 0, torus = 1, start = 1, nan_at = NULL, inf_at = NULL,
       hvals = lut20$hvals, hdists = lut20$hdists),
  list(what = "20 entries, plain, traced", npts = 80, field = c(-1, 1, 2, 3), nsweeps = 2,
       verbose = 1, torus = 0, start = 2, nan_at = NULL, inf_at = NULL,
       hvals = lut20$hvals, hdists = lut20$hdists),
  list(what = "repeated distance, one entry past 1", npts = 50, field = c(0, 1, 0, 1),
       nsweeps = 2, verbose = 0, torus = 1, start = 3, nan_at = NULL, inf_at = NULL,
       hvals = c(0, 0.2, 0.8, 1.2), hdists = c(0, 0.05, 0.05, 0.1)),
  list(what = "negative values pair up", npts = 30, field = c(0, 1, 0, 1), nsweeps = 2,
       verbose = 0, torus = 0, start = 4, nan_at = NULL, inf_at = NULL,
       hvals = c(-1, -1, 1), hdists = c(0, 0.1, 0.2)),
  list(what = "infinite value and last distance", npts = 40, field = c(0, 1, 0, 1),
       nsweeps = 2, verbose = 0, torus = 1, start = 5, nan_at = NULL, inf_at = NULL,
       hvals = c(0, Inf, 1, 1), hdists = c(0.01, 0.03, 0.06, Inf)),
  list(what = "NaN value", npts = 40, field = c(0, 1, 0, 1), nsweeps = 2, verbose = 0,
       torus = 0, start = 6, nan_at = NULL, inf_at = NULL,
       hvals = c(0, NaN, 1), hdists = c(0.01, 0.02, 0.05)),
  list(what = "infinite starting points", npts = 40, field = c(0, 1, 0, 1), nsweeps = 2,
       verbose = 0, torus = 1, start = 7, nan_at = NULL, inf_at = c(3, 20),
       hvals = lut20$hvals, hdists = lut20$hdists),
  list(what = "NaN starting point first", npts = 40, field = c(0, 1, 0, 1), nsweeps = 1,
       verbose = 0, torus = 0, start = 8, nan_at = 1, inf_at = NULL,
       hvals = lut20$hvals, hdists = lut20$hdists),
  list(what = "one entry", npts = 30, field = c(0, 1, 0, 1), nsweeps = 2, verbose = 1,
       torus = 1, start = 9, nan_at = NULL, inf_at = NULL, hvals = 0.7, hdists = 0.05),
  list(what = "every pair counts", npts = 37, field = c(0, 1, 0, 1), nsweeps = 2,
       verbose = 0, torus = 0, start = 10, nan_at = NULL, inf_at = NULL,
       hvals = c(0.97, 1), hdists = c(0, 2)),
  # long enough to be bisected rather than counted
  list(what = "100 entries with repeats", npts = 60, field = c(0, 1, 0, 1), nsweeps = 2,
       verbose = 0, torus = 1, start = 11, nan_at = NULL, inf_at = NULL,
       hvals = seq(0, 1, length.out = 100),
       hdists = sort(c(seq(0.005, 0.1, length.out = 97), 0.02, 0.02, 0.05)))
)

test_that("pipp_lookup matches its reference", {
  compare_cases("pipp_lookup", pipp_cases, pipp_args, seeds = 1:6)
  # the cap: a NaN starting point after the first leaves no product for
  # point 0 that can pass
  cap <- pipp_cases[[8]]
  cap$npts <- 5; cap$nan_at <- 3
  compare_cases("pipp_lookup", list(cap), pipp_args, seeds = 1)
  # a NaN last distance: no pair lies beyond the table, and every pair
  # beyond its second distance gets NaN, so the cap trips
  nan_last <- pipp_cases[[8]]
  nan_last$npts <- 5; nan_last$nan_at <- NULL
  nan_last$hvals <- c(0, 0.5, 1); nan_last$hdists <- c(0.01, 0.05, NaN)
  compare_cases("pipp_lookup", list(nan_last), pipp_args, seeds = 1)
  # a product exactly equal to the acceptance draw rejects: 0.25 apart,
  # h = 0.5, drawn 0.5, then 0.25 accepts
  tie <- list(what = "tie", npts = 2, field = c(0, 1, 0, 1), nsweeps = 1, verbose = 0,
              torus = 0, start = 1, nan_at = NULL, inf_at = NULL,
              hvals = c(0, 1), hdists = c(0, 0.5))
  args <- pipp_args(tie)
  args$xpts <- c(0.5, 0.5); args$ypts <- c(0.5, 0.75)
  expect_as_reference("pipp_lookup", args, label = "tie",
                      script = list(unif = c(0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.5, 0.75, 0.25)))
})

pipp2_args <- function(cs) {
  set.seed(cs$start)
  n <- cs$n1 + cs$n2
  x <- cs$field[1] + runif(n) * (cs$field[2] - cs$field[1])
  y <- cs$field[3] + runif(n) * (cs$field[4] - cs$field[3])
  x[cs$nan_at] <- NaN
  y[cs$inf_at] <- Inf
  list(as.double(cs$field), as.integer(cs$n1), as.integer(cs$n2),
       as.double(cs$h1$v), as.double(cs$h1$d), length(cs$h1$v),
       as.double(cs$h2$v), as.double(cs$h2$d), length(cs$h2$v),
       as.double(cs$h12$v), as.double(cs$h12$d), length(cs$h12$v),
       as.integer(cs$nsweeps), as.integer(cs$verbose), as.integer(cs$fix),
       as.integer(cs$torus), xpts = x, ypts = y, ok = NA_integer_)
}

h_a <- list(v = c(0, 0.5, 1), d = c(0.02, 0.05, 0.08))
h_b <- list(v = c(0, 1), d = c(0.04, 0.06))
h_c <- list(v = c(0.2, 0.2, 1), d = c(0, 0.03, 0.1))
pipp2_cases <- list(
  list(what = "all move, torus", n1 = 30, n2 = 30, field = c(0, 1, 0, 1), fix = 0,
       nsweeps = 2, verbose = 0, torus = 1, start = 1, h1 = h_a, h2 = h_b, h12 = h_c,
       nan_at = NULL, inf_at = NULL),
  list(what = "type 1 held, traced", n1 = 20, n2 = 30, field = c(0, 2, 0, 1), fix = 1,
       nsweeps = 2, verbose = 1, torus = 0, start = 2, h1 = h_b, h2 = h_a, h12 = h_b,
       nan_at = NULL, inf_at = NULL),
  list(what = "type 2 held, infinite held points", n1 = 30, n2 = 20, field = c(0, 1, 0, 1),
       fix = 2, nsweeps = 2, verbose = 0, torus = 1, start = 3, h1 = h_c, h2 = h_b, h12 = h_a,
       nan_at = NULL, inf_at = c(35, 40)),
  list(what = "odd fix, NaN in a table", n1 = 20, n2 = 20, field = c(0, 1, 0, 1), fix = -1,
       nsweeps = 2, verbose = 0, torus = 0, start = 4, h1 = h_a, h2 = h_b,
       h12 = list(v = c(0, NaN, 1), d = c(0.01, 0.02, 0.04)), nan_at = NULL, inf_at = NULL),
  list(what = "no type 1", n1 = 0, n2 = 30, field = c(0, 1, 0, 1), fix = 0,
       nsweeps = 2, verbose = 0, torus = 1, start = 5, h1 = h_a, h2 = h_b, h12 = h_c,
       nan_at = NULL, inf_at = NULL)
)

test_that("pipp2_lookup matches its reference", {
  compare_cases("pipp2_lookup", pipp2_cases, pipp2_args, seeds = 1:6)
})

# ---- at the sizes where the neighbour index acts ------------------------
# Thousands of points, dense and sparse, distances that now and then reach
# across most of the field, and ties on cell boundaries.

big_seeds <- 1:2
spacing_for <- function(n, density, area = 1) sqrt(4 * density * area / (pi * n))

test_that("the sequential simulators match their reference at size", {
  n <- 3000
  compare_cases("dminsd", list(
    list(what = "3000 points, density 0.35", npts = n, mean = spacing_for(n, 0.35), sd = 0,
         width = 1, height = 1),
    list(what = "3000 points, density 0.2, long window", npts = n, width = 5, height = 0.5,
         mean = spacing_for(n, 0.2, 2.5), sd = spacing_for(n, 0.2, 2.5) / 10),
    list(what = "3000 points, sparse", npts = n, mean = spacing_for(n, 0.01), sd = 0.001,
         width = 1, height = 1)), dminsd_args, seeds = big_seeds)
  # mostly clamped to 0, now and then wider than the field; and cells of a
  # dozen points, more than their bins hold
  compare_cases("dminl", list(
    list(what = "2000 points, clamped and wide", npts = 2000, mean = 0.002, sd = 0.4,
         width = 1, height = 1, quiet = 0),
    list(what = "3000 points, crowded cells", npts = n, mean = 0.002, sd = 0.015,
         width = 1, height = 1, quiet = 0)), dminl_args, seeds = big_seeds)
  compare_cases("dminlul", list(
    list(what = "3000 points, dense, bounded, off the origin", npts = n, field = c(-1, 1, 2, 3),
         mean = spacing_for(n, 0.45, 2), sd = 0.002, lower = spacing_for(n, 0.4, 2),
         upper = spacing_for(n, 0.5, 2), quiet = 0),
    # too far from the origin for the float screen: every point on its
    # square (invariant 9 of src/EXACTNESS.md)
    list(what = "3000 points, far off the origin", npts = n, field = c(2^30, 2^30 + 1, 0, 1),
         mean = spacing_for(n, 0.3), sd = 0.001, lower = 0, upper = -1, quiet = 0)),
    dminlul_args, seeds = big_seeds)
  compare_cases("dminlul3d", list(
    list(what = "3000 points, density 0.2", npts = n, width = 1, height = 1, depth = 1,
         mean = (6 * 0.2 / (pi * n))^(1 / 3), sd = 0.005, lower = 0, upper = -1, quiet = 0),
    list(what = "2000 points, flat box", npts = 2000, width = 2, height = 1, depth = 0.05,
         mean = 0.02, sd = 0.002, lower = 0, upper = Inf, quiet = 1),
    list(what = "2000 points, crowded cells", npts = 2000, width = 1, height = 1, depth = 1,
         mean = 0.005, sd = 0.03, lower = 0, upper = -1, quiet = 0)),
    dminlul3d_args, seeds = big_seeds)
  compare_cases("dminlulfix2", list(
    list(what = "2000 points beside a fixed grid", npts = 2000, field = c(0, 1, 0, 1),
         mean = 0.01, sd = 0.002, lower = 0, upper = -1, quiet = 0,
         xfix = rep(grid, each = length(grid)), yfix = rep(grid, length(grid)), dfix = 0.03)),
    dminlulfix2_args, seeds = big_seeds)
  # dmax over two cells, within one, over many; and not positive, where
  # every query scans (invariant 4 of src/EXACTNESS.md)
  compare_cases("dminacc", list(
    list(what = "2000 points, soft", npts = 2000, width = 60, height = 60,
         acc = c(0, 0.3, 0.9, 1, 1), dmax = 3, dstep = 1),
    list(what = "3000 points, dmax within a cell", npts = n, width = 100, height = 100,
         acc = c(0, 0.5, 1), dmax = 1.5, dstep = 1),
    list(what = "1000 points, dmax of four spacings", npts = 1000, width = 100, height = 100,
         acc = seq(0, 1, length.out = 15), dmax = 12.5, dstep = 1.5),
    list(what = "2000 points, dmax 0", npts = 2000, width = 10, height = 20,
         acc = c(0.5, 1), dmax = 0, dstep = 1)), dminacc_args, seeds = big_seeds)
})

test_that("a pattern whose bins take megabytes begins as a small one", {
  # the large runs' bins are fuller and lie in scratch of megabytes, on
  # huge pages where the system gives them; their first points must be
  # those of a small run, held to the reference, with the same seed
  big <- list(
    list(name = "dminsd", args = dminsd_args, large = 200000,
         cs = list(width = 1, height = 1, mean = spacing_for(200000, 0.3), sd = 0)),
    list(name = "dminlul3d", args = dminlul3d_args, large = 140000,
         cs = list(width = 1, height = 1, depth = 1, mean = (6 * 0.2 / (pi * 140000))^(1 / 3),
                   sd = 0.0002, lower = 0, upper = -1, quiet = 1)))
  small <- 3000
  for (b in big) {
    first <- expect_as_reference(b$name, b$args(c(b$cs, npts = small)), seed = 3,
                                 label = "small run")$out
    large <- run_entry(b$name, b$args(c(b$cs, npts = b$large)), "rovimal", seed = 3)$out
    for (v in c("xpts", "ypts", "zpts", "dmins", "nrejects")) {
      if (!is.null(first[[v]]))
        expect_identical(large[[v]][seq_len(small)], first[[v]], label = paste(b$name, v))
    }
    expect_true(large$xpts[1] != -1, label = b$name)
  }
})

test_that("ties on cell boundaries decide as the scan does", {
  # (exact by invariants 1 and 2 of src/EXACTNESS.md)
  # 1024 points of distance 1/32 in the unit square, whose cells are then
  # 1/16 wide: every point goes on a lattice node, exactly 1/32 from its
  # neighbours (accepted), every other node on cell boundaries; the last
  # node first gets candidates a little nearer than 1/32 to a neighbour,
  # in x across a cell boundary and then in y (rejected), then the node
  # itself
  lattice <- expand.grid(x = 0:31 / 32, y = 0:31 / 32)
  last <- 16 * 32 + 18
  nodes <- rbind(lattice[-last, ], lattice[last, ] + c(2^-20, 0),
                 lattice[last, ] - c(0, 2^-30), lattice[last, ])
  tie <- list(npts = 1024, mean = 1 / 32, sd = 0, width = 1, height = 1)
  r <- expect_as_reference("dminsd", dminsd_args(tie), label = "lattice ties",
                           script = list(unif = as.vector(t(as.matrix(nodes)))))
  expect_identical(r$out$nrejects[1024], 2L)
  expect_identical(sum(r$out$nrejects), 2L)
})

test_that("distances at the edge of the float screen decide as the scan does", {
  # (exact by invariant 9 of src/EXACTNESS.md)
  # The lattice above, d at 1/32 or a little below it, so that the nodes
  # lie at d, or beyond it by 2^-14 of it (just outside the float
  # screen's bounds) or by 2^-17 (inside them).  The last node then gets
  # candidates nearer its right-hand neighbour by the amounts given, each
  # rejected while it lies nearer than d, then the node itself.  In the
  # last two rows the candidate's float rounds away from its neighbour
  # or towards it by half a float step, farther than a tighter screen
  # would allow for: the float square alone would take it as beyond d,
  # or as nearer, the wrong way.
  lattice <- expand.grid(x = 0:31 / 32, y = 0:31 / 32)
  last <- 16 * 32 + 18
  steps <- 2^-c(9, 17, 19, 20, 23, 30)
  cases <- list(list(d = 1 / 32, nearer = steps),
                list(d = (1 - 2^-14) / 32, nearer = steps),
                list(d = (1 - 2^-17) / 32, nearer = steps),
                list(d = 1 / 32 - 2^-26, nearer = c(2^-25 - 2^-40, 2^-30)),
                list(d = 1 / 32 - 2^-25 - 2^-39, nearer = 2^-25 + 2^-40))
  for (cs in cases) {
    nodes <- rbind(as.matrix(lattice[-last, ]),
                   cbind(lattice$x[last] + cs$nearer, lattice$y[last]),
                   as.matrix(lattice[last, ]))
    tie <- list(npts = 1024, mean = cs$d, sd = 0, width = 1, height = 1)
    r <- expect_as_reference("dminsd", dminsd_args(tie), label = sprintf("d = %.17g", cs$d),
                             script = list(unif = as.vector(t(nodes))))
    # candidates are rejected up to the first that lies at d or beyond
    rejected <- sum(cumprod(1 / 32 - cs$nearer < cs$d))
    expect_identical(r$out$nrejects[1024], as.integer(rejected))
    expect_identical(sum(r$out$nrejects), as.integer(rejected))
  }
})

test_that("the relocation and bivariate simulators match their reference at size", {
  n <- 1500
  compare_cases("dminlulbd", list(
    list(what = "1500 points, density 0.3, off the origin", npts = n, field = c(1, 2, -1, 0),
         mean = spacing_for(n, 0.3), sd = 0.001, lower = 0, upper = -1),
    list(what = "1500 points, sparse", npts = n, field = c(0, 1, 0, 1),
         mean = spacing_for(n, 0.02), sd = 0.001, lower = 0, upper = -1)),
    dminlulbd_args, seeds = 1)
  compare_cases("dminacc_bd", list(
    list(what = "1500 points, soft", npts = n, width = 40, height = 40,
         acc = c(0, 0.3, 0.9, 1, 1), dmax = 3, dstep = 1)), dminacc_bd_args, seeds = 1)
  # starting points NaN, infinite and off the field are tested by every
  # cell (invariant 3 of src/EXACTNESS.md)
  compare_cases("bdmin_bd", list(
    list(what = "1000 + 1000 points, NaN and infinite starting points", n1 = 1000, n2 = 1000,
         field = c(0, 1, 0, 1), params = c(0.012, 0.001, 0.01, 0.001, 0.008, 0.001, 0, -1),
         nsweeps = 3, verbose = 0, start = 1, nan_at = c(5, 1500), inf_at = c(2, 1999)),
    list(what = "1500 + 500 points off the origin", n1 = 1500, n2 = 500,
         field = c(-2, 0, 3, 4), params = c(0.02, 0.002, 0.015, 0.002, 0.018, 0, 0, -1),
         nsweeps = 2, verbose = 0, start = 2, nan_at = NULL, inf_at = NULL)),
    bdmin_bd_args, seeds = 1:2)
})

test_that("the relocation simulators match their reference from a packed corner", {
  # (exact by invariants 1, 3 and 11 of src/EXACTNESS.md)
  # 256 points start on a lattice of step 1/2 in the corner [0, 8)^2 of a
  # 64 x 64 window, whose cells are then 4 wide: 64 points to a cell,
  # nodes on the cell boundaries, and early candidates far from every
  # point, beyond dmax or found only rings away. Every later draw is a
  # multiple of 1/1024, so candidates fall on boundaries and tie.
  corner <- expand.grid(x = 0:15 / 128, y = 0:15 / 128)
  set.seed(11)
  tail <- round(runif(6e5) * 1024) / 1024
  tail[tail == 1] <- 0.5
  unif <- c(rbind(corner$x, corner$y), tail)
  n <- 256
  acc <- list(npts = n, width = 64, height = 64, acc = c(0, 0.3, 0.6, 0.9, 1, 1, 1, 1),
              dmax = 6, dstep = 1)
  r <- expect_as_reference("dminacc_bd", dminacc_bd_args(acc), label = "packed corner",
                           script = list(unif = unif))
  expect_lt(r$draws[["unif"]], length(unif))
  lul <- list(npts = n, field = c(0, 64, 0, 64), mean = 1.5, sd = 0.8, lower = 0, upper = -1)
  norm <- round(rnorm(2e5) * 8) / 8
  r <- expect_as_reference("dminlulbd", dminlulbd_args(lul), label = "packed corner",
                           script = list(unif = unif, norm = norm))
  expect_lt(r$draws[["unif"]], length(unif))
})

test_that("the pairwise simulators match their reference at size", {
  compare_cases("pairwise_amac", list(
    list(what = "600 points, soft", npts = 600, width = 1, height = 1, delta = 0.005,
         phi = 0.08, kappa = 0.2),
    list(what = "800 points, hard core only", npts = 800, width = 2, height = 1, delta = 0.02,
         phi = 0.02, kappa = 1),
    # products near 0 and near 1, decided from bounds on their factors
    list(what = "600 points, steep", npts = 600, width = 1, height = 1, delta = 0.002,
         phi = 0.03, kappa = 50),
    list(what = "600 points, weak, wide", npts = 600, width = 1, height = 1, delta = 0,
         phi = 0.12, kappa = 0.01)), pairwise_amac_args, seeds = 1:2)
  lut <- list(hvals = c(0, seq(0.3, 1, length.out = 9)), hdists = seq(0.005, 0.04, length.out = 10))
  compare_cases("pipp_lookup", list(
    list(what = "1500 points, torus, NaN and infinite points", npts = 1500,
         field = c(0, 1, 0, 1), nsweeps = 2, verbose = 0, torus = 1, start = 1,
         nan_at = 700, inf_at = c(3, 900), hvals = lut$hvals, hdists = lut$hdists),
    list(what = "1500 points, plain, off the origin", npts = 1500, field = c(-1, 1, 2, 3),
         nsweeps = 2, verbose = 0, torus = 0, start = 2, nan_at = NULL, inf_at = NULL,
         hvals = lut$hvals, hdists = lut$hdists * 1.5),
    # steps: a repeated distance, whose two values meet in one place
    list(what = "1500 points, torus, steps", npts = 1500, field = c(0, 1, 0, 1), nsweeps = 2,
         verbose = 0, torus = 1, start = 3, nan_at = NULL, inf_at = NULL,
         hvals = c(0.3, 0.3, 0.8, 0.8), hdists = c(0, 0.02, 0.02, 0.035)),
    # a dip narrower than the distances one square of a bound takes
    list(what = "1500 points, plain, a narrow dip", npts = 1500, field = c(0, 1, 0, 1),
         nsweeps = 2, verbose = 0, torus = 0, start = 4, nan_at = NULL, inf_at = NULL,
         hvals = c(1, 1, 0.2, 1), hdists = c(0.002, 0.03, 0.03001, 0.03002))), pipp_args,
    seeds = 1)
  compare_cases("pipp2_lookup", list(
    list(what = "800 + 800 points, type 1 held, torus", n1 = 800, n2 = 800,
         field = c(0, 1, 0, 1), fix = 1, nsweeps = 2, verbose = 0, torus = 1, start = 1,
         h1 = list(v = c(0, 0.5, 1), d = c(0.005, 0.015, 0.03)), h2 = list(v = c(0, 1), d = c(0.01, 0.02)),
         h12 = list(v = c(0.2, 0.2, 1), d = c(0, 0.01, 0.04)), nan_at = NULL, inf_at = NULL),
    # hard cores of three sizes, each kind of point met by its own
    list(what = "600 + 600 points, all move, torus, three hard cores", n1 = 600, n2 = 600,
         field = c(0, 1, 0, 1), fix = 0, nsweeps = 2, verbose = 0, torus = 1, start = 2,
         h1 = list(v = c(0.8, 1), d = c(0.014, 0.06)), h2 = list(v = c(0.8, 1), d = c(0.02, 0.05)),
         h12 = list(v = c(0.9, 1), d = c(0.009, 0.04)), nan_at = NULL, inf_at = NULL)),
    pipp2_args, seeds = 1)
  # a starting lattice whose nodes lie on the cell boundaries and on the
  # torus's edges, 1/32 apart, the table reaching nearly that far
  lattice <- expand.grid(x = 0:31 / 32, y = 0:31 / 32)
  for (torus in 0:1) {
    args <- pipp_args(list(npts = 1024, field = c(0, 1, 0, 1), nsweeps = 1, verbose = 0,
                           torus = torus, start = 1, hvals = c(0.2, 1), hdists = c(0, 0.03)))
    args$xpts <- lattice$x
    args$ypts <- lattice$y
    for (s in 1:2) expect_as_reference("pipp_lookup", args, seed = s, label = "lattice start")
  }
  # a start crowded into a corner, far more points than its cells hold:
  # the index's overflow, emptied as the sweep moves them out
  args <- pipp_args(list(npts = 1000, field = c(0, 1, 0, 1), nsweeps = 2, verbose = 0,
                         torus = 0, start = 3, hvals = lut$hvals, hdists = lut$hdists))
  args$xpts <- args$xpts * 0.05
  args$ypts <- args$ypts * 0.05
  expect_as_reference("pipp_lookup", args, seed = 1, label = "crowded start")
})

test_that("products multiply their factors in index order at size", {
  # (exact by invariant 14 of src/EXACTNESS.md)
  # Point 0's first candidate has three neighbours, points 1 and 2 at 1/64
  # (h = 0.51) and point 3 at 1/32 (h = 0.53), the rest of the pattern
  # beyond the table.  In index order the product is 0.53 * (0.51 * 0.51),
  # an ulp below 0.51 * (0.51 * 0.53), the product of every other order;
  # the acceptance draw equals it, so only the index order rejects.  Then
  # point 0 goes back where it stood, and every other point is redrawn
  # where it stands; all are accepted.
  a <- 0.51
  b <- a + (1 / 32 - 1 / 64) * ((0.53 - a) / (1 / 32 - 1 / 64))
  in_order <- b * (a * a)
  expect_true(a * (a * b) > in_order)
  far <- expand.grid(x = (0:23 + 0.5) / 24, y = (0:23 + 0.5) / 24)
  far <- far[pmax(abs(far$x - 0.5), abs(far$y - 0.5)) > 0.06, ]
  x <- c(0.25, 0.5 + 1 / 64, 0.5, 0.5 - 1 / 32, far$x)
  y <- c(0.25, 0.5, 0.5 + 1 / 64, 0.5, far$y)
  args <- pipp_args(list(npts = length(x), field = c(0, 1, 0, 1), nsweeps = 1, verbose = 0,
                         torus = 0, start = 1, hvals = c(a, 0.53), hdists = c(1 / 64, 1 / 32)))
  args$xpts <- x
  args$ypts <- y
  unif <- c(0.5, 0.5, in_order, 0.25, 0.25, 0, rbind(x[-1], y[-1], 0))
  r <- expect_as_reference("pipp_lookup", args, label = "order of the factors",
                           script = list(unif = unif))
  expect_identical(r$draws[["unif"]], as.double(length(unif)))
  expect_identical(r$out$xpts, x)
})

test_that("products decide as the scan does at the edge of the float screen", {
  # (exact by invariants 9 and 10 of src/EXACTNESS.md)
  # The 1/32 lattice, every point redrawn where it stands but one, whose
  # candidate lies left of its right-hand neighbour by 1/64 and 0.4 of a
  # float step (2^-24), nearer or farther: its float rounds to 1/64 from
  # the neighbour.  The table's step, or its hard core, lies 0.2 of a step
  # from 1/64 the candidate's way, so that the float square alone puts
  # the candidate on the wrong side of it.  For the step the table
  # reaches just so far that a boundary of the bins of squares (bin 156
  # of 1024) lies 0.1 of a step from 1/64, between it and the step: a bin
  # not widened for the floats' rounding would hold only values of the
  # other side.
  lattice <- expand.grid(x = 0:31 / 32, y = 0:31 / 32)
  last <- 16 * 32 + 18
  step <- 2^-24
  # the table's last distance whose bins of squares put the root r on a
  # boundary (beyond_sq and the bins' scale, as the library forms them)
  reach_for <- function(r) sqrt(r^2 * 1024 / 156 / (1 + 2^-50))
  boundary <- function(dl) 156 / (1024 / ((dl * dl) * (1 + 2^-50)))
  cases <- list()
  for (side in c(1, -1)) {
    dl <- reach_for(1 / 64 + side * 0.1 * step)
    ds <- 1 / 64 + side * 0.2 * step
    expect_true(side * (boundary(dl) - 1 / 64^2) > 0 && side * (ds^2 - boundary(dl)) > 0)
    cases[[length(cases) + 1]] <- list(
      what = "step", side = side, u3 = 0.75, accepted = side > 0,
      hvals = c(0.5, 0.5, 1, 1), hdists = c(1 / 128, ds, ds, dl))
    cases[[length(cases) + 1]] <- list(
      what = "hard core", side = side, u3 = 0.25, accepted = side > 0,
      hvals = c(0.5, 1), hdists = c(1 / 64 + side * 0.2 * step, 0.04))
  }
  for (cs in cases) {
    cx <- lattice$x[last + 1] - 1 / 64 - cs$side * 0.4 * step
    cy <- lattice$y[last]
    own <- rbind(lattice$x, lattice$y, 0)
    unif <- c(own[, seq_len(last - 1)], cx, cy, cs$u3,
              if (!cs$accepted) own[, last], own[, -seq_len(last)])
    for (torus in 0:1) {
      args <- pipp_args(list(npts = 1024, field = c(0, 1, 0, 1), nsweeps = 1, verbose = 0,
                             torus = torus, start = 1, hvals = cs$hvals, hdists = cs$hdists))
      args$xpts <- lattice$x
      args$ypts <- lattice$y
      r <- expect_as_reference("pipp_lookup", args,
                               label = sprintf("%s, side %d, torus %d", cs$what, cs$side, torus),
                               script = list(unif = unif))
      expect_identical(r$out$xpts[last], if (cs$accepted) cx else lattice$x[last])
      expect_identical(r$draws[["unif"]], as.double(length(unif)))
    }
  }
})

test_that("a long product of bounds decides as the scan does", {
  # (exact by invariants 10 and 14 of src/EXACTNESS.md)
  # 1024 points packed so close that each meets the other 1023 in a table
  # of the one value 0.7, whose nearest float lies below it.  Point 1's
  # candidate, where it stands, has the product p = 0.7^1023 and a draw
  # 2^-20 of p below it: accepted.  Bounds rounded to the nearest floats
  # would put the upper one 2^-14 of p below p, and so reject it.
  grid <- expand.grid(x = 0.5 + 0:31 / 1024, y = 0.5 + 0:31 / 1024)
  p <- 1
  for (k in seq_len(nrow(grid) - 1)) p <- 0.7 * p
  args <- pipp_args(list(npts = nrow(grid), field = c(0, 1, 0, 1), nsweeps = 1, verbose = 0,
                         torus = 0, start = 1, hvals = c(0.7, 0.7), hdists = c(0, 0.1)))
  args$xpts <- grid$x
  args$ypts <- grid$y
  unif <- c(rbind(grid$x, grid$y, c(p * (1 - 2^-20), rep(0, nrow(grid) - 1))))
  r <- expect_as_reference("pipp_lookup", args, label = "long product",
                           script = list(unif = unif))
  expect_identical(r$draws[["unif"]], as.double(length(unif)))
  expect_identical(r$out$xpts, grid$x)
})
