# The sweeping simulators with tabulated interaction: draws, sweep order,
# acceptance, traces, the reject cap, the fix modes and the R functions.

unit <- c(0, 1, 0, 1)

call_pipp <- function(x, y, hvals, hdists, nsweeps = 1, field = unit,
                      verbose = 0, torus = 0, npts = length(x), nh = length(hdists)) {
  .C("pipp_lookup", as.double(field), as.integer(npts), as.double(hvals),
     as.double(hdists), as.integer(nh), as.integer(nsweeps), as.integer(verbose),
     as.integer(torus), xpts = as.double(x), ypts = as.double(y), ok = -5L,
     PACKAGE = "rovimal")
}

call_pipp2 <- function(x, y, n1, h1, h2, h12, nsweeps = 1, fix = 0, field = unit,
                       verbose = 0, torus = 0, n2 = length(x) - n1) {
  .C("pipp2_lookup", as.double(field), as.integer(n1), as.integer(n2),
     as.double(h1$value), as.double(h1$dist), length(h1$dist),
     as.double(h2$value), as.double(h2$dist), length(h2$dist),
     as.double(h12$value), as.double(h12$dist), length(h12$dist),
     as.integer(nsweeps), as.integer(verbose), as.integer(fix), as.integer(torus),
     xpts = as.double(x), ypts = as.double(y), ok = -5L, PACKAGE = "rovimal")
}

lut <- function(dist, value) list(dist = dist, value = value)
free <- lut(0, 1)

soft <- lut(c(0, 0.1, 0.2, 0.2, 0.3), c(0, 0.2, 0.5, 0.8, 1))

# The sweeps against the plain transcription (fixtures/reference.c,
# expect_as_reference() in helper-reference.R): points, flag, printed text
# and the random state after, in a field off the origin, plain and
# toroidal, and for every fix mode of the two-type form.
test_that("pipp_lookup sweeps as the plain transcription, plain and toroidal", {
  field <- c(-1, 0.5, 2, 3)
  for (torus in 0:1) {
    set.seed(41)
    args <- list(field, 7L, soft$value, soft$dist, length(soft$dist), 3L, 0L, torus,
                 xpts = runif(7, -1, 0.5), ypts = runif(7, 2, 3), ok = -5L)
    r <- expect_as_reference("pipp_lookup", args, seed = 41, label = sprintf("torus %d", torus))
    expect_identical(r$out$ok, 1L)
  }
})

test_that("pipp2_lookup sweeps as the plain transcription for every fix mode", {
  h1 <- lut(c(0.05, 0.15), c(0.1, 1))
  h2 <- lut(c(0, 0.2), c(0.3, 1))
  h12 <- lut(c(0.1, 0.1, 0.25), c(0, 0.4, 1))
  for (fix in 0:2) {
    for (torus in 0:1) {
      set.seed(42)
      args <- list(unit, 3L, 4L, h1$value, h1$dist, length(h1$dist), h2$value, h2$dist,
                   length(h2$dist), h12$value, h12$dist, length(h12$dist), 2L, 0L, fix,
                   torus, xpts = runif(7), ypts = runif(7), ok = -5L)
      r <- expect_as_reference("pipp2_lookup", args, seed = 42,
                               label = sprintf("fix %d, torus %d", fix, torus))
      expect_identical(r$out$ok, 1L)
      # the held type's points stand where they started
      held <- list(integer(0), 1:3, 4:7)[[fix + 1]]
      expect_identical(r$out$xpts[held], args$xpts[held])
    }
  }
})

test_that("the traces are printed word for word, the sweeps counted down", {
  expect_identical(
    capture_output_lines(call_pipp(c(0.1, 0.9), c(0.2, 0.8), c(0.25, 1), c(0.5, 1.5),
                                   nsweeps = 3, field = c(0, 2, -1, 1), verbose = 1)),
    c("field 0.000000 2.000000 -1.000000 1.000000", "npts 2",
      "LUT has 2 entries in range (0.500000, 0.250000) to (1.500000, 1.000000)",
      "sweep 2", "sweep 1", "sweep 0"))
  expect_identical(
    capture_output_lines(call_pipp2(1:7 / 8, 1:7 / 8, 3, lut(0.1, 0.5), lut(c(0, 2), c(0, 1)),
                                    lut(c(0.2, 0.3, 0.4), c(0.1, 0.2, 0.3)),
                                    nsweeps = 2, fix = 1, verbose = 1)),
    c("field 0.000000 1.000000 0.000000 1.000000", "npts 7 (3 type 1; 4 type 2)",
      "fix 1 lo 3 hi 7",
      "LUT h1 has 1 entries in range (0.100000, 0.500000) to (0.100000, 0.500000)",
      "LUT h2 has 2 entries in range (0.000000, 0.000000) to (2.000000, 1.000000)",
      "LUT h12 has 3 entries in range (0.200000, 0.100000) to (0.400000, 0.300000)",
      "sweep 1", "sweep 0"))
  expect_identical(capture_output(call_pipp(0.5, 0.5, 1, 0)), "")
})

