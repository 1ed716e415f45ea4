# The bivariate d_min model: the conflict test bdmin_check, the sweeps of
# bdmin_bd with their draws, traces, totals, reject cap and limits, and
# the R function.

call_bdmin <- function(params, x, y, n1, n2 = length(x) - n1, nsweeps = 1,
                       verbose = 0, rejects = c(0L, 0L), field = c(0, 16, 0, 16)) {
  .C("bdmin_bd", as.double(field), as.integer(n1), as.integer(n2),
     as.double(params), as.integer(nsweeps), as.integer(verbose),
     xpts = as.double(x), ypts = as.double(y), rejects = as.integer(rejects),
     PACKAGE = "rovimal")
}

test_that("the conflict test reports the first point closer than its pair's distance", {
  # type 1: (0, 0), (3, 0); type 2: (0, 4), (1, 0)
  x <- c(0, 3, 0, 1)
  y <- c(0, 0, 4, 0)
  cases <- list(
    # cell, dsame, d12, constraint, id
    list(0L, 3, 1, 0L, -1L),         # both pairs exactly at their distance
    list(0L, 3.0001, 1, 1L, 1L),
    list(0L, 3, 1.5, -1L, 3L),       # cross type, farther than dsame allows
    list(0L, 5, 5, 1L, 1L),          # three conflicts: the first in index order
    list(0L, -3.5, 0, 1L, 1L),       # a negative distance acts as its size
    list(3L, 4.2, 0.5, 1L, 2L),      # a type-2 cell: type 2 is its own type
    list(3L, 0, 2.1, -1L, 0L)
  )
  set.seed(1)
  before <- .Random.seed
  for (cs in cases) {
    out <- direct("bdmin_check", x, y, 2L, 2L, cs[[1]], cs[[2]], cs[[3]],
                  constraint = 9L, id = 9L)
    expect_identical(c(out$constraint, out$id), c(cs[[4]], cs[[5]]),
                     label = paste(unlist(cs[1:3]), collapse = " "))
  }
  for (n in list(c(0L, 0L), c(1L, 0L), c(0L, 1L))) {
    out <- direct("bdmin_check", 0, 0, n[1], n[2], 0L, 1, 1, constraint = 9L, id = 9L)
    expect_identical(c(out$constraint, out$id), c(0L, -1L))
  }
  expect_identical(.Random.seed, before)
})

test_that("the conflict test finds the first conflict in index order in larger patterns", {
  # The written-out rule against the library, on patterns long enough to
  # be scanned in blocks, for cells of both types and every position.
  first_conflict_r <- function(x, y, n1, cell, dsame, d12) {
    for (j in seq_along(x) - 1L) {
      if (j == cell) next
      same <- (cell < n1) == (j < n1)
      t <- if (same) dsame^2 else d12^2
      if ((x[cell + 1] - x[j + 1])^2 + (y[cell + 1] - y[j + 1])^2 < t) {
        return(c(if (same) 1L else -1L, j))
      }
    }
    c(0L, -1L)
  }
  set.seed(31)
  for (trial in 1:40) {
    n1 <- sample(0:30, 1); n2 <- sample(0:30, 1)
    if (n1 + n2 == 0) next
    x <- runif(n1 + n2); y <- runif(n1 + n2)
    cell <- sample(n1 + n2, 1) - 1L
    dsame <- runif(1, 0, 0.3); d12 <- runif(1, 0, 0.3)
    out <- direct("bdmin_check", x, y, as.integer(n1), as.integer(n2), cell, dsame, d12,
                  constraint = 9L, id = 9L)
    expect_identical(c(out$constraint, out$id),
                     first_conflict_r(x, y, n1, cell, dsame, d12))
  }
  # a negative count: the scan stays within the n1 + n2 points given
  for (n in list(c(-2L, 6L), c(7L, -3L))) {
    x <- runif(sum(n)); y <- runif(sum(n))
    for (cell in seq_len(sum(n)) - 1L) {
      out <- direct("bdmin_check", x, y, n[1], n[2], cell, 0.4, 0.2, constraint = 9L, id = 9L)
      expect_identical(c(out$constraint, out$id), first_conflict_r(x, y, n[1], cell, 0.4, 0.2),
                       label = sprintf("n1 %d, n2 %d, cell %d", n[1], n[2], cell))
    }
  }
})

