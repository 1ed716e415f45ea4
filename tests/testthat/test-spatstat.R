# spatstat interoperability: patterns to ppp and pp3, lists of simulations
# for envelope(), spatstat windows as fields, and starting patterns.

skip_if_not_installed("spatstat.geom")

two_type_pattern <- function() {
  rovimal:::new_pattern(x = c(0.1, 0.7, 0.4), y = c(0.2, 0.3, 0.9),
                        window = rovimal:::check_win(c(0, 2, -1, 1)), model = "test", params = list(),
                        type = factor(c("2", "1", "2"), levels = c("1", "2")))
}

test_that("patterns become ppp and pp3 with their windows and types", {
  set.seed(6)
  plain <- dminlul(25, mean = 0.1, win = c(1, 3, 0, 0.5))
  X <- spatstat.geom::as.ppp(plain)
  expect_s3_class(X, "ppp")
  expect_identical(c(X$x, X$y), c(plain$x, plain$y))
  expect_identical(c(X$window$xrange, X$window$yrange), c(1, 3, 0, 0.5))
  expect_identical(X$window$type, "rectangle")
  expect_identical(X$marks, data.frame(dmin = plain$marks$dmin,
                                       nrejects = plain$marks$nrejects))
  expect_null(spatstat.geom::as.ppp(plain, type_only = TRUE)$marks)

  two <- two_type_pattern()
  Y <- spatstat.geom::as.ppp(two)
  expect_identical(Y$marks, two$type)
  expect_identical(levels(Y$marks), c("1", "2"))
  expect_identical(c(Y$window$xrange, Y$window$yrange), c(0, 2, -1, 1))

  box <- dminlul3d(20, mean = 0.2, lower = 0.1, win = c(0, 2, 0, 1, 0, 3))
  Z <- as.pp3(box)
  expect_s3_class(Z, "pp3")
  xyz <- spatstat.geom::coords(Z)
  expect_identical(list(xyz$x, xyz$y, xyz$z), list(box$x, box$y, box$z))
  expect_identical(unclass(Z$domain)[c("xrange", "yrange", "zrange")],
                   list(xrange = c(0, 2), yrange = c(0, 1), zrange = c(0, 3)))
})

test_that("patterns become the ppp that spatstat.geom::ppp() makes, warnings included", {
  sg <- asNamespace("spatstat.geom")
  made <- function(x, y, marks = list(), type = NULL, window = c(0, 2, -1, 1),
                   unitname = NULL) {
    rovimal:::new_pattern(x = x, y = y, window = rovimal:::check_win(window), model = "test",
                          params = list(), type = type, marks = marks)
  }
  type <- factor(c("2", "1", "2"), levels = c("1", "2"))
  cases <- list(
    plain = made(c(0.1, 0.7, 0.4), c(0.2, 0.3, 0.9)),
    one_mark = made(c(0.1, 0.7, 0.4), c(0.2, 0.3, 0.9), marks = list(nrejects = 3:1)),
    marks = made(c(0.1, 0.7, 0.4), c(0.2, 0.3, 0.9), type = type,
                 marks = list(dmin = c(0.1, 0.2, 0.3), nrejects = 3:1)),
    types = made(c(0.1, 0.7, 0.4), c(0.2, 0.3, 0.9), type = type),
    none = made(double(0), double(0), marks = list(dmin = double(0), nrejects = integer(0))),
    # on the window's edges, and a point moved past them by hand
    edges = made(c(0, 2, 1), c(-1, 1, 0)),
    outside = made(c(0.1, 2 + 1e-7, 3), c(0.2, 0.3, 0.9), marks = list(k = 1:3)),
    copies = made(c(0.1, 0.1, 0.4), c(0.2, 0.2, 0.9), marks = list(k = c(1L, 1L, 2L))),
    named = made(c(a = 0.1, b = 0.7), c(0.2, 0.3)))
  for (name in names(cases)) {
    X <- cases[[name]]
    marks <- if (length(X$marks) == 0L) X$type else
      as.data.frame(c(if (!is.null(X$type)) list(type = X$type), X$marks))
    expected <- tryCatch(
      sg$ppp(X$x, X$y, marks = marks, window = sg$owin(c(0, 2), c(-1, 1))),
      warning = function(w) conditionMessage(w))
    got <- tryCatch(sg$as.ppp(X), warning = function(w) conditionMessage(w))
    expect_identical(got, expected, label = name)
    listed <- tryCatch(as_solist(structure(list(X, X), class = "rovimal_patterns")),
                       warning = function(w) conditionMessage(w))
    if (is.character(expected)) {
      expect_identical(listed, expected, label = name)
    } else {
      expect_identical(listed, sg$as.solist(list(expected, expected)), label = name)
    }
  }
})

