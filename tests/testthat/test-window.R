# Simulation in polygon and mask windows: the model runs in the window's
# frame, and the pattern is what falls in the window.

sg <- asNamespace("spatstat.geom")

# The unit square with a square hole, as a polygon and as a mask, the
# rectangle of the same frame; and a frame off the origin, so that the
# simulators that work from the origin must move their points.
holed <- function(shift = c(0, 0)) {
  sg$owin(poly = list(list(x = c(0, 1, 1, 0) + shift[1], y = c(0, 0, 1, 1) + shift[2]),
                      list(x = c(0.3, 0.3, 0.7, 0.7) + shift[1],
                           y = c(0.3, 0.7, 0.7, 0.3) + shift[2])))
}
windows <- list(polygon = holed(c(2, -1)), mask = sg$as.mask(holed(c(2, -1)), dimyx = 50),
                rectangle = sg$owin(c(2, 3), c(-1, 0)))

# Each simulator with arguments for about 40 points in the unit square;
# `exact` for the sequential ones, which give exactly n.
simulators <- list(
  dminsd = list(args = list(40, mean = 0.06, sd = 0.01), exact = TRUE),
  dminl = list(args = list(40, mean = 0.06, sd = 0.01), exact = TRUE),
  dminlul = list(args = list(40, mean = 0.06, sd = 0.01, lower = 0.03), exact = TRUE),
  dminlulfix2 = list(args = list(40, mean = 0.06, xfix = 2.5, yfix = -0.5, dfix = 0.1),
                     exact = TRUE),
  dminacc = list(args = list(40, acc = c(0, 1), dmax = 0.05, dstep = 0.05), exact = TRUE),
  dminlulbd = list(args = list(40, mean = 0.06, sd = 0.01), exact = FALSE),
  dminacc_bd = list(args = list(40, acc = c(0, 1), dmax = 0.05, dstep = 0.05), exact = FALSE),
  pairwise_amac = list(args = list(40, delta = 0.04, phi = 0.08), exact = FALSE),
  bdmin_bd = list(args = list(d1 = c(0.05, 0), d2 = c(0.05, 0), d12 = c(0.03, 0),
                              nsweeps = 2), exact = FALSE, start = 2L),
  pipp_lookup = list(args = list(hvals = data.frame(dist = c(0.03, 0.06), value = c(0, 1)),
                                 nsweeps = 2), exact = FALSE, start = 1L),
  pipp2_lookup = list(args = list(h1 = data.frame(dist = 0.04, value = 1),
                                  h2 = data.frame(dist = 0.04, value = 1),
                                  h12 = data.frame(dist = c(0.05, 0.05), value = c(0, 1)),
                                  nsweeps = 2, fix = "type1"),
                      exact = FALSE, start = 2L))

# A uniform start of about 40 points in window `win` (types alternating).
start_in <- function(win, types) {
  x <- runif(70, win$xrange[1], win$xrange[2])
  y <- runif(70, win$yrange[1], win$yrange[2])
  ok <- sg$inside.owin(x, y, win)
  s <- list(x = x[ok], y = y[ok])
  if (types == 2L) s$type <- rep(1:2, length.out = sum(ok))
  s
}

run_in <- function(name, win, seed) {
  s <- simulators[[name]]
  set.seed(seed)
  args <- if (is.null(s$start)) s$args else c(list(start_in(win, s$start)), s$args)
  do.call(name, c(args, list(win = win)))
}

test_that("every simulator keeps its points in the window, reproducibly", {
  for (name in names(simulators)) {
    for (kind in names(windows)) {
      win <- windows[[kind]]
      p <- run_in(name, win, 11)
      label <- paste(name, "in a", kind)
      expect_true(p$success, label = label)
      expect_true(all(sg$inside.owin(p$x, p$y, win)), label = label)
      if (simulators[[name]]$exact) expect_identical(length(p$x), 40L, label = label)
      expect_identical(run_in(name, win, 11), p, label = label)
      # the pattern's window is the one given, as spatstat sees it
      X <- spatstat.geom::as.ppp(p)
      expect_identical(X$window$type, win$type, label = label)
      expect_equal(spatstat.geom::area.owin(X$window), spatstat.geom::area.owin(win),
                   label = label)
      expect_identical(p$owin, if (kind != "rectangle") win, label = label)
      if (kind != "rectangle") {
        expect_identical(p$window, c(2, 3, -1, 0), label = label)
      }
    }
  }
})

