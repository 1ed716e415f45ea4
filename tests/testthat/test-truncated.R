# dminl and dminlul: a fresh distance for every candidate, clamped or
# bounded; draws, comparisons, report and cap.

call_dminlul <- function(npts, mean, sd, lower, upper, field = c(0, 1, 0, 1),
                         quiet = 1L) {
  n <- max(npts, 0)
  .C("dminlul", as.double(field), as.integer(npts), as.double(mean), as.double(sd),
     as.double(lower), as.double(upper), as.integer(quiet),
     xpts = rep(NA_real_, n), ypts = rep(NA_real_, n), dmins = rep(NA_real_, n),
     nrejects = rep(NA_integer_, n), NAOK = TRUE, PACKAGE = "rovimal")
}

call_dminl <- function(npts, mean, sd, width = 1, height = 1, quiet = 1L) {
  n <- max(npts, 0)
  .C("dminl", as.double(width), as.double(height), as.integer(npts), as.double(mean),
     as.double(sd), as.integer(quiet), xpts = rep(NA_real_, n),
     ypts = rep(NA_real_, n), dmins = rep(NA_real_, n),
     nrejects = rep(NA_integer_, n), NAOK = TRUE, PACKAGE = "rovimal")
}

test_that("a candidate takes its normal draw, then x, then y, in the field", {
  set.seed(21)
  out <- call_dminlul(1, mean = 0.1, sd = 0.02, lower = -5, upper = -1,
                      field = c(2, 4, -1, 2))
  set.seed(21)
  z <- rnorm(1)
  u <- runif(2)
  expect_identical(out$dmins, z * 0.02 + 0.1)
  expect_identical(c(out$xpts, out$ypts), c(u[1] * 2 + 2, u[2] * 3 - 1))
  expect_identical(.Random.seed, state_after(21, runif(4)))
  # dminl: the same order in [0, width] x [0, height]
  set.seed(21)
  out <- call_dminl(1, mean = 0.1, sd = 0.02, width = 2, height = 3)
  expect_identical(c(out$dmins, out$xpts, out$ypts), c(z * 0.02 + 0.1, u * c(2, 3)))
})

test_that("the bounded draw redraws values equal to a bound", {
  cases <- list(
    # norms drawn, lower, upper, distance used
    list(norm = c(-1, 1, 0.5), lower = -1, upper = 1, d = 0.5),
    list(norm = c(0.5, 0, -0.5), lower = -2, upper = 0, d = -0.5),  # upper 0 bounds
    list(norm = c(3, 7), lower = 2.5, upper = -1, d = 3),           # no upper bound
    list(norm = c(2.5, 2.6), lower = 2.5, upper = -0.1, d = 2.6)
  )
  for (cs in cases) {
    r <- with_script(call_dminlul(1, mean = 0, sd = 1, lower = cs$lower,
                                  upper = cs$upper), unif = 0.5, norm = cs$norm)
    expect_identical(r$value$dmins, cs$d)
    expect_identical(r$norm, as.double(match(cs$d, cs$norm)))
    expect_identical(r$unif, 2)
  }
})

test_that("a rejected candidate draws a new distance and a new position", {
  # point 0 at (0.5, 0.5); point 1 first tried at (0.6, 0.5) with d = 0.3
  # (rejected), then at (0.5, 0.75) with d = 0.25: exactly that far, kept.
  r <- with_script(call_dminlul(2, mean = 0, sd = 1, lower = 0, upper = -1),
                   unif = c(0.5, 0.5, 0.6, 0.5, 0.5, 0.75),
                   norm = c(0.2, 0.3, 0.25))
  expect_identical(r$value$nrejects, c(0L, 1L))
  expect_identical(r$value$dmins, c(0.2, 0.25))
  expect_identical(c(r$unif, r$norm), c(6, 3))
})

test_that("dminl clamps a negative distance to 0, which passes anywhere", {
  # both points at (0.5, 0.5): the second has d = 0.3 - 1 < 0, clamped to 0
  r <- with_script(call_dminl(2, mean = 0.3, sd = 1), unif = 0.5, norm = c(0, -1))
  expect_identical(r$value$dmins, c(0.3, 0))
  expect_identical(r$value$nrejects, c(0L, 0L))
  expect_identical(r$value$xpts, c(0.5, 0.5))
})

