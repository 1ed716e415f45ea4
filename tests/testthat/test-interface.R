# The interface every simulator shares: `n`, the window `win`, quiet runs
# whose console lines are kept, and nothing silently swallowed by `...`.

test_that("routines that work from the origin are moved into the window", {
  # the same draws as in [0, W] x [0, H], then shifted by the lower corner
  cases <- list(
    list(f = dminsd, args = list(30, 0.1, 0.01)),
    list(f = dminl, args = list(30, 0.1, 0.02)),
    list(f = dminacc, args = list(30, acc = c(0, 0, 0.5, 1, 1), dmax = 3)),
    list(f = dminacc_bd, args = list(20, acc = c(0, 0, 0.5, 1, 1), dmax = 3)),
    list(f = pairwise_amac, args = list(10, 0.05, 0.1)))
  for (case in cases) {
    set.seed(3)
    at_origin <- do.call(case$f, c(case$args, list(win = c(0, 20, 0, 15))))
    set.seed(3)
    moved <- do.call(case$f, c(case$args, list(win = c(-7, 13, 10, 25))))
    expect_identical(moved$x, at_origin$x - 7, label = at_origin$model)
    expect_identical(moved$y, at_origin$y + 10, label = at_origin$model)
    expect_identical(moved$window, c(-7, 13, 10, 25))
    expect_identical(moved$marks, at_origin$marks)
  }
  set.seed(4)
  a <- dminlul3d(20, 0.1, win = c(0, 1, 0, 2, 0, 3))
  set.seed(4)
  b <- dminlul3d(20, 0.1, win = c(5, 6, -2, 0, 1, 4))
  expect_identical(list(b$x, b$y, b$z), list(a$x + 5, a$y - 2, a$z + 1))
})

test_that("the window's units travel to the result and to spatstat", {
  skip_if_not_installed("spatstat.geom")
  jp <- spatstat.geom::shift(spatstat.data::japanesepines, c(3, 5))
  set.seed(1)
  p <- dminsd(jp$n, 0.09, 0.01, win = jp)
  X <- spatstat.geom::as.ppp(p)
  expect_identical(spatstat.geom::unitname(X), spatstat.geom::unitname(jp))
  expect_identical(c(X$window$xrange, X$window$yrange),
                   c(jp$window$xrange, jp$window$yrange))
  expect_true(all(spatstat.geom::inside.owin(X$x, X$y, jp$window)))
  # a result given as a starting pattern keeps them too
  start <- spatstat.geom::ppp(runif(10, 3, 4), runif(10, 5, 6), window = jp$window)
  q <- pipp_lookup(start, data.frame(dist = 0.05, value = 1), nsweeps = 1)
  expect_identical(q$unitname, jp$window$units)
  expect_identical(pipp_lookup(q, data.frame(dist = 0.05, value = 1))$unitname,
                   jp$window$units)

  box <- spatstat.geom::box3(c(1, 2), c(0, 1), c(0, 2), unitname = c("mm", "mm"))
  Z <- as.pp3(dminlul3d(10, 0.1, win = box))
  expect_identical(Z$domain, box)
  expect_identical(as.pp3(dminlul3d(10, 0.1, win = Z))$domain, box)
})

test_that("a default call prints nothing and keeps the console's lines", {
  set.seed(2)
  expect_silent(p <- dminsd(20, 0.05))
  expect_match(p$console, "^#rejects [0-9]+\tdminsd packing density 0\\.039$")
  expect_silent(q <- dminlul(20, 0.05, nsim = 3))
  expect_length(q[[3]]$console, 1L)
  expect_output(dminsd(20, 0.05, verbose = TRUE), "dminsd packing density")
  expect_output(dminlul(20, 0.05, nsim = 2, verbose = TRUE),
                "packing density.*\n.*packing density")
  start <- list(x = c(0.2, 0.8), y = c(0.5, 0.5), type = c(1, 2))
  d <- c(0.1, 0)
  expect_silent(b <- bdmin_bd(start, d, d, d, win = c(0, 1, 0, 1)))
  expect_identical(b$console, character())
  traced <- capture_output_lines(
    b2 <- bdmin_bd(start, d, d, d, win = c(0, 1, 0, 1), verbose = TRUE))
  expect_identical(traced, b2$console)
  expect_true(length(traced) > 2)
})