test_that("the count of the other simulators varies about the window's share", {
  counts <- vapply(1:30, function(seed) length(run_in("pairwise_amac", windows$polygon, seed)$x),
                   integer(1))
  # 48 points in the frame, 84% of it in the window
  expect_gt(length(unique(counts)), 3)
  expect_lt(abs(mean(counts) - 40), 3)
})

test_that("n points in a polygon are the first n in it of one run in its frame", {
  frame <- c(2, 3, -1, 0)
  cases <- list(
    list(f = dminsd, args = list(mean = 0.05, sd = 0.01)),
    list(f = dminl, args = list(mean = 0.05, sd = 0.02)),
    list(f = dminlul, args = list(mean = 0.05, sd = 0.01, lower = 0.04, upper = 0.06)),
    list(f = dminlulfix2, args = list(mean = 0.05, xfix = c(2.1, 2.9), yfix = c(-0.1, -0.9),
                                      dfix = 0.2)),
    list(f = dminacc, args = list(acc = c(0, 1), dmax = 0.04, dstep = 0.04)))
  for (case in cases) {
    set.seed(5)
    p <- do.call(case$f, c(list(60, win = windows$polygon), case$args))
    after <- .Random.seed
    set.seed(5)
    big <- do.call(case$f, c(list(150, win = frame), case$args))
    inside <- which(sg$inside.owin(big$x, big$y, windows$polygon))[1:60]
    expect_identical(p$x, big$x[inside])
    expect_identical(p$y, big$y[inside])
    expect_identical(p$marks, lapply(big$marks, `[`, inside))
    expect_identical(p$info$frame_points, inside[60])
    expect_identical(p$info$total_rejects, sum(big$marks$nrejects[seq_len(inside[60])]))
    # R's generator is left where a run of the first try's points leaves it
    set.seed(5)
    do.call(case$f, c(list(rovimal:::sequential_points(60, rovimal:::check_win(windows$polygon)),
                           win = frame), case$args))
    expect_identical(after, .Random.seed)
  }
})

test_that("no points in a window draw nothing", {
  set.seed(2)
  before <- .Random.seed
  for (f in list(dminsd, dminlul)) {
    p <- f(0, mean = 0.05, win = windows$polygon)
    expect_identical(length(p$x), 0L)
    expect_true(p$success)
    expect_identical(p$info$frame_points, 0L)
  }
  expect_identical(.Random.seed, before)
})

test_that("a first try left short runs again to the same pattern", {
  w <- rovimal:::check_win(windows$mask)
  draw <- function(m, blank = rep(NA_real_, m), unset = rep(NA_integer_, m)) {
    .C("dminsd", 1, 1, m, 0.05, 0.02, xpts = blank, ypts = blank, dmins = blank,
       nrejects = unset, NAOK = TRUE, PACKAGE = "rovimal")
  }
  for (kind in c("Inversion", "Box-Muller")) {
    old <- RNGkind(normal.kind = kind)
    set.seed(8)
    # a pending Box-Muller normal, given up by every try alike
    rnorm(1)
    single <- rovimal:::sequential_runs(draw, 50, w, shift = TRUE)
    tries <- rovimal:::sequential_runs(draw, 50, w, shift = TRUE, first = 5)
    state <- .Random.seed
    capture.output(a <- single())
    assign(".Random.seed", state, envir = globalenv())
    capture.output(b <- tries())
    kept <- c("xpts", "ypts", "dmins", "nrejects", "frame")
    expect_identical(b[kept], a[kept], label = kind)
    RNGkind(normal.kind = old[2])
  }
})

