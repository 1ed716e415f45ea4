# dminacc_bd: relocation steps whose births pass the acceptance test;
# draws, the running reject total at removed slots, thresholds, limit.

call_accbd <- function(npts, acc, dmax, dstep = 1, width = 16, height = 16,
                       n = max(npts, 0)) {
  .C("dminacc_bd", as.double(width), as.double(height), as.integer(npts),
     as.double(acc), as.double(dmax), as.double(dstep),
     xpts = rep(NA_real_, n), ypts = rep(NA_real_, n),
     nrejects = rep(NA_integer_, n), NAOK = TRUE, PACKAGE = "rovimal")
}

burn_unif <- function(n, chunk = 1e6) {
  for (i in seq_len(n %/% chunk)) runif(chunk)
  runif(n %% chunk)
  invisible()
}

test_that("one point: removal, x, y and a discarded uniform per proposal", {
  set.seed(41)
  out <- call_accbd(1, acc = 0, dmax = -1, width = 3, height = 2)
  set.seed(41)
  runif(2)
  for (s in 1:41) u <- runif(4)
  expect_identical(c(out$xpts, out$ypts, out$nrejects), c(u[2] * 3, u[3] * 2, 0))
  expect_identical(.Random.seed, state_after(41, runif(2 + 41 * 4)))
  # with dmax >= 0 the lone point's r = 0 goes through the table: p =
  # acc[0] = 0.5, which a draw of 0.5 rejects and one of 0.4 passes
  r <- with_script(call_accbd(1, acc = c(0.5, 0.5), dmax = 0),
                   unif = c(0.5, 0.5, 0.3, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.4))
  expect_identical(r$value$nrejects, 1L)
  expect_identical(r$unif, 2 + (1 + 4 + 4) + 40 * 5)
})

test_that("npts of 0 or less draws nothing and writes nothing", {
  for (n in c(0L, -2L)) {
    set.seed(2)
    before <- .Random.seed
    out <- call_accbd(n, acc = c(1, 1), dmax = 0, n = 2)
    expect_identical(.Random.seed, before)
    expect_true(all(is.na(c(out$xpts, out$ypts, out$nrejects))))
  }
})

# Points at (4, 4), (12, 12) and (4, 12) in a 16 x 16 window; the first
# removal picks slot 3 (k = 2), which (4, 4) moves into. The first
# proposal lies r above (4, 4); later steps all draw 0.5 and are kept.
acc <- c(1, 0.4, 0.6, 0.8)
start <- c(0.25, 0.25, 0.75, 0.75, 0.25, 0.75, 0.9)
proposal <- function(r, u = NULL) c(0.25, (4 + r) / 16, 0.123, u)

test_that("the running total is written at the removed slots", {
  cases <- list(
    list(what = "r = dmax, p = u rejects, then r beyond dmax",
         unif = c(proposal(2, 0.6), proposal(2.5)), draws = 7, total = 1L),
    list(what = "r = dmax, u below p", unif = proposal(2, 0.59), draws = 4,
         total = 0L),
    list(what = "r beyond dmax: no acceptance draw", unif = proposal(2.5),
         draws = 3, total = 0L)
  )
  for (cs in cases) {
    r <- with_script(call_accbd(3, acc, dmax = 2), unif = c(start, cs$unif, 0.5))
    # step 1 moves the kept proposal to slot 2 and proposes (8, 8), more
    # than dmax from everything; from step 2 on, (8, 8) meets its
    # predecessor at r = 0, p = acc[0] = 1, one draw more
    expect_identical(r$unif, 6 + 1 + cs$draws + 4 + 119 * 5, label = cs$what)
    # slot 2 holds the total too, though none of its births was rejected
    expect_identical(r$value$nrejects, c(NA, cs$total, cs$total), label = cs$what)
    expect_identical(r$value$xpts, c(8, 8, 4), label = cs$what)
    expect_identical(r$value$ypts, c(8, 8, 4), label = cs$what)
  }
})

test_that("a birth the table never accepts stops at the retry limit", {
  set.seed(13)
  text <- capture_output(out <- call_accbd(1, acc = c(0, 0), dmax = 0))
  expect_identical(text, paste("dminacc_bd error: stopped after 10000000",
                               "rejected attempts of one birth"))
  expect_identical(out$xpts[1], -1)
  expect_true(is.na(out$nrejects))
  expect_identical(.Random.seed, state_after(13, burn_unif(3 + 4e7)))
})

test_that("the R function names its mark for what it holds", {
  set.seed(14)
  p <- dminacc_bd(40, acc = c(0, 0.2, 0.7, 1), dmax = 2, win = c(0, 20, 0, 20))
  expect_true(p$success)
  expect_named(p$marks, "running_rejects")
  m <- p$marks$running_rejects
  expect_identical(p$info$total_rejects, max(m, na.rm = TRUE))
  set.seed(14)
  out <- call_accbd(40, c(0, 0.2, 0.7, 1), dmax = 2, width = 20, height = 20)
  expect_identical(c(p$x, p$y), c(out$xpts, out$ypts))
  expect_identical(m, out$nrejects)

  capture_output(expect_warning(q <- dminacc_bd(2, acc = numeric(4), dmax = 2),
                                "retry limit"))
  expect_false(q$success)
  expect_identical(length(q$x), 1L)
  expect_error(dminacc_bd(5, acc = c(0, 1), dmax = 1), "`acc`")
  expect_error(dminacc_bd(5, acc = c(0, 1, 1), dmax = 1, dstep = 0), "`dstep`")
  expect_error(dminacc_bd(5, acc = c(0, 1, 1), dmax = 1, win = c(0, -1, 0, 1)), "`win`")
})