test_that("quiet silences the report, which counts every rejection", {
  set.seed(6)
  text <- capture_output(out <- call_dminlul(60, 0.08, 0.01, 0.05, 0.1, quiet = 0L))
  expect_identical(text, sprintf("#rejects %d\tdminlul packing density %.3f",
                                 sum(out$nrejects), 60 * pi * 0.08^2 / 4))
  set.seed(6)
  expect_silent(quiet <- call_dminlul(60, 0.08, 0.01, 0.05, 0.1, quiet = 1L))
  expect_identical(quiet[8:11], out[8:11])
  expect_output(call_dminl(0, 0.1, 0, width = 2, quiet = 0L),
                "#rejects 0\tdminl packing density 0.000", fixed = TRUE)
})

test_that("the cap stops both at the 1,000,000th rejection", {
  set.seed(3)
  text <- capture_output(out <- call_dminl(2, mean = 10, sd = 0, quiet = 0L))
  expect_identical(text, "")
  expect_identical(out$xpts[1], -1)
  expect_true(is.na(out$dmins[2]) && is.na(out$nrejects[2]))
  expect_identical(.Random.seed, state_after(3, runif(4 + 4e6)))
  msgs <- child_stdout(paste(
    "library(rovimal)",
    "invisible(.C('dminlul', c(0, 1, 0, 1), 2L, 10, 0, 0, -1, 1L, double(2),",
    "  double(2), double(2), integer(2), PACKAGE = 'rovimal'))",
    "invisible(.C('dminl', 1, 1, 2L, 10, 0, 1L, double(2), double(2), double(2),",
    "  integer(2), PACKAGE = 'rovimal'))", sep = "\n"))
  expect_match(msgs[1], "^dminlul error: num_rejects is too high \\(rovimal\\.cpp:[0-9]+\\)$")
  expect_match(msgs[2], "^dminl error: num_rejects is too high \\(rovimal\\.cpp:[0-9]+\\)$")
})

test_that("a bounded draw that keeps missing stops at the retry limit", {
  set.seed(1)
  text <- capture_output(out <- call_dminlul(3, mean = 0, sd = 1, lower = 12,
                                             upper = -1))
  expect_match(text, "dminlul error: stopped after 10000000 draws in a row",
               fixed = TRUE)
  expect_identical(out$xpts[1], -1)
  expect_identical(.Random.seed, state_after(1, runif(2e7)))
  capture_output(expect_warning(p <- dminlul(3, mean = 0, sd = 1, lower = 12),
                                "retry limit"))
  expect_false(p$success)
})

test_that("the R functions return patterns and refuse impossible bounds", {
  set.seed(9)
  p <- dminlul(40, 0.05, 0.01, 0.03, 0.08, win = c(-1, 1, 0, 2))
  expect_true(p$success)
  expect_identical(p$window, c(-1, 1, 0, 2))
  expect_true(all(p$marks$dmin > 0.03 & p$marks$dmin < 0.08))
  expect_error(dminlul(5, 0.05, 0.01, lower = 0.1, upper = 0.1), "`upper`")
  expect_error(dminlul(5, 0.05, 0.01, lower = 0.1, upper = 0.05), "`upper`")
  expect_error(dminlul(5, 0.05, 0, lower = 0.05), "`sd` = 0")
  expect_error(dminlul(5, 0.05, 0, lower = 0, upper = 0.05), "`sd` = 0")
  expect_error(dminlul(5, 0.05, win = c(0, 1, 1, 1)), "`win`")
  expect_error(dminlul(5, 0.05, win = c(-1e308, 1e308, 0, 1)), "`win`")
  expect_error(dminl(5, 0.05, verbose = "yes"), "`verbose`")
})

test_that("a distance exactly equal to the nearest root is kept, one ulp more rejects", {
  # 11 points placed anywhere (d = 0), then a candidate whose distance d
  # equals sqrt(min squared distance) as a double; squares and roots can
  # round apart here, and only the root decides.
  set.seed(99)
  for (trial in 1:150) {
    u <- runif(24)
    px <- u[seq(1, 21, 2)]; py <- u[seq(2, 22, 2)]
    cx <- u[23]; cy <- u[24]
    dx <- px - cx; dy <- py - cy
    r <- sqrt(min(dx * dx + dy * dy))
    for (d in c(r, r * (1 + 2^-52))) {
      run <- with_script(call_dminlul(12, mean = 0, sd = 1, lower = -10, upper = -1),
                         unif = c(u, 0.5, 0.5), norm = c(rep(0, 11), d, -5))
      expect_identical(run$value$nrejects[12], if (d == r) 0L else 1L)
    }
  }
})