test_that("what cannot be converted is refused, or NULL when not fatal", {
  set.seed(1)
  failed <- suppressWarnings(dminsd(3, mean = 5))
  box <- dminlul3d(5, mean = 0.1)
  flat <- dminlul(5, mean = 0.1)
  cases <- list(
    list(f = spatstat.geom::as.ppp, X = failed, error = "stopped early"),
    list(f = spatstat.geom::as.ppp, X = box, error = "use as.pp3()"),
    list(f = as.pp3, X = flat, error = "use as.ppp()"))
  for (case in cases) {
    expect_error(case$f(case$X), case$error, fixed = TRUE)
    expect_null(case$f(case$X, fatal = FALSE))
  }
  sims <- structure(list(flat, failed, flat, failed), class = "rovimal_patterns")
  expect_error(as_solist(sims), "simulations 2, 4 of 4 stopped early", fixed = TRUE)
  expect_warning(kept <- as_solist(sims, failed = "drop"),
                 class = "rovimal_runs_dropped")
  expect_length(kept, 2)
  expect_warning(as_solist(sims, failed = "drop"),
                 "2 of 4 simulations (50%) stopped early", fixed = TRUE)
  expect_error(as_solist(sims, failed = "keep"), "`failed`")
  # when every run stopped, what is left is an empty list of their kind
  failed_box <- suppressWarnings(dminlul3d(3, mean = 5))
  for (case in list(list(p = failed, kind = "ppplist"),
                    list(p = failed_box, kind = "anylist"))) {
    all_failed <- structure(list(case$p, case$p), class = "rovimal_patterns")
    empty <- suppressWarnings(as_solist(all_failed, failed = "drop"))
    expect_length(empty, 0)
    expect_s3_class(empty, case$kind)
    expect_identical(inherits(empty, "ppplist"), case$kind == "ppplist")
  }
  expect_error(as_solist(list(flat)), "`x` must be a rovimal_patterns list")
})

test_that("envelope() computes its envelope from the package's simulations", {
  skip_if_not_installed("spatstat.explore")
  set.seed(12)
  data_pattern <- spatstat.geom::as.ppp(dminlul(40, mean = 0.1))
  sims <- dminlul(40, mean = 0.09, sd = 0.01, win = data_pattern, nsim = 5)
  listed <- as_solist(sims)
  expect_s3_class(listed, "solist")
  env <- spatstat.explore::envelope(data_pattern, spatstat.explore::Lest, nsim = 5,
                                    simulate = listed, savepatterns = TRUE,
                                    savefuns = TRUE, verbose = FALSE)
  used <- attr(env, "simpatterns")
  expect_identical(lapply(used, function(X) c(X$x, X$y)),
                   lapply(unclass(sims), function(p) c(p$x, p$y)))
  # the upper envelope is the pointwise maximum of the simulations' L
  L <- sapply(listed, function(X) {
    spatstat.explore::Lest(X, r = env$r, correction = "iso")$iso
  })
  expect_equal(env$hi, apply(L, 1, max))

  box_sims <- dminlul3d(15, mean = 0.2, nsim = 3)
  expect_identical(lapply(as_solist(box_sims), class),
                   rep(list(class(as.pp3(box_sims[[1]]))), 3))
})

test_that("a ppp or a rectangular owin serves as the window", {
  field <- c(-1, 2, 0.5, 1.5)
  win <- spatstat.geom::owin(field[1:2], field[3:4])
  as_field <- list(win, spatstat.geom::ppp(0.5, 1, window = win))
  for (f in as_field) {
    set.seed(3)
    expected <- dminlulfix2(20, mean = 0.1, win = field)
    set.seed(3)
    got <- dminlulfix2(20, mean = 0.1, win = f)
    expect_identical(got$unitname, win$units)
    got["unitname"] <- list(NULL)
    expect_identical(got, expected)
  }
})

test_that("starting patterns are read from patterns, ppp and coordinates", {
  two <- two_type_pattern()
  X <- spatstat.geom::as.ppp(two)
  w <- rovimal:::check_win(c(0, 2, -1, 1))
  wX <- rovimal:::check_win(X)
  by_type <- list(x = c(0.7, 0.1, 0.4), y = c(0.3, 0.2, 0.9),
                  type = factor(c("1", "2", "2")), n1 = 1L, window = w,
                  order = c(2L, 1L, 3L))
  plain <- list(x = two$x, y = two$y, type = NULL, n1 = NULL, window = w)
  no_window <- by_type
  no_window["window"] <- list(NULL)
  frame <- data.frame(x = two$x, y = two$y, type = c(2, 1, 2))
  cases <- list(
    list(args = list(two, two_type = TRUE), expected = by_type),
    list(args = list(X, two_type = TRUE), expected = modifyList(by_type, list(window = wX))),
    list(args = list(two), expected = plain),
    list(args = list(X), expected = modifyList(plain, list(window = wX))),
    list(args = list(frame, two_type = TRUE), expected = no_window),
    list(args = list(two$x, two$y, type = c("2", "1", "2"), two_type = TRUE),
         expected = no_window),
    # a two-level factor of other names: its first level is type 1
    list(args = list(two$x, two$y, type = factor(c("off", "on", "off"),
                                                 levels = c("on", "off")),
                     two_type = TRUE),
         expected = modifyList(no_window, list(
           type = factor(c("on", "off", "off"), levels = c("on", "off"))))))
  for (case in cases) {
    # (a two-type pattern read as one type is said to lose its types)
    expect_identical(suppressWarnings(do.call(rovimal:::as_start_pattern, case$args),
                                      classes = "rovimal_types_dropped"), case$expected)
  }
})

