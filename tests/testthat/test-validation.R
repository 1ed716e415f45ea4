# The R layer refuses bad arguments with an error that names them, before
# anything is drawn.

expect_refused <- function(expr, arg) {
  set.seed(1)
  before <- .Random.seed
  expect_error(expr, sprintf("`%s`", arg), fixed = TRUE)
  expect_identical(.Random.seed, before)
}

test_that("dminsd refuses malformed arguments, naming them", {
  bad <- list(
    list(quote(dminsd(-1, 0.1)), "npts"),
    list(quote(dminsd(2.5, 0.1)), "npts"),
    list(quote(dminsd(NA, 0.1)), "npts"),
    list(quote(dminsd(c(1, 2), 0.1)), "npts"),
    list(quote(dminsd("10", 0.1)), "npts"),
    list(quote(dminsd(1e10, 0.1)), "npts"),
    list(quote(dminsd(10, NaN)), "mean"),
    list(quote(dminsd(10, Inf)), "mean"),
    list(quote(dminsd(10, 0.1, sd = -1)), "sd"),
    list(quote(dminsd(10, 0.1, width = 0)), "width"),
    list(quote(dminsd(10, 0.1, height = -1)), "height"),
    list(quote(dminsd(10, 0.1, height = matrix(1))), "height")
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
  expect_refused(dist2d_tor(0, 0, 1, 1, width = 0, height = 1), "width")
  expect_refused(dist2d_tor(0, 0, 1, 1, 1, 1, torus = NA), "torus")
})