test_that("the first k points of a sequential run are its run of k points", {
  # 20 points are placed by the plain scan, 3000 with the neighbour index
  cases <- list(
    list(f = dminsd, args = list(mean = 0.005, sd = 0.001)),
    list(f = dminsd, args = list(mean = 0.005)),
    list(f = dminl, args = list(mean = 0.005, sd = 0.002)),
    list(f = dminlul, args = list(mean = 0.005, sd = 0.001, lower = 0.004)),
    list(f = dminlulfix2, args = list(mean = 0.005, xfix = runif(50), yfix = runif(50),
                                      dfix = 0.01)),
    list(f = dminlul3d, args = list(mean = 0.02, sd = 0.005)),
    list(f = dminacc, args = list(acc = c(0, 1), dmax = 0.004, dstep = 0.004)))
  for (case in cases) {
    set.seed(3)
    few <- do.call(case$f, c(list(20), case$args))
    set.seed(3)
    many <- do.call(case$f, c(list(3000), case$args))
    expect_identical(few$x, many$x[1:20])
    expect_identical(few$y, many$y[1:20])
    expect_identical(few$z, many$z[1:20])
    expect_identical(few$marks, lapply(many$marks, `[`, 1:20))
  }
})

test_that("a run that stops keeps its points in the window, all of them known", {
  set.seed(4)
  expect_warning(p <- suppressWarnings(dminsd(200, mean = 0.1, win = windows$polygon),
                                       classes = "rovimal_infeasible"),
                 class = "rovimal_reject_cap")
  expect_false(p$success)
  expect_lt(length(p$x), 200)
  expect_true(all(is.finite(p$x)))
  expect_true(all(sg$inside.owin(p$x, p$y, windows$polygon)))
  expect_match(p$message, "fell in the window before it", fixed = TRUE)
  # the sequence the capped run placed, of which these are the points in
  # the window
  set.seed(4)
  # the frame run is as crowded as the window's, and warns so
  full <- withCallingHandlers(dminsd(p$info$frame_points, mean = 0.1, win = c(2, 3, -1, 0)),
                              rovimal_infeasible = function(w) invokeRestart("muffleWarning"))
  inside <- sg$inside.owin(full$x, full$y, windows$polygon)
  expect_identical(p$x, full$x[inside])
})

test_that("windows with no room are refused, naming `win`, with nothing drawn", {
  empty_mask <- sg$as.mask(sg$owin(), dimyx = 4)
  empty_mask$m[] <- FALSE
  flat <- suppressWarnings(sg$owin(poly = list(x = c(0, 1, 2), y = c(0, 0.5, 1))))
  # a sliver along the diagonal of its frame
  tiny <- sg$owin(poly = list(x = c(0, 1, 1), y = c(0, 1 - 1e-9, 1)))
  corner <- sg$owin(poly = list(x = c(0, 1, 1, 0, 0.5), y = c(0, 0, 1, 1, 0.5)))
  hole <- holed()
  cases <- list(
    list(quote(dminsd(10, 0.01, win = empty_mask)), "`win` must be a window of positive area (this mask owin has none"),
    list(quote(dminlulbd(10, 0.01, win = flat)), "`win` must be a window of positive area (this polygonal owin"),
    list(quote(dminsd(1e6, 1e-9, win = tiny)), "`win` must be a window that covers more of its frame"),
    list(quote(pairwise_amac(1e6, 1e-9, 1e-9, win = tiny)), "`win` must be a window that covers more"),
    list(quote(pipp_lookup(list(x = 0.5, y = 0.5), data.frame(dist = 0, value = 1), win = hole)),
         "`win`: point 1 of `start`, at (0.5, 0.5), lies outside the window a polygon in [0, 1] x [0, 1]"),
    list(quote(bdmin_bd(list(x = c(0.1, 0.9), y = c(0.5, 0.5), type = 1:2), d1 = c(0.1, 0),
                        d2 = c(0.1, 0), d12 = c(0.1, 0), win = corner)),
         "`win`: point 1 of `start`, at (0.1, 0.5), lies outside"))
  expect_refused_cases(cases, fixed = TRUE)
})

test_that("a thin window packs fewer points than a rectangle of its area", {
  # a ring of width 0.05 about the unit square, and a strip of its area:
  # the strip's own edges leave room, the ring's are no edges of the field
  ring <- rovimal:::check_win(sg$owin(poly = list(
    list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1)),
    list(x = c(0.05, 0.05, 0.95, 0.95), y = c(0.05, 0.95, 0.95, 0.05)))))
  strip <- rovimal:::check_win(c(0, 1, 0, ring$area))
  expect_equal(ring$area, 0.19)
  expect_warning(rovimal:::check_feasible("dminsd", 336, 0.02, 0, ring),
                 class = "rovimal_infeasible")
  expect_silent(rovimal:::check_feasible("dminsd", 336, 0.02, 0, strip))
})