test_that("bad starting patterns are refused, naming the argument", {
  two <- two_type_pattern()
  box <- dminlul3d(3, mean = 0.1)
  cases <- list(
    list(args = list(c(0.1, 0.2), 0.3), error = "`start$y` must be of length 2"),
    list(args = list(c(0.1, NA), c(0.1, 0.2)), error = "`start$x` must be a numeric"),
    list(args = list(two$x, two$y, two_type = TRUE), error = "`start$type` must be 3 types"),
    list(args = list(two, type = c(1, 2, 3), two_type = TRUE), error = "`start$type`"),
    list(args = list(two, type = factor(c("a", "b", "c")), two_type = TRUE),
         error = "`start$type`"),
    list(args = list(box), error = "`start` must be a pattern in the plane"))
  for (case in cases) {
    expect_error(do.call(rovimal:::as_start_pattern, case$args), case$error,
                 fixed = TRUE)
  }
})

test_that("two-type starts keep their labels, in bdmin_bd and pipp2_lookup alike", {
  skip_if_not_installed("spatstat.explore")
  amacrine <- spatstat.data::amacrine
  set.seed(9)
  b <- bdmin_bd(amacrine, d1 = c(0.03, 0.005), d2 = c(0.03, 0.005), d12 = c(0.01, 0),
                nsweeps = 1)
  expect_identical(levels(b$type), c("off", "on"))
  expect_identical(as.vector(table(b$type)), as.vector(table(amacrine$marks)))
  expect_identical(b$window, c(amacrine$window$xrange, amacrine$window$yrange))
  free <- data.frame(dist = 0.01, value = 1)
  q <- pipp2_lookup(amacrine, free, free, free, fix = "type2")
  expect_identical(q$type, amacrine$marks)
  expect_identical(q$x[q$type == "on"], amacrine$x[amacrine$marks == "on"])
  for (p in list(b, q)) {
    X <- spatstat.geom::as.ppp(p)
    expect_identical(levels(X$marks), c("off", "on"))
    expect_identical(spatstat.geom::unitname(X), spatstat.geom::unitname(amacrine))
    expect_s3_class(spatstat.explore::Kcross(X, i = "on", j = "off"), "fv")
  }
  # numbers 1 and 2 as the marks of a ppp are types too
  numeric_marks <- spatstat.geom::ppp(c(0.2, 0.6), c(0.5, 0.5), marks = c(2, 1))
  expect_identical(pipp2_lookup(numeric_marks, free, free, free)$type,
                   factor(c("2", "1")))
})

test_that("simulations in a shifted window feed envelope() and dclf.test() quietly", {
  skip_if_not_installed("spatstat.explore")
  jp <- spatstat.geom::shift(spatstat.data::japanesepines, c(3, 5))
  set.seed(10)
  expect_silent({
    sims <- dminsd(jp$n, 0.09, 0.01, win = jp, nsim = 19)
    env <- spatstat.explore::envelope(jp, spatstat.explore::Lest, nsim = 19,
                                      simulate = as_solist(sims), verbose = FALSE)
    test <- spatstat.explore::dclf.test(jp, spatstat.explore::Lest, nsim = 19,
                                        simulate = as_solist(sims), verbose = FALSE)
  })
  expect_s3_class(env, "envelope")
  expect_s3_class(test, "htest")
})

test_that("plots overlay, take graphical parameters and keys", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  set.seed(11)
  p <- dminsd(30, 0.1)
  box <- dminlul3d(20, 0.1)
  two <- two_type_pattern()
  expect_silent(plot(p, pch = 3, col = "red", main = "a"))
  expect_silent(plot(box, main = "box"))
  expect_silent(plot(two, col = c("black", "grey")))
  # an overlay draws no new frame
  usr <- graphics::par("usr")
  expect_silent(plot(dminsd(10, 0.1, win = c(0.2, 0.8, 0.2, 0.8)), add = TRUE,
                     pch = 4, cex = 2))
  expect_identical(graphics::par("usr"), usr)
})

test_that("a pattern's key is drawn above the plot region, clear of every point", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  # where legend() is asked to put the key's bottom edge
  keys <- new.env()
  suppressMessages(trace("legend", where = asNamespace("graphics"), print = FALSE,
    tracer = bquote(assign("bottom", if (yjust == 0) y else NA, envir = .(keys)))))
  on.exit(untrace("legend", where = asNamespace("graphics")), add = TRUE)
  set.seed(11)
  for (p in list(two_type_pattern(), dminlul3d(20, 0.1))) {
    keys$bottom <- NULL
    plot(p)
    expect_gte(keys$bottom, graphics::par("usr")[4])
  }
})