test_that("points outside the move range never move and cost no draw", {
  cases <- data.frame(
    n1 = c(3, 3, 3, 3, 3, 0, 0, 4),
    n2 = c(4, 4, 4, 4, 4, 5, 5, 0),
    fix = c(1, 2, 0, 3, -1, 2, 0, 1),
    lo = c(3, 0, 0, 0, 0, 0, 0, 4),
    hi = c(7, 3, 7, 7, 7, 0, 5, 4)
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    n <- cs$n1 + cs$n2
    x0 <- seq_len(n) / 10
    y0 <- rev(x0)
    set.seed(43)
    lines <- capture_output_lines(
      out <- call_pipp2(x0, y0, cs$n1, free, free, free, nsweeps = 3, fix = cs$fix,
                        verbose = 1))
    what <- sprintf("fix %d, n1 %d, n2 %d", cs$fix, cs$n1, cs$n2)
    expect_identical(lines[3], sprintf("fix %d lo %d hi %d", cs$fix, cs$lo, cs$hi),
                     label = what)
    held <- setdiff(seq_len(n), seq_len(cs$hi - cs$lo) + cs$lo)
    expect_identical(out$xpts[held], x0[held], label = what)
    expect_identical(out$ypts[held], y0[held], label = what)
    expect_identical(.Random.seed, state_after(43, runif(3 * 3 * (cs$hi - cs$lo))),
                     label = what)
    expect_identical(out$ok, 1L, label = what)
  }
})

test_that("no sweep, no point or one point draws just what it needs", {
  set.seed(44)
  before <- .Random.seed
  for (nsweeps in c(0, -2)) {
    lines <- capture_output_lines(out <- call_pipp(c(0.1, 0.9), c(0.2, 0.8), 1, 0,
                                                   nsweeps = nsweeps, verbose = 1))
    expect_length(lines, 3)
    expect_identical(c(out$xpts, out$ypts, out$ok), c(0.1, 0.9, 0.2, 0.8, 1))
  }
  out <- call_pipp(double(0), double(0), 1, 0, nsweeps = 4)
  expect_identical(out$ok, 1L)
  expect_identical(.Random.seed, before)
  # one point: the product is empty, each sweep draws x, y and u3 once
  out <- call_pipp(0.3, 0.3, 0, 5, nsweeps = 4, field = c(1, 3, 0, 2))
  expect_identical(.Random.seed, state_after(44, runif(12)))
  set.seed(44)
  u <- runif(12)
  expect_identical(c(out$xpts, out$ypts), c(u[10] * 2 + 1, u[11] * 2))
})

test_that("a product equal to the acceptance draw rejects, one just above accepts", {
  # h(d) = d on [0, 1]; point 0's candidate (0.75, 0.5) is 0.5 from point 1.
  script <- c(0.75, 0.5, 0.5, 0.75, 0.5, 0.5 - 2^-54, 0.25, 0.5, 0.25)
  r <- with_script(call_pipp(c(0.1, 0.25), c(0.1, 0.5), c(0, 1), c(0, 1)), unif = script)
  expect_identical(r$unif, 9)
  expect_identical(r$value$xpts, c(0.75, 0.25))
  r2 <- with_script(call_pipp2(c(0.1, 0.25), c(0.1, 0.5), 1, free, free, lut(c(0, 1), c(0, 1))),
                    unif = script)
  expect_identical(r2$unif, 9)
})

test_that("the torus brings points near opposite edges together", {
  # Point 1 at x = 0.95; point 0's first candidate at x = 0.05 lies 0.1
  # from it on the torus (h = 0) and 0.9 away in the plane (h = 1).
  gap <- lut(0.2, 1)
  script <- c(0.05, 0.5, 0.5, 0.5, 0.5, 0.5, 0.95, 0.5, 0.5)
  cases <- data.frame(torus = c(0, 1), draws = c(6, 9), x0 = c(0.05, 0.5))
  for (i in 1:2) {
    r <- with_script(call_pipp(c(0.3, 0.95), c(0.5, 0.5), gap$value, gap$dist,
                               torus = cases$torus[i]), unif = script)
    expect_identical(r$unif, cases$draws[i])
    expect_identical(r$value$xpts[1], cases$x0[i])
    r <- with_script(call_pipp2(c(0.3, 0.95), c(0.5, 0.5), 1, free, free, gap,
                                torus = cases$torus[i]), unif = script)
    expect_identical(r$unif, cases$draws[i])
  }
})

