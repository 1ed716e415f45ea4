# Nearest-neighbour rule and toroidal distance, through every form.

# Set: point 1 and point 2 are both at distance 1 from the query (0, 0);
# point 0 is farther; point 3 coincides with the query.
xs <- c(3, 1, 0, 0)
ys <- c(0, 0, 1, 0)

nn_cases <- data.frame(
  what    = c("tie goes to the lower index", "skip leaves a point out",
              "skip -1 leaves nothing out", "skip past the end leaves nothing out",
              "coincident point found at 0", "only point skipped",
              "empty set", "negative count"),
  npts    = c(3, 4, 4, 4, 4, 1, 0, -1),
  skip    = c(-1, 3, -1, 4, -1, 0, -1, -1),
  nearest = c(1, 1, 3, 3, 3, -1, -1, -1),
  dist    = c(1, 1, 0, 0, 0, 0, 0, 0)
)

test_that("the nearest-neighbour rule holds in both planar forms", {
  for (i in seq_len(nrow(nn_cases))) {
    cs <- nn_cases[i, ]
    direct_r <- direct("nnd", xs, ys, as.integer(cs$npts), 0, 0, as.integer(cs$skip),
                       nearest = integer(1), dist = double(1))
    c_r <- .C("rovnndp", xs, ys, as.integer(cs$npts), 0, 0, as.integer(cs$skip),
              nearest = integer(1), dist = double(1), PACKAGE = "rovimal")
    for (r in list(direct_r, c_r)) {
      expect_identical(r$nearest, as.integer(cs$nearest), label = cs$what)
      expect_identical(r$dist, cs$dist, label = cs$what)
    }
  }
})

test_that("the 3-D search follows the same rule", {
  zs <- c(0, 0, 0, 0)
  for (i in seq_len(nrow(nn_cases))) {
    cs <- nn_cases[i, ]
    r <- direct("nnd_3d", xs, ys, zs, as.integer(cs$npts), 0, 0, 0, as.integer(cs$skip),
                nearest = integer(1), dist = double(1))
    expect_identical(c(r$nearest, r$dist), c(cs$nearest, cs$dist), label = cs$what)
  }
  # z counts: the point above the query is farther than the one beside it
  r <- direct("nnd_3d", c(0, 0.6), c(0, 0), c(0.5, 0), 2L, 0, 0, 0, -1L,
              nearest = integer(1), dist = double(1))
  expect_identical(c(r$nearest, r$dist), c(0, 0.5))
})

test_that("the forms without skip report an empty set as far away", {
  cases <- list(list(n = 0L, nearest = -1L, dist = 9999999),
                list(n = -1L, nearest = -1L, dist = 0),
                list(n = 4L, nearest = 3L, dist = 0))
  for (cs in cases) {
    r2 <- direct("nnd_n", xs, ys, cs$n, 0, 0, nearest = integer(1), dist = double(1))
    r3 <- direct("nnd_n_3d", xs, ys, double(4), cs$n, 0, 0, 0,
                 nearest = integer(1), dist = double(1))
    for (r in list(r2, r3)) {
      expect_identical(r$nearest, cs$nearest)
      expect_identical(r$dist, cs$dist)
    }
  }
})

test_that("squared distances are compared and one root is taken", {
  # The nearest distance is the root of the smallest squared distance.
  set.seed(3)
  px <- runif(50); py <- runif(50)
  r <- .C("rovnndp", px, py, 50L, 0.5, 0.5, -1L, nearest = integer(1),
          dist = double(1), PACKAGE = "rovimal")
  s <- (px - 0.5)^2 + (py - 0.5)^2
  expect_identical(r$nearest, which.min(s) - 1L)
  expect_identical(r$dist, sqrt(min(s)))
})

test_that("toroidal distance takes the shorter way on each axis", {
  cases <- data.frame(
    torus = c(1, 1, 1, 0, 0, 1),
    x1 = c(1, 0, 1, 1, 1, 0), y1 = c(0, 0, 1, 0, 0, 0),
    x2 = c(9, 5, 9, 9, 9, 12), y2 = c(0, 0, 9, 0, 0, 0),
    width = c(10, 10, 10, 10, -3, 10), height = c(10, 10, 10, 10, NaN, 10),
    dist = c(2, 5, sqrt(8), 8, 8, -2)
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    args <- list(as.integer(cs$torus), cs$x1, cs$y1, cs$x2, cs$y2, cs$width, cs$height)
    via_c <- do.call(.C, c("dist2d_tor_R", args, list(dist = double(1), NAOK = TRUE,
                                                   PACKAGE = "rovimal")))$dist
    via_direct <- do.call(direct, c("dist2d_tor", args, list(dist = double(1))))$dist
    expect_identical(via_c, abs(cs$dist), label = paste("case", i))
    expect_identical(via_direct, abs(cs$dist), label = paste("case", i))
  }
})

test_that("the R functions return nearest neighbours and distances", {
  r <- nnd(c(0, 1, 3), c(0, 0, 0))
  expect_identical(r$nearest, c(2L, 1L, 2L))
  expect_identical(r$dist, c(1, 1, 2))
  expect_identical(nnd(c(0, 1), c(0, 0), qx = 0.5, qy = 0)$nearest, 1L)
  none <- nnd(1, 1)
  expect_true(is.na(none$nearest) && is.na(none$dist))
  expect_equal(dist2d_tor(c(1, 0), 0, c(9, 5), 0, win = c(0, 10, 0, 10)), c(2, 5))
  expect_equal(dist2d_tor(c(1, 0), 0, c(9, 5), 0, win = c(-5, 5, 3, 13)), c(2, 5))
  expect_equal(dist2d_tor(1, 0, 9, 0, torus = FALSE), 8)
})

