# The sequential simulators (rovimal.cpp: dminsd, dminl, dminlul,
# dminlul3d, dminlulfix2, dminacc) against their reference transcription
# (helper-reference.R), then at the sizes where the neighbour index acts.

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

# ---- at the sizes where the neighbour index acts ------------------------
# Thousands of points, dense and sparse, distances that now and then reach
# across most of the field, and ties on cell boundaries.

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