test_that("`n` matches exactly, and what lands in `...` is refused", {
  set.seed(5)
  expect_identical(length(dminsd(n = 12, mean = 0.1)$x), 12L)
  cases <- list(
    list(quote(dminsd(42, 0.1, field = c(0, 1, 0, 1))), "`field` (use `win`)"),
    list(quote(dminsd(42, 0.1, width = 2)), "`width` (use `win`)"),
    list(quote(dminl(npts = 42, mean = 0.1)), "`npts` (use `n`)"),
    list(quote(dminlul(42, 0.1, quiet = TRUE)), "`quiet` (use `verbose`)"),
    list(quote(dminsd(42, 0.1, 0, c(0, 1, 0, 1), TRUE)), "an unnamed argument"),
    list(quote(pipp_lookup(list(x = 0.5, y = 0.5), c(0, 1), c(0.1, 0.2), 1,
                           FALSE, c(0, 1, 0, 1), sweeps = 2)), "`sweeps`"))
  expect_refused_cases(cases, fixed = TRUE)
})

test_that("windows are read from numbers and spatstat objects, or refused", {
  skip_if_not_installed("spatstat.geom")
  sg <- asNamespace("spatstat.geom")
  cases <- list(
    list(win = c(1, 2, 3, 5), box = FALSE, bounds = c(1, 2, 3, 5)),
    list(win = sg$owin(c(1, 2), c(3, 5)), box = FALSE, bounds = c(1, 2, 3, 5)),
    list(win = c(0, 1, 0, 2, 0, 3), box = TRUE, bounds = c(0, 1, 0, 2, 0, 3)),
    list(win = sg$box3(c(0, 1), c(0, 2), c(0, 3)), box = TRUE, bounds = c(0, 1, 0, 2, 0, 3)),
    list(win = c(0, 1, 0, 1, 0, 1), box = FALSE, error = "c(xmin, xmax, ymin, ymax)"),
    list(win = c(0, 1, 0, 1), box = TRUE, error = "a box3 or a pp3"),
    list(win = sg$box3(), box = FALSE, error = "an owin (rectangle, polygon or mask) or a ppp"),
    list(win = sg$owin(), box = TRUE, error = "a box3 or a pp3"),
    list(win = c(0, 1, 2, 2), box = FALSE, error = "each max greater than its min"),
    list(win = c(0, 1, 0, 1, 3, 2), box = TRUE, error = "each max greater than its min"),
    list(win = "unit square", box = FALSE, error = "`win` must be"))
  for (case in cases) {
    if (is.null(case$error)) {
      expect_identical(rovimal:::check_win(case$win, box = case$box)$bounds, case$bounds)
    } else {
      expect_error(rovimal:::check_win(case$win, box = case$box), case$error, fixed = TRUE)
    }
  }
})

test_that("a start without a window needs `win`, and must lie in it", {
  lut <- data.frame(dist = 0.05, value = 1)
  start <- data.frame(x = c(0.5, 1.5), y = c(0.5, 0.5), type = c(1, 2))
  d <- c(0.1, 0)
  moved <- dminsd(3, 0.1)
  moved$x[2] <- 5
  cases <- list(
    list(quote(pipp_lookup(start, lut)), "`win` must be given when `start` has no window"),
    list(quote(bdmin_bd(start, d, d, d)), "`win` must be given when `start` has no window"),
    list(quote(pipp2_lookup(start, lut, lut, lut, fix = "type2", win = c(0, 1, 0, 1))),
         "`win`: point 2 of `start`, at (1.5, 0.5), lies outside the window [0, 1] x [0, 1]"),
    list(quote(pipp_lookup(moved, lut)), "`start`: point 2 of `start`"))
  expect_refused_cases(cases, fixed = TRUE)
  expect_true(pipp_lookup(start, lut, win = c(0, 2, 0, 1))$success)
})