test_that("the cap trips at a point's 100001st rejected candidate, not before", {
  # Point 1 sits at (0.5, 0.5) and nothing may come within 0.2 of it;
  # point 0 is proposed there again and again.
  near <- lut(0.2, 1)
  x0 <- c(0.1, 0.5)
  y0 <- c(0.1, 0.5)
  last <- c(0.9, 0.5, 0.5, 0.1, 0.5, 0.5)
  r <- with_script(capture_output(out <- call_pipp(x0, y0, near$value, near$dist)),
                   unif = c(0.5, last), unif_times = c(3 * 100000, rep(1, 6)))
  expect_identical(c(r$unif, out$ok), c(300006, 1))
  expect_identical(r$value, "")
  r <- with_script(capture_output(out <- call_pipp(x0, y0, near$value, near$dist,
                                                   nsweeps = 2)),
                   unif = c(0.5, last), unif_times = c(3 * 100001, rep(1, 6)))
  expect_identical(c(r$unif, out$ok), c(300003, 0))
  expect_identical(r$value, "pipp_d: trouble converging 100001")
  expect_identical(c(out$xpts, out$ypts), c(0.5, 0.5, 0.5, 0.5))
})

test_that("an impossible table trips the cap on point 0 with the state saved", {
  far <- lut(10, 1)
  set.seed(45)
  x0 <- runif(3)
  y0 <- runif(3)
  expect_identical(capture_output(one <- call_pipp(x0, y0, far$value, far$dist,
                                                   nsweeps = 5)),
                   "pipp_d: trouble converging 100001")
  expect_identical(.Random.seed, state_after(45, runif(6 + 300003)))
  set.seed(45)
  u <- runif(6 + 300003)
  expect_identical(one$ok, 0L)
  expect_identical(one$xpts, c(u[6 + 300001], x0[2:3]))
  expect_identical(one$ypts, c(u[6 + 300002], y0[2:3]))
  # the cross-type table alone forbids every candidate of point 0
  set.seed(45)
  runif(6)
  expect_identical(capture_output(two <- call_pipp2(x0, y0, 1, free, free, far,
                                                    nsweeps = 5)),
                   "pipp_d: trouble converging 100001")
  expect_identical(two[c("xpts", "ypts", "ok")], one[c("xpts", "ypts", "ok")])
})

test_that("with type 1 held, type 2 keeps the cross-type distance after a sweep", {
  set.seed(46)
  x0 <- runif(12)
  y0 <- runif(12)
  out <- call_pipp2(x0, y0, 4, free, free, lut(c(0.15, 0.15), c(0, 1)), fix = 1)
  expect_identical(out$xpts[1:4], x0[1:4])
  d <- outer(1:4, 5:12, function(i, k) sqrt((out$xpts[i] - out$xpts[k])^2 +
                                             (out$ypts[i] - out$ypts[k])^2))
  expect_true(all(d >= 0.15))
})

test_that("the R functions sweep a user's pattern and report the cap", {
  set.seed(47)
  start <- data.frame(x = runif(12), y = runif(12))
  set.seed(48)
  p <- pipp_lookup(start, soft$value, soft$dist, nsweeps = 2, torus = TRUE,
                   win = unit)
  set.seed(48)
  out <- call_pipp(start$x, start$y, soft$value, soft$dist, nsweeps = 2, torus = 1)
  expect_s3_class(p, "rovimal_pattern")
  expect_true(p$success)
  expect_identical(c(p$x, p$y), c(out$xpts, out$ypts))
  expect_identical(p$window, unit)
  # a previous result goes on from where it ended, in its own window
  q0 <- pipp_lookup(list(x = c(2, 3), y = c(5, 6)), as.data.frame(soft),
                    win = c(1, 4, 5, 7))
  set.seed(49)
  q <- pipp_lookup(q0, soft$value, soft$dist, nsweeps = 2)
  set.seed(49)
  out <- call_pipp(q0$x, q0$y, soft$value, soft$dist, nsweeps = 2, field = c(1, 4, 5, 7))
  expect_identical(c(q$x, q$y), c(out$xpts, out$ypts))
  expect_warning(bad <- pipp_lookup(cbind(runif(2), runif(2)), lut(5, 1),
                                    win = unit), "reject cap")
  expect_false(bad$success)
  expect_length(bad$x, 2)
})

