# The basic d_min simulator: one distance per point, its draws, its
# comparisons, its cap and its report.

call_dminsd <- function(npts, mean, sd = 0, width = 1, height = 1) {
  .C("dminsd", as.double(width), as.double(height), as.integer(npts),
     as.double(mean), as.double(sd), xpts = rep(NA_real_, max(npts, 0)),
     ypts = rep(NA_real_, max(npts, 0)), dmins = rep(NA_real_, max(npts, 0)),
     nrejects = rep(NA_integer_, max(npts, 0)), NAOK = TRUE, PACKAGE = "rovimal")
}

test_that("one point takes one normal and two uniforms, in that order", {
  set.seed(11)
  out <- NULL
  expect_output(out <- call_dminsd(1, mean = 0.1, sd = 0.02, width = 2, height = 3),
                "^#rejects 0\tdminsd packing density 0\\.001\n?$")
  after <- .Random.seed
  set.seed(11)
  z <- rnorm(1)
  u <- runif(2)
  expect_identical(after, .Random.seed)
  expect_identical(out$dmins, z * 0.02 + 0.1)
  expect_identical(c(out$xpts, out$ypts), c(u[1] * 2, u[2] * 3))
  expect_identical(out$nrejects, 0L)
})

test_that("the same seed gives the same pattern, bit for bit", {
  set.seed(5); p1 <- dminsd(200, 0.04, 0.01)
  set.seed(5); p2 <- dminsd(200, 0.04, 0.01)
  expect_identical(p1, p2)
  df <- as.data.frame(p1)
  # inside the unit square, the default window
  expect_true(all(df$x > 0 & df$x < 1 & df$y > 0 & df$y < 1))
  # every point keeps its own distance from the points placed before it
  for (i in 2:200) {
    r <- nnd(df$x[1:(i - 1)], df$y[1:(i - 1)], qx = df$x[i], qy = df$y[i])$dist
    expect_true(df$dmin[i] <= r)
  }
})

test_that("rejections are counted per point and in the report, the distance kept", {
  # Point 0 at (0.5, 0.5) with d = 0.3; point 1 is rejected twice at
  # (0.6, 0.5) (0.1 away) and accepted at (0.1, 0.5) (0.4 away).
  r <- with_script(
    capture_output(out <- call_dminsd(2, mean = 0.3)),
    unif = c(0.5, 0.5, 0.6, 0.5, 0.6, 0.5, 0.1, 0.5), norm = c(0, 0))
  expect_identical(r$unif, 8)
  expect_identical(r$norm, 2)
  expect_identical(out$nrejects, c(0L, 2L))
  expect_identical(out$dmins, c(0.3, 0.3))
  expect_identical(out$xpts, c(0.5, 0.1))
  expect_match(r$value, "#rejects 2\tdminsd", fixed = TRUE)
})

test_that("a candidate exactly at the inhibition distance is accepted", {
  # (0.5, 0.5) then (0.75, 0.5): exactly 0.25 away, and d = 0.25.
  r <- with_script(capture_output(out <- call_dminsd(2, mean = 0.25)),
                   unif = c(0.5, 0.5, 0.75, 0.5))
  expect_identical(out$nrejects, c(0L, 0L))
  expect_identical(r$unif, 4)
})

test_that("the first point meets NO_NEIGHBOUR_DIST and negative distances pass", {
  r <- with_script(capture_output(out <- call_dminsd(1, mean = 9999999)),
                   unif = c(0.5, 0.5))
  expect_identical(out$nrejects, 0L)
  r <- with_script(capture_output(out <- call_dminsd(2, mean = -0.5)),
                   unif = c(0.5, 0.5, 0.5, 0.5))
  expect_identical(out$dmins, c(-0.5, -0.5))
  expect_identical(out$nrejects, c(0L, 0L))
})

test_that("npts = 0 draws nothing but still reports", {
  set.seed(2)
  before <- .Random.seed
  expect_output(call_dminsd(0, mean = 0.1),
                "#rejects 0\tdminsd packing density 0.000", fixed = TRUE)
  expect_identical(.Random.seed, before)
  expect_output(call_dminsd(-2, mean = 1),
                "#rejects 0\tdminsd packing density -1.571", fixed = TRUE)
})

test_that("a total of 999,999 rejections still completes and reports", {
  r <- with_script(capture_output(out <- call_dminsd(2, mean = 0.5)),
                   unif = c(0.5, 0.01), unif_times = c(2 + 2 * 999999, 2))
  expect_identical(out$nrejects, c(0L, 999999L))
  expect_identical(out$xpts, c(0.5, 0.01))
  expect_match(r$value, "#rejects 999999\tdminsd packing density 0.393", fixed = TRUE)
})

test_that("the cap trips at the 1,000,000th rejection, saving the state", {
  set.seed(8)
  report <- capture_output(out <- call_dminsd(2, mean = 10))
  expect_identical(report, "")
  expect_identical(out$xpts[1], -1.0)
  expect_identical(out$dmins, c(10, 10))
  expect_true(is.na(out$nrejects[2]) && is.na(out$xpts[2]) && is.na(out$ypts[2]))
  expect_identical(out$nrejects[1], 0L)
  expect_identical(.Random.seed,
                   state_after(8, { rnorm(1); runif(2); rnorm(1); runif(2e6) }))
})

test_that("the cap message goes to standard output with file and line", {
  out <- child_stdout(paste(
    "library(rovimal); set.seed(1)",
    "p <- suppressWarnings(dminsd(2, mean = 10))",
    "cat('success', p$success, '\\n')", sep = "; "))
  expect_true(any(grepl("^dminsd error: num_rejects is too high \\(rovimal\\.cpp:[0-9]+\\)$", out)))
  expect_true(any(out == "success FALSE "))
})

test_that("the R function returns a pattern and reports a tripped cap", {
  set.seed(4)
  p <- dminsd(30, mean = 0.1, sd = 0.01, win = c(0, 2, 0, 1))
  expect_s3_class(p, "rovimal_pattern")
  expect_true(p$success)
  expect_identical(p$window, c(0, 2, 0, 1))
  expect_identical(p$info$total_rejects, sum(p$marks$nrejects))
  expect_warning(bad <- suppressWarnings(dminsd(3, mean = 5), classes = "rovimal_infeasible"),
                 class = "rovimal_reject_cap")
  expect_false(bad$success)
  expect_length(bad$x, 1)
  expect_true(is.na(bad$x[1]))
})
