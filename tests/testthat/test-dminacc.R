# Inhibition by acceptance probability: the table lookup and its draws.

# A 16 x 16 window puts candidates at dyadic positions: point 0 at (8, 8),
# point 1 at (8 + r, 8) for u = (8 + r) / 16.
acc <- c(0.2, 0.4, 0.6, 0.8)
call_acc <- function(npts, dmax, dstep = 1, table = acc) {
  .C("dminacc", 16, 16, as.integer(npts), as.double(table), as.double(dmax),
     as.double(dstep), xpts = rep(NA_real_, npts), ypts = rep(NA_real_, npts),
     nrejects = rep(NA_integer_, npts), NAOK = TRUE, PACKAGE = "rovimal")
}
at <- function(r) (8 + r) / 16

test_that("beyond dmax a candidate is kept without a draw, at dmax it is looked up", {
  cases <- list(
    # r, then the acceptance draw if any, and what it costs
    list(what = "r beyond dmax", unif = c(0.5, 0.5, at(2.5), 0.5), draws = 4, rej = 0L),
    list(what = "r = dmax, p = acc[2] = u rejects",
         unif = c(0.5, 0.5, at(2), 0.5, 0.6, at(2.5), 0.5), draws = 7, rej = 1L),
    list(what = "r = dmax, u below p keeps",
         unif = c(0.5, 0.5, at(2), 0.5, 0.59), draws = 5, rej = 0L)
  )
  for (cs in cases) {
    r <- with_script(call_acc(2, dmax = 2), unif = cs$unif)
    expect_identical(r$unif, cs$draws, label = cs$what)
    expect_identical(r$value$nrejects, c(0L, cs$rej), label = cs$what)
  }
})

test_that("the slope is divided by dstep, the entry chosen by trunc(r)", {
  p <- acc[2] + (1.5 - 1) * ((acc[3] - acc[2]) / 4)
  keep <- with_script(call_acc(2, dmax = 2, dstep = 4),
                      unif = c(0.5, 0.5, at(1.5), 0.5, p * (1 - 1e-12)))
  expect_identical(keep$value$nrejects, c(0L, 0L))
  reject <- with_script(call_acc(2, dmax = 2, dstep = 4),
                        unif = c(0.5, 0.5, at(1.5), 0.5, p, at(3), 0.5))
  expect_identical(reject$value$nrejects, c(0L, 1L))
})

test_that("the first point meets NO_NEIGHBOUR_DIST", {
  set.seed(12)
  out <- call_acc(1, dmax = 2)
  expect_identical(.Random.seed, state_after(12, runif(2)))
  # with dmax that large, it goes through the table like any other
  r <- with_script(call_acc(1, dmax = 9999999, table = rep(1, 10000001)), unif = 0.5)
  expect_identical(r$unif, 3)
})

test_that("a table that accepts nothing stops at the retry limit", {
  set.seed(5)
  text <- capture_output(out <- call_acc(2, dmax = 30, table = numeric(32)))
  expect_match(text, "dminacc error: stopped after 10000000 candidates of one point",
               fixed = TRUE)
  expect_identical(out$xpts[1], -1)
  expect_identical(.Random.seed, state_after(5, runif(2 + 3e7)))
})

test_that("the R function checks the table against dmax", {
  set.seed(3)
  p <- dminacc(40, acc = c(0, 0.5, 1), dmax = 1, win = c(0, 10, 0, 10))
  expect_true(p$success)
  expect_named(p$marks, "nrejects")
  expect_error(dminacc(5, acc = c(0, 1), dmax = 1), "`acc`")
  expect_error(dminacc(5, acc = c(0, 1, 1), dmax = 1, dstep = 0), "`dstep`")
  expect_error(dminacc(5, acc = c(0, NA, 1), dmax = 1), "`acc`")
  expect_silent(dminacc(5, acc = numeric(0), dmax = -1))
})
