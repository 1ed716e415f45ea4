# dminlul beside fixed points: two tests of opposite strictness, and a
# separate running count of the fixed points' rejections.

call_fix2 <- function(npts, mean, sd, lower, upper, xfix, yfix, dfix,
                      start = 0L, quiet = 1L) {
  .C("dminlulfix2", c(0, 1, 0, 1), as.integer(npts), as.double(mean), as.double(sd),
     as.double(lower), as.double(upper), as.integer(quiet),
     xpts = rep(NA_real_, npts), ypts = rep(NA_real_, npts),
     dmins = rep(NA_real_, npts), nrejects = c(rep(NA_integer_, npts), as.integer(start)),
     as.double(xfix), as.double(yfix), length(xfix), as.double(dfix),
     NAOK = TRUE, PACKAGE = "rovimal")
}

test_that("without fixed points it is dminlul, and the running count stays", {
  set.seed(17)
  a <- capture_output(fix <- call_fix2(80, 0.06, 0.01, 0.03, -1, numeric(0), numeric(0),
                                       dfix = 0.5, start = 5L, quiet = 0L))
  after_fix <- .Random.seed
  set.seed(17)
  b <- capture_output(plain <- .C("dminlul", c(0, 1, 0, 1), 80L, 0.06, 0.01, 0.03, -1, 0L,
                                  xpts = double(80), ypts = double(80), dmins = double(80),
                                  nrejects = integer(80), PACKAGE = "rovimal"))
  expect_identical(a, b)
  expect_identical(.Random.seed, after_fix)
  for (v in c("xpts", "ypts", "dmins")) expect_identical(fix[[v]], plain[[v]])
  expect_identical(fix$nrejects, c(plain$nrejects, 5L))
})

test_that("exactly dfix from a fixed point rejects; exactly d from a point keeps", {
  # Fixed point (0.5, 0.5), dfix = 0.25.
  # Point 0: (0.75, 0.5) lies exactly dfix from it: rejected; (0.25, 0.25) kept.
  # Point 1: (0.25, 0.5) with d = 0.3 lies 0.25 from point 0: rejected by the
  # d_min test, which the fixed points do not count; (0.25, 0.5) with
  # d = 0.25 passes that test exactly but lies exactly dfix from the fixed
  # point: rejected; (0.875, 0.875) kept.
  r <- with_script(
    call_fix2(2, 0, 1, 0, -1, xfix = 0.5, yfix = 0.5, dfix = 0.25, start = 10L),
    unif = c(0.75, 0.5, 0.25, 0.25, 0.25, 0.5, 0.25, 0.5, 0.875, 0.875),
    norm = c(0.1, 0.1, 0.3, 0.25, 0.2))
  out <- r$value
  expect_identical(out$xpts, c(0.25, 0.875))
  expect_identical(out$nrejects, c(0L, 1L, 12L))
  expect_identical(out$dmins, c(0.1, 0.2))
  expect_identical(c(r$unif, r$norm), c(10, 5))
})

test_that("fixed points covering the field stop the run at the retry limit", {
  set.seed(4)
  text <- capture_output(out <- call_fix2(2, 0.05, 0, 0, -1, xfix = 0.5, yfix = 0.5,
                                          dfix = 2))
  expect_match(text, "dminlulfix2 error: stopped after 10000000 candidates of one point",
               fixed = TRUE)
  expect_identical(out$xpts[1], -1)
  expect_identical(out$nrejects[3], 10000000L)
  expect_identical(.Random.seed, state_after(4, runif(4 * 1e7)))
})

test_that("the R function keeps the fixed points and their count", {
  set.seed(8)
  p <- dminlulfix2(60, 0.05, 0.01, 0.02, xfix = c(0.2, 0.8),
                   yfix = c(0.2, 0.8), dfix = 0.2)
  expect_true(p$success)
  expect_identical(p$fixed, data.frame(x = c(0.2, 0.8), y = c(0.2, 0.8)))
  expect_true(p$info$fixed_rejects > 0)
  near <- nnd(p$fixed$x, p$fixed$y, qx = p$x, qy = p$y, skip = NA)$dist
  expect_true(all(near > 0.2))
  expect_error(dminlulfix2(5, 0.05, xfix = c(0.1, 0.2), yfix = 0.1, dfix = 0.1), "`yfix`")
  expect_error(dminlulfix2(5, 0.05, xfix = NA, yfix = 0.1, dfix = 0.1), "`xfix`")
})
