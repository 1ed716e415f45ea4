# The d_min simulator in a box.

call_3d <- function(npts, mean, sd, lower, upper, box = c(1, 1, 1), quiet = 1L) {
  n <- max(npts, 0)
  .C("dminlul3d", box[1], box[2], box[3], as.integer(npts), as.double(mean),
     as.double(sd), as.double(lower), as.double(upper), as.integer(quiet),
     xpts = rep(NA_real_, n), ypts = rep(NA_real_, n), zpts = rep(NA_real_, n),
     dmins = rep(NA_real_, n), nrejects = rep(NA_integer_, n), NAOK = TRUE,
     PACKAGE = "rovimal")
}

test_that("a candidate takes a distance, then x, y and z, and reports its density", {
  set.seed(13)
  text <- capture_output(out <- call_3d(1, 0.2, 0.01, 0, -1, box = c(2, 3, 4), quiet = 0L))
  set.seed(13)
  z <- rnorm(1)
  u <- runif(3)
  expect_identical(out$dmins, z * 0.01 + 0.2)
  expect_identical(c(out$xpts, out$ypts, out$zpts), u * c(2, 3, 4))
  expect_identical(text, sprintf("#rejects 0\tdminlul3d packing density %.3f",
                                 pi * 0.125 * 0.2^3 / (0.75 * 24)))
})

test_that("distances are measured in space, exactly-at-d kept", {
  # point 0 at the centre; point 1 tried 0.25 above it with d = 0.3
  # (rejected), then exactly 0.25 above it with d = 0.25 (kept).
  r <- with_script(call_3d(2, 0, 1, 0, -1),
                   unif = c(0.5, 0.5, 0.5, 0.5, 0.5, 0.75, 0.5, 0.5, 0.75),
                   norm = c(0.1, 0.3, 0.25))
  expect_identical(r$value$nrejects, c(0L, 1L))
  expect_identical(r$value$zpts, c(0.5, 0.75))
  expect_identical(c(r$unif, r$norm), c(9, 3))
})

test_that("the cap message is written with puts and names dminlul", {
  set.seed(2)
  expect_silent(out <- call_3d(2, 10, 0, 0, -1, quiet = 0L))
  expect_identical(out$xpts[1], -1)
  expect_identical(.Random.seed, state_after(2, runif(5 + 5e6)))
  msgs <- child_stdout(paste(
    "library(rovimal)",
    "invisible(.C('dminlul3d', 1, 1, 1, 2L, 10, 0, 0, -1, 1L, double(2), double(2),",
    "  double(2), double(2), integer(2), PACKAGE = 'rovimal'))", sep = "\n"))
  expect_identical(msgs, "dminlul error: num_rejects is too high")
})

test_that("the R function returns a 3-D pattern", {
  set.seed(5)
  p <- dminlul3d(50, 0.1, 0.01, 0.05, win = c(0, 1, 0, 1, 0, 2))
  expect_identical(p$window, c(0, 1, 0, 1, 0, 2))
  expect_length(p$z, 50)
  expect_named(as.data.frame(p), c("x", "y", "z", "dmin", "nrejects"))
  expect_error(dminlul3d(5, 0.1, win = c(0, 1, 0, 1, 0, 0)), "`win`")
})