test_that("an attempt draws d12, then d, then x and y; the trace shows each", {
  # d12 = 3 + 1 * z is redrawn until above lower = 0.5 (0 and 0.5 are not);
  # d1 = 1 + 0.5 * z likewise (0.5 is not). Cell 0 first tries (12, 14),
  # 2 from cell 1 of the other type: rejected by d12 = 3.
  params <- c(1, 0.5, 2, 0.5, 3, 1, 0.5, -1)
  text <- capture_output_lines(
    r <- with_script(call_bdmin(params, x = c(4, 12), y = c(4, 12), n1 = 1,
                                verbose = 1, rejects = c(5L, 7L)),
                     unif = c(0.75, 0.875, 0.25, 0.25, 0.75, 0.75),
                     norm = c(-3, -2.5, 0, -1, 0)))
  expect_identical(text, c(
    "field 0.000000 16.000000 0.000000 16.000000",
    "n1 1 n2 1",
    "d1 1.000000 +/- 0.500000 d2 2.000000 +/- 0.500000 d12 3.000000 +/- 1.000000",
    "regen d12: 1",
    "sweep 0",
    "cell 0 pos 12.000000 14.000000 constraint -1 id 1",
    "cell 0 pos 4.000000 4.000000 constraint 0 id -1",
    "cell 1 pos 12.000000 12.000000 constraint 0 id -1",
    "#rejects: 5 8"))
  expect_identical(c(r$unif, r$norm), c(6, 5 + 2 + 2))
  expect_identical(r$value$rejects, c(5L, 8L))
  expect_identical(c(r$value$xpts, r$value$ypts), c(4, 12, 4, 12))
})

test_that("a cell meets the new positions before it and the old ones after it", {
  # d1 = 1 for both type-1 cells. Cell 0 tries (12, 12.5), near cell 1's
  # starting place, then (8, 8); cell 1 tries (8, 8.5), near cell 0's new
  # place, then (12, 12). d12 is fixed and draws nothing.
  r <- with_script(call_bdmin(c(1, 0, 1, 0, 0, 0, 0, -1), x = c(4, 12),
                              y = c(4, 12), n1 = 2, rejects = c(1L, 1L)),
                   unif = c(0.75, 12.5 / 16, 0.5, 0.5, 0.5, 8.5 / 16, 0.75, 0.75),
                   norm = 0)
  expect_identical(r$value$rejects, c(3L, 1L))
  expect_identical(c(r$value$xpts, r$value$ypts), c(8, 12, 8, 12))
  expect_identical(c(r$unif, r$norm), c(8, 4))
})