test_that("nnd reads one skip for every query point, and NA as none", {
  x <- c(0, 1, 3)
  y <- c(0, 0, 0)
  expect_identical(nnd(x, y, qx = c(0.9, 2.9), qy = c(0, 0), skip = 2)$nearest, c(1L, 3L))
  expect_identical(nnd(x, y, qx = c(0.9, 2.9), qy = c(0, 0), skip = NA)$nearest, c(2L, 3L))
})

test_that("dist2d_tor() on vectors gives the library's distance for each pair", {
  set.seed(6)
  x1 <- c(runif(100, -1, 2), 0, 0.25, 1)
  y1 <- runif(103)
  x2 <- c(runif(100), 0.5, 0.75, 0)
  y2 <- runif(103, -1, 2)
  for (torus in c(TRUE, FALSE)) {
    one <- vapply(seq_along(x1), function(i) {
      .C("dist2d_tor_R", as.integer(torus), x1[i], y1[i], x2[i], y2[i], 0.5, 1.5,
         dist = double(1), PACKAGE = "rovimal")$dist
    }, numeric(1))
    expect_identical(dist2d_tor(x1, y1, x2, y2, win = c(0, 0.5, 0, 1.5), torus = torus),
                     one)
  }
})

test_that("nearest distances in one call and by spatstat are the scan's", {
  set.seed(7)
  sets <- list(
    uniform = list(x = runif(3000), y = runif(3000)),
    on_a_line = list(x = runif(400), y = rep(0.3, 400)),
    copies = list(x = c(rep(0.5, 40), runif(200)), y = c(rep(0.5, 40), runif(200))),
    all_copies = list(x = rep(2, 5), y = rep(-1, 5)),
    # a tight cluster and one point far off: the grid must refine, then widen
    cluster = list(x = c(runif(2000, 0, 1e-9), 5), y = c(runif(2000, 0, 1e-9), 5)),
    lattice = list(x = rep(1:30, 30) / 30, y = rep(1:30, each = 30) / 30),
    two = list(x = c(0, 3), y = c(0, 4)))
  for (name in names(sets)) {
    s <- sets[[name]]
    # the plain scan, one query at a time
    scan <- vapply(seq_along(s$x), function(i) {
      r <- .C("rovnndp", s$x, s$y, length(s$x), s$x[i], s$y[i], i - 1L,
              nearest = integer(1), dist = double(1), PACKAGE = "rovimal")
      c(r$nearest + 1, r$dist)
    }, numeric(2))
    expect_identical(nnd(s$x, s$y), data.frame(nearest = as.integer(scan[1, ]),
                                               dist = scan[2, ]), label = name)
    expect_identical(rovimal:::nearest_batch(s$x, s$y, s$x, s$y, seq_along(s$x) - 1L)$dist,
                     scan[2, ], label = name)
    expect_identical(rovimal:::nn_dist(s$x, s$y), scan[2, ], label = name)
  }
})

test_that("queries in one call find the scan's point, ties and overflow included", {
  set.seed(8)
  # a lattice, whose queries at cell centres tie four ways; duplicates;
  # coordinates whose squares overflow, where every square ties at Inf
  lattice <- list(x = as.double(rep(0:9, 10)), y = as.double(rep(0:9, each = 10)))
  sets <- list(
    lattice = c(lattice, list(qx = c(rep(0:8, 9) + 0.5, 3, 3),
                              qy = c(rep(0:8, each = 9) + 0.5, 3, 3),
                              skip = c(rep(-1L, 81), 33L, -1L))),
    copies = list(x = rep(c(0.5, 0.2), 30), y = rep(c(0.5, 0.7), 30), qx = runif(50),
                  qy = runif(50), skip = sample(c(-1L, 0:59), 50, replace = TRUE)),
    overflow = list(x = c(runif(40), 1e300, -1e300), y = runif(42),
                    qx = c(1e300, 0, -1e300, 2e300, runif(4)), qy = c(0, 1e300, 0, 0, runif(4)),
                    skip = c(40L, -1L, 41L, -1L, -1L, 3L, -1L, 7L)),
    empty = list(x = double(0), y = double(0), qx = runif(10), qy = runif(10), skip = rep(-1L, 10)),
    alone = list(x = runif(40), y = runif(40), qx = runif(10), qy = runif(10), skip = rep(0L, 10)))
  for (name in names(sets)) {
    s <- sets[[name]]
    scan <- vapply(seq_along(s$qx), function(i) {
      r <- .C("rovnndp", s$x, s$y, length(s$x), s$qx[i], s$qy[i], s$skip[i],
              nearest = integer(1), dist = double(1), PACKAGE = "rovimal")
      c(r$nearest, r$dist)
    }, numeric(2))
    got <- rovimal:::nearest_batch(s$x, s$y, s$qx, s$qy, s$skip)
    expect_identical(got$nearest, as.integer(scan[1, ]), label = name)
    expect_identical(got$dist, scan[2, ], label = name)
  }
})
