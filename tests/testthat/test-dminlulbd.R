# dminlulbd: a uniform start refined by 40 * npts + 1 removal-and-birth
# steps; draws, slot rules, thresholds and limits.

call_bd <- function(npts, mean, sd, lower, upper, field = c(0, 1, 0, 1),
                    n = max(npts, 0)) {
  .C("dminlulbd", as.double(field), as.integer(npts), as.double(mean),
     as.double(sd), as.double(lower), as.double(upper),
     xpts = rep(NA_real_, n), ypts = rep(NA_real_, n), dmins = rep(NA_real_, n),
     NAOK = TRUE, PACKAGE = "rovimal")
}

# Runs `n` uniforms through R's generator without holding them all.
burn_unif <- function(n, chunk = 1e6) {
  for (i in seq_len(n %/% chunk)) runif(chunk)
  runif(n %% chunk)
  invisible()
}

test_that("one point: 41 steps of removal, x, y, a discarded uniform, a normal", {
  set.seed(31)
  out <- call_bd(1, mean = 0.1, sd = 0.02, lower = -5, upper = -1,
                 field = c(2, 4, -1, 2))
  set.seed(31)
  runif(2)
  for (s in 1:41) {
    runif(1)
    u <- runif(3)
    z <- rnorm(1)
  }
  expect_identical(c(out$xpts, out$ypts), c(u[1] * 2 + 2, u[2] * 3 - 1))
  expect_identical(out$dmins, z * 0.02 + 0.1)
  r <- with_script(call_bd(1, 0, 1, -5, -1), unif = 0.5, norm = 0.25)
  expect_identical(c(r$unif, r$norm), c(2 + 41 * 4, 41))
})

test_that("npts of 0 or less draws nothing and writes nothing", {
  for (n in c(0L, -3L)) {
    set.seed(2)
    before <- .Random.seed
    out <- call_bd(n, 0.1, 0.01, 0, -1, n = 2)
    expect_identical(.Random.seed, before)
    expect_true(all(is.na(c(out$xpts, out$ypts, out$dmins))))
  }
})

# Three points in a 16 x 16 field, at (4, 4), (12, 12) and (4, 12). The
# first removal draw picks slot 3 (k = 2): the slot-0 point (4, 4) moves
# there and (4, 12) is gone. The first attempt stands at `at` with
# distance `d`; a rejected one is followed by an attempt at (4, 6) with
# d = 2, exactly 2 from (4, 4). Every later step draws 0.5 (slot 2, a
# birth at (8, 8)) and d = 0, which always passes.
slot_run <- function(at, d, rejected) {
  first <- c(at / 16, 0.123)
  retry <- if (rejected) c(0.25, 0.375, 0.123)
  list(unif = c(0.25, 0.25, 0.75, 0.75, 0.25, 0.75, 0.9, first, retry, 0.5),
       norm = c(d, if (rejected) 2, 0))
}

test_that("the birth is tested by its own squared distance, ties pass", {
  cases <- list(
    list(what = "closer than d to the moved point", at = c(4, 5), d = 1.5,
         rejected = TRUE),
    list(what = "a negative d acts as its size", at = c(4, 5), d = -1.5,
         rejected = TRUE),
    list(what = "exactly d away", at = c(4, 5), d = 1, rejected = FALSE),
    list(what = "on the removed point", at = c(4, 12), d = 1.5,
         rejected = FALSE)
  )
  for (cs in cases) {
    sc <- slot_run(cs$at, cs$d, cs$rejected)
    r <- with_script(call_bd(3, mean = 0, sd = 1, lower = -5, upper = -1,
                             field = c(0, 16, 0, 16)),
                     unif = sc$unif, norm = sc$norm)
    attempts <- if (cs$rejected) 2 else 1
    expect_identical(r$value$dmins, c(NA, 0, if (cs$rejected) 2 else cs$d),
                     label = cs$what)
    expect_identical(c(r$unif, r$norm),
                     c(6 + 1 + 3 * attempts + 120 * 4, attempts + 120),
                     label = cs$what)
    # the former slot-0 point survives in slot 3; the newest is in slot 1
    expect_identical(r$value$xpts, c(8, 8, 4), label = cs$what)
    expect_identical(r$value$ypts, c(8, 8, 4), label = cs$what)
  }
})

test_that("a birth no position can pass stops at the retry limit", {
  set.seed(8)
  text <- capture_output(out <- call_bd(2, mean = 2, sd = 0, lower = 0, upper = -1))
  expect_identical(text, paste("dminlulbd error: stopped after 10000000",
                               "rejected attempts of one birth"))
  expect_identical(out$xpts[1], -1)
  expect_true(all(is.na(out$dmins)))
  # 4 initial, 1 removal, then per attempt x, y, discard and a normal (2)
  expect_identical(.Random.seed, state_after(8, burn_unif(5 + 5 * 1e7)))
})

test_that("a distance draw that keeps missing its bounds stops the run", {
  set.seed(9)
  text <- capture_output(out <- call_bd(2, mean = 0, sd = 1, lower = 12, upper = -1))
  expect_match(text, "^dminlulbd error: stopped after 10000000 draws in a row")
  expect_identical(out$xpts[1], -1)
  expect_identical(.Random.seed, state_after(9, burn_unif(4 + 1 + 3 + 2e7)))
})

test_that("the R function names its mark for what it holds", {
  set.seed(10)
  p <- dminlulbd(30, mean = 0.08, sd = 0.01, lower = 0.05, upper = 0.11,
                 win = c(0, 2, 0, 1))
  expect_true(p$success)
  expect_identical(length(p$x), 30L)
  expect_named(p$marks, "birth_dmin")
  b <- p$marks$birth_dmin
  expect_true(all(is.na(b) | (b > 0.05 & b < 0.11)))
  set.seed(10)
  out <- call_bd(30, 0.08, 0.01, 0.05, 0.11, field = c(0, 2, 0, 1))
  expect_identical(c(p$x, p$y, b), c(out$xpts, out$ypts, out$dmins))

  capture_output(expect_warning(q <- dminlulbd(3, mean = 5, lower = 1),
                                "retry limit"))
  expect_false(q$success)
  expect_identical(length(q$x), 2L)
  expect_identical(dminlulbd(0, 0.1)$x, numeric(0))
  expect_error(dminlulbd(5, 0.05, 0.01, lower = 0.1, upper = 0.1), "`upper`")
  expect_error(dminlulbd(5, 0.05, 0, lower = 0.05), "`sd` = 0")
  expect_error(dminlulbd(5, 0.05, win = c(0, 1, 1, 1)), "`win`")
  expect_error(dminlulbd(-1, 0.05), "`n`")
})