test_that("empty runs print their frame and draw nothing", {
  header <- c("field 0.000000 16.000000 0.000000 16.000000", "n1 %d n2 %d",
              "d1 1.000000 +/- 0.000000 d2 1.000000 +/- 0.000000 d12 9.000000 +/- 0.000000",
              "regen d12: 0")
  params <- c(1, 0, 1, 0, 9, 0, 0.5, -1)
  cases <- list(
    list(what = "no sweeps", n1 = 1, nsweeps = 0, x = 3,
         lines = c(sprintf(header[2], 1L, 0L), "#rejects: 5 7")),
    list(what = "negative sweeps", n1 = 1, nsweeps = -2, x = 3,
         lines = c(sprintf(header[2], 1L, 0L), "#rejects: 5 7")),
    list(what = "no cells", n1 = 0, nsweeps = 2, x = numeric(0),
         lines = c(sprintf(header[2], 0L, 0L), "sweep 1", "sweep 0", "#rejects: 5 7"))
  )
  for (cs in cases) {
    set.seed(4)
    before <- .Random.seed
    text <- capture_output_lines(
      out <- call_bdmin(params, x = cs$x, y = cs$x, n1 = cs$n1, nsweeps = cs$nsweeps,
                        verbose = 1, rejects = c(5L, 7L)))
    expect_identical(text, c(header[1], cs$lines[1], header[3:4], cs$lines[-1]),
                     label = cs$what)
    expect_identical(.Random.seed, before, label = cs$what)
    expect_identical(out$xpts, as.double(cs$x), label = cs$what)
  }
  # one point accepts its first attempt in every sweep; with sd 0 for d12
  # and a d12 not above lower, no normal is drawn for d12
  r <- with_script(call_bdmin(c(1, 0, 1, 0, 0.1, 0, 0.5, -1), x = 3, y = 3,
                              n1 = 1, nsweeps = 3), unif = 0.5, norm = 0)
  expect_identical(c(r$unif, r$norm), c(6, 3))
  expect_identical(r$value$rejects, c(0L, 0L))
})

test_that("the cap trips at a cell's 100,001st rejected attempt, not before", {
  # Cell 0 is rejected 100,000 times at cell 1's place, then placed at
  # (0.9, 0.9); cell 1 then keeps trying that very spot until the cap.
  text <- capture_output_lines(
    r <- with_script(call_bdmin(c(0.1, 0, 0.1, 0, 0, 0, 0, -1), x = c(0.1, 0.5),
                                y = c(0.1, 0.5), n1 = 2, nsweeps = 2,
                                rejects = c(3L, 4L), field = c(0, 1, 0, 1)),
                     unif = c(0.5, 0.9), unif_times = c(2e5, 1), norm = 0))
  expect_identical(text, "egg 100001")
  expect_identical(r$value$rejects, c(-1L, 4L))
  expect_identical(c(r$value$xpts, r$value$ypts), rep(0.9, 4))
  expect_identical(c(r$unif, r$norm), c(2e5 + 2 + 2 * 100001, 2 * 100001))

  set.seed(17)
  text <- capture_output_lines(
    out <- call_bdmin(c(5, 0, 5, 0, 0, 0, 0, -1), x = c(0.2, 0.4), y = c(0.2, 0.4),
                      n1 = 2, nsweeps = 3, verbose = 1, field = c(0, 1, 0, 1)))
  expect_identical(utils::tail(text, 2), c("egg 100001", "#rejects: -1 0"))
  expect_length(text, 4 + 1 + 100001 + 2)
  expect_identical(out$xpts[2], 0.4)
  # every attempt: one normal (two uniforms), then x and y
  expect_identical(.Random.seed, state_after(17, runif(4 * 100001)))
})

test_that("a distance draw at its retry limit stops the run the same way", {
  cases <- list(
    list(what = "d1 beyond reach", params = c(0, 1, 0, 1, 0, 0, 12, -1),
         cause = "draws in a row fell outside the bounds of the inhibition distance"),
    list(what = "regen d12 beyond reach", params = c(20, 1, 20, 1, 0, 1, 12, -1),
         cause = "draws of d12 in a row fell at or below lower")
  )
  for (cs in cases) {
    set.seed(18)
    text <- capture_output_lines(
      out <- call_bdmin(cs$params, x = c(1, 2), y = c(1, 2), n1 = 1, nsweeps = 2,
                        verbose = 1, rejects = c(3L, 4L)))
    expect_identical(utils::tail(text, 2),
                     c(paste("bdmin_bd error: stopped after 10000000", cs$cause),
                       "#rejects: -1 4"), label = cs$what)
    expect_identical(out$rejects, c(-1L, 4L), label = cs$what)
    expect_identical(c(out$xpts, out$ypts), c(1, 2, 1, 2), label = cs$what)
    expect_identical(.Random.seed, state_after(18, runif(2e7)), label = cs$what)
  }
})

