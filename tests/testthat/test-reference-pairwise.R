# The interaction functions and the pairwise simulators (pairwise.cpp:
# pairwise_amac, pipp_lookup, pipp2_lookup) against their reference
# transcription (helper-reference.R), then at the sizes where the
# neighbour index acts.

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
  # (exact by invariants 9 and 10 of src/EXACTNESS.md; screen_bounds() in
  # helper-reference.R gives the library's bounds)
  # The 1/32 lattice, every point redrawn where it stands but one, whose
  # candidates lie t left of its right-hand neighbour, in turn, until one
  # is accepted (or, all rejected, the point's own place).
  #  - step, hard core: t is 1/64 and 0.4 of a float step (2^-24), nearer
  #    or farther: its float rounds to 1/64 from the neighbour. The
  #    table's step, or its hard core, lies 0.2 of a step from 1/64 the
  #    candidate's way, so that the float square alone puts the candidate
  #    on the wrong side of it. For the step the table reaches just so far
  #    that a boundary of the bins of squares (bin 156 of 1024) lies 0.1
  #    of a step from 1/64, between it and the step: a bin not widened for
  #    the floats' rounding would hold only values of the other side.
  #  - table's end: a step as the table's last distance, beyond which the
  #    floats pass a point over as a factor of 1, 0.45 of a float step from
  #    1/64, and the candidate 0.49 of a step from it, whose float still
  #    rounds to 1/64: nearly the most a float may move.
  #  - hard core bounds: a hard core of 1/64, candidates whose float
  #    distance lies 0.1 a within and beyond the screen's near bound (in
  #    the hard core by the floats, and by the doubles), then within and
  #    beyond its far bound (outside it by the doubles, and by the floats).
  lattice <- expand.grid(x = 0:31 / 32, y = 0:31 / 32)
  last <- 16 * 32 + 18
  right <- lattice$x[last + 1]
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
    t <- 1 / 64 + side * 0.4 * step
    cases[[length(cases) + 1]] <- list(
      what = sprintf("step, side %d", side), t = t, u3 = 0.75, accepted = side > 0,
      hvals = c(0.5, 0.5, 1, 1), hdists = c(1 / 128, ds, ds, dl))
    cases[[length(cases) + 1]] <- list(
      what = sprintf("hard core, side %d", side), t = t, u3 = 0.25, accepted = side > 0,
      hvals = c(0.5, 1), hdists = c(1 / 64 + side * 0.2 * step, 0.04))
    end <- 1 / 64 + side * 0.45 * step
    cases[[length(cases) + 1]] <- list(
      what = sprintf("table's end, side %d", side), t = 1 / 64 + side * 0.49 * step, u3 = 0.75,
      accepted = side > 0, hvals = c(0.5, 0.5, 1), hdists = c(1 / 128, end, end))
  }
  core <- 1 / 64
  b <- screen_bounds(core)
  a <- b$a
  for (t in list(c(b$near - 0.1 * a, b$near + 0.1 * a, b$far - 0.1 * a), b$far + 0.1 * a)) {
    # each float square on the side of the bounds (as floats) it is meant for
    sf <- as_float((right - as_float(right - t))^2)
    expect_identical(sf < as_float(b$near^2), t < b$near)
    expect_identical(sf > as_float(b$far^2), t > b$far)
    cases[[length(cases) + 1]] <- list(
      what = sprintf("hard core bounds, %d candidates", length(t)), t = t, u3 = 0.25,
      accepted = right - (right - t) >= core, hvals = c(0.5, 1), hdists = c(core, 0.04))
  }
  for (cs in cases) {
    cx <- right - cs$t
    cy <- lattice$y[last]
    taken <- seq_len(if (any(cs$accepted)) which(cs$accepted)[1] else length(cx))
    own <- rbind(lattice$x, lattice$y, 0)
    unif <- c(own[, seq_len(last - 1)], rbind(cx, cy, cs$u3)[, taken],
              if (!any(cs$accepted)) own[, last], own[, -seq_len(last)])
    for (torus in 0:1) {
      args <- pipp_args(list(npts = 1024, field = c(0, 1, 0, 1), nsweeps = 1, verbose = 0,
                             torus = torus, start = 1, hvals = cs$hvals, hdists = cs$hdists))
      args$xpts <- lattice$x
      args$ypts <- lattice$y
      r <- expect_as_reference("pipp_lookup", args,
                               label = sprintf("%s, torus %d", cs$what, torus),
                               script = list(unif = unif))
      expect_identical(r$out$xpts[last],
                       if (any(cs$accepted)) cx[which(cs$accepted)[1]] else lattice$x[last])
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
