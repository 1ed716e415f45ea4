# The relocation and bivariate simulators (relocation.cpp: dminlulbd,
# dminacc_bd, bdmin_bd, bdmin_check) against their reference
# transcription (helper-reference.R), then at the sizes where the
# neighbour index acts.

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

# ---- at the sizes where the neighbour index acts ------------------------
# Thousands of points, dense and sparse, distances that now and then reach
# across most of the field, and ties on cell boundaries.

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