test_that("bdmin_bd() takes its start from the user, type 1 first", {
  d <- list(d1 = c(0.05, 0.01), d2 = c(0.07, 0), d12 = c(0.03, 0.005),
            lower = 0.01, upper = 0.2)
  params <- c(d$d1, d$d2, d$d12, d$lower, d$upper)
  set.seed(20)
  x <- runif(30)
  y <- runif(30)
  type <- rep(c(2, 1), 15)
  o <- order(type)
  set.seed(21)
  p <- do.call(bdmin_bd, c(list(list(x = x, y = y, type = type), nsweeps = 3,
                                win = c(0, 2, 0, 1)), d))
  set.seed(21)
  out <- call_bdmin(params, x[o], y[o], n1 = 15, nsweeps = 3, field = c(0, 2, 0, 1))
  expect_identical(c(p$x, p$y), c(out$xpts, out$ypts))
  expect_identical(p$type, factor(rep(c("1", "2"), c(15, 15))))
  expect_identical(p$info$rejects, c(same_type = out$rejects[1],
                                     cross_type = out$rejects[2]))
  expect_match(capture_output(print(p)), "types: 1 (15), 2 (15)", fixed = TRUE)

  # a previous result continues, in its own window
  set.seed(22)
  q <- do.call(bdmin_bd, c(list(p, nsweeps = 2), d))
  set.seed(22)
  r <- do.call(bdmin_bd, c(list(list(x = p$x, y = p$y, type = p$type),
                                nsweeps = 2, win = c(0, 2, 0, 1)), d))
  expect_identical(q, r)

  capture_output(expect_warning(
    f <- bdmin_bd(list(x = c(0.2, 0.4), y = c(0.2, 0.4), type = c(1, 1)),
                  d1 = c(5, 0), d2 = c(1, 0), d12 = c(1, 0), win = c(0, 1, 0, 1)),
    "reject cap"))
  expect_false(f$success)
  expect_identical(f$info$rejects, c(same_type = NA_integer_, cross_type = 0L))
  # a fixed d12 is used as given, even at or below lower
  expect_true(bdmin_bd(list(x = 0.5, y = 0.5, type = 2), d1 = c(1, 0), d2 = c(0.5, 0),
                       d12 = c(0, 0), lower = 0.1, win = c(0, 1, 0, 1))$success)
})

test_that("bdmin_bd() refuses what the library cannot run, naming it", {
  s <- list(x = c(0.1, 0.5, 0.9), y = c(0.1, 0.5, 0.9), type = c(1, 2, 2))
  ok <- list(d1 = c(0.1, 0.01), d2 = c(0.1, 0), d12 = c(0.1, 0.02),
             win = c(0, 1, 0, 1))
  bad <- list(
    list(list(start = s[1:2]), "start$type"),
    list(list(start = s, win = NULL), "win"),
    list(list(start = list(x = 1:3)), "start"),
    list(list(start = c(s[1:2], list(type = c(1, 3, 2)))), "start$type"),
    list(list(start = c(s[1:2], list(type = c(1, 2)))), "start$type"),
    list(list(start = list(x = s$x, y = s$y[1:2], type = s$type)), "start$y"),
    list(list(start = s, d1 = c(0.1, 0.01, 1)), "d1"),
    list(list(start = s, d12 = c(0.1, -1)), "d12"),
    list(list(start = s, d2 = c(0.1, 0), lower = 0.1), "d2"),
    list(list(start = s, upper = 0), "upper"),
    list(list(start = s, nsweeps = -1), "nsweeps"),
    list(list(start = s, win = c(0, 1, 1, 0)), "win"),
    list(list(start = s, verbose = NA), "verbose")
  )
  for (b in bad) {
    args <- utils::modifyList(ok, b[[1]])
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(bdmin_bd, args), sprintf("`%s`", b[[2]]), fixed = TRUE)
    expect_identical(.Random.seed, before)
  }
})