test_that("pipp2_lookup keeps the user's order and types", {
  set.seed(50)
  start <- data.frame(x = runif(9), y = runif(9), type = c(2, 1, 2, 2, 1, 1, 2, 1, 2))
  apart <- lut(c(0.1, 0.1), c(0, 1))
  set.seed(51)
  p <- pipp2_lookup(start, h1 = free, h2 = free, h12 = apart, nsweeps = 2, fix = "type1",
                    win = unit)
  ord <- order(start$type)
  set.seed(51)
  out <- call_pipp2(start$x[ord], start$y[ord], 4, free, free, apart, nsweeps = 2, fix = 1)
  expect_identical(p$x[ord], out$xpts)
  expect_identical(p$y[ord], out$ypts)
  expect_identical(p$type, factor(start$type, levels = 1:2, labels = c("1", "2")))
  expect_identical(p$x[start$type == 1], start$x[start$type == 1])
  # a two-type result is a starting pattern too; "type2" holds type 2
  q <- pipp2_lookup(p, free, free, apart, fix = "type2")
  expect_identical(q$x[p$type == "2"], p$x[p$type == "2"])
  expect_identical(q$type, p$type)
  expect_identical(pipp2_lookup(p, free, free, apart, nsweeps = 0)$x, p$x)
})

test_that("the simulators refuse bad arguments, naming them", {
  s <- data.frame(x = c(0.1, 0.5), y = c(0.2, 0.7))
  s2 <- cbind(s, type = c(1, 2))
  ok <- lut(0.1, 1)
  bad <- list(
    list(quote(pipp_lookup(list(x = 1:3 / 4, y = 1:2 / 4), ok)), "start$y"),
    list(quote(pipp_lookup(list(x = c(0.1, NA), y = 1:2 / 4), ok)), "start$x"),
    list(quote(pipp_lookup("points", ok)), "start"),
    list(quote(pipp_lookup(s, numeric(0), numeric(0))), "hdists"),
    list(quote(pipp_lookup(s, c(0, 1), c(0.2, 0.1))), "hdists"),
    list(quote(pipp_lookup(s, c(0, 1, 1), c(0.1, 0.2))), "hvals"),
    list(quote(pipp_lookup(s, ok, nsweeps = -1)), "nsweeps"),
    list(quote(pipp_lookup(s, ok, win = c(0, 0, 0, 1))), "win"),
    list(quote(pipp_lookup(s, ok)), "win"),
    list(quote(pipp_lookup(s, ok, torus = NA)), "torus"),
    list(quote(pipp_lookup(s, ok, verbose = 1)), "verbose"),
    list(quote(pipp2_lookup(s, ok, ok, ok)), "start$type"),
    list(quote(pipp2_lookup(cbind(s, type = c(1, 3)), ok, ok, ok)), "start$type"),
    list(quote(pipp2_lookup(s2, ok, ok, ok, fix = "type3")), "fix"),
    list(quote(pipp2_lookup(s2, ok, ok, lut(numeric(0), numeric(0)))), "h12$dist"),
    list(quote(pipp2_lookup(s2, ok, lut(2:1, 0:1), ok)), "h2$dist"),
    list(quote(pipp2_lookup(s2, c(0, 1), ok, ok)), "h1")
  )
  for (b in bad) {
    set.seed(1)
    before <- .Random.seed
    expect_error(eval(b[[1]]), sprintf("`%s`", b[[2]]), fixed = TRUE,
                 label = deparse(b[[1]]))
    expect_identical(.Random.seed, before)
  }
})

test_that("a ppp with marks 1 and 2 is read as a two-type pattern", {
  skip_if_not_installed("spatstat.geom")
  lut <- data.frame(dist = c(0.05, 0.1), value = c(0, 1))
  typed <- list(x = c(0.2, 0.5, 0.8, 0.4), y = c(0.3, 0.6, 0.9, 0.1), type = c(2, 1, 2, 1))
  X <- spatstat.geom::ppp(typed$x, typed$y, marks = typed$type)
  unit <- c(0, 1, 0, 1)
  set.seed(2)
  from_list <- pipp2_lookup(typed, lut, lut, lut, nsweeps = 2, win = unit)
  set.seed(2)
  expect_identical(pipp2_lookup(X, lut, lut, lut, nsweeps = 2)$x, from_list$x)
  set.seed(2)
  from_list <- bdmin_bd(typed, d1 = c(0.1, 0), d2 = c(0.1, 0), d12 = c(0.05, 0), win = unit)
  set.seed(2)
  expect_identical(bdmin_bd(X, d1 = c(0.1, 0), d2 = c(0.1, 0), d12 = c(0.05, 0))$x,
                   from_list$x)
})
