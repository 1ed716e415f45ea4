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
  # (exact by invariant 9 of src/EXACTNESS.md; screen_bounds() in
  # helper-reference.R gives the library's bounds)
  # A lattice of spacing g = 1/32, in the unit square (dminsd) and in a
  # box of two layers (dminlul3d, sd 0), every node placed where it
  # stands but one, placed last: its candidates lie t left of its
  # right-hand neighbour, in turn, each rejected while t < d, until one is
  # accepted.
  #  - ties: d = g, candidates nearer by steps, then the node itself;
  #  - bounds: d = g - 3a, candidates whose float distance lies 0.1 a
  #    within and beyond the near bound (a hit the floats decide, one the
  #    doubles decide), at d - 2^-30 and at exactly d, then 0.1 a within
  #    and beyond the far bound (a miss the doubles decide, one the floats
  #    pass over);
  #  - rounding: the candidate's float rounds half a float step away from
  #    its neighbour, or towards it, so that a screen without the floats'
  #    margin (a = 0) would take a hit as beyond d, or a miss as nearer.
  g <- 1 / 32
  a <- screen_bounds(g)$a
  b <- screen_bounds(g - 3 * a)
  steps <- 2^-c(9, 17, 19, 20, 23, 30)
  rows <- list(
    list(what = "ties", d = g, t = c(g - steps, g)),
    list(what = "near bound", d = g - 3 * a,
         t = c(b$near - 0.1 * a, b$near + 0.1 * a, g - 3 * a - 2^-30, g - 3 * a),
         floats = c("near", "between", "between", "between")),
    list(what = "far bound, within", d = g - 3 * a, t = b$far - 0.1 * a, floats = "between"),
    list(what = "far bound, beyond", d = g - 3 * a, t = c(b$near + 0.1 * a, b$far + 0.1 * a),
         floats = c("between", "far")),
    list(what = "rounding away", d = g - 2^-25 + 2^-38, t = c(g - 2^-25 + 2^-40, g),
         rounds = "far"),
    list(what = "rounding towards", d = g - 2^-25 - 2^-39, t = g - 2^-25 - 2^-40,
         rounds = "near"))
  lattices <- list(
    list(name = "dminsd", nodes = expand.grid(x = 0:31 * g, y = 0:31 * g), last = 16 * 32 + 18,
         sides = c(1, 1),
         args = function(n, d) dminsd_args(list(npts = n, mean = d, sd = 0, width = 1,
                                                height = 1))),
    list(name = "dminlul3d", nodes = expand.grid(x = 0:31 * g, y = 0:31 * g, z = 0:1 * g),
         last = 1024 + 16 * 32 + 18, sides = c(1, 1, 2 * g),
         args = function(n, d) dminlul3d_args(list(npts = n, width = 1, height = 1,
                                                   depth = 2 * g, mean = d, sd = 0, lower = 0,
                                                   upper = -1, quiet = 1))))
  for (lt in lattices) {
    nodes <- as.matrix(lt$nodes)
    node <- nodes[lt$last, ]
    right <- node[1] + g
    for (cs in rows) {
      x <- right - cs$t
      dist <- unname(right - x)
      # each candidate's float square lies where the row means it to, on
      # the side of the bounds (as floats) where the library's screen
      # compares it
      sf <- unname(as_float((as_float(right) - as_float(x))^2))
      side <- function(b) ifelse(sf < as_float(b$near^2), "near",
                                 ifelse(sf > as_float(b$far^2), "far", "between"))
      if (!is.null(cs$floats)) expect_identical(side(b), cs$floats, label = cs$what)
      if (!is.null(cs$rounds)) {
        expect_identical(side(screen_bounds(cs$d))[1], "between", label = cs$what)
        expect_identical(side(screen_bounds(cs$d, a = 0))[1], cs$rounds, label = cs$what)
        expect_identical(dist[1] < cs$d, cs$rounds == "far", label = cs$what)
      }
      candidates <- cbind(x, matrix(node[-1], length(x), length(node) - 1, byrow = TRUE))
      # the uniforms that put a candidate there, each coordinate over its side
      script <- sweep(rbind(nodes[-lt$last, ], candidates), 2, lt$sides, "/")
      r <- expect_as_reference(lt$name, lt$args(nrow(nodes), cs$d),
                               label = sprintf("%s, d = %.17g", cs$what, cs$d),
                               script = list(unif = as.vector(t(script))))
      rejected <- sum(cumprod(dist < cs$d))
      expect_identical(r$out$nrejects[nrow(nodes)], as.integer(rejected), label = cs$what)
      expect_identical(sum(r$out$nrejects), as.integer(rejected), label = cs$what)
    }
  }
})
