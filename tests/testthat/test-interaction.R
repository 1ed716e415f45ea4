# The parametric and the tabulated interaction function: their tests in
# order, the interval scan, the interpolation formula, and the R layer.

call_h_amac <- function(dist, delta, phi, kappa) {
  .C("h_amac", as.double(dist), as.double(delta), as.double(phi),
     as.double(kappa), hval = double(1), PACKAGE = "rovimal")$hval
}

call_hlookup <- function(hvals, hdists, dist, nh = length(hdists)) {
  .C("hlookup", as.double(hvals), as.double(hdists), as.integer(nh),
     as.double(dist), hval = double(1), PACKAGE = "rovimal")$hval
}

test_that("the parametric function follows its table of cases", {
  below <- 1 - 2^-52
  cases <- data.frame(
    what  = c("just below delta", "at delta", "midpoint, kappa 1", "midpoint, kappa 2",
              "at phi", "above phi", "kappa 0 below delta", "kappa 0 at delta",
              "kappa 0 inside", "delta > phi below delta", "delta > phi at delta",
              "delta > phi above", "phi = delta = dist, kappa 1",
              "phi = delta = dist, kappa 2", "phi = delta = dist, kappa 0",
              "phi = delta, below"),
    dist  = c(below, 1, 1.5, 1.5, 2, 2.5, 0.5, 1, 1.2, 0.7, 1, 3, 1, 1, 1, below),
    delta = c(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1),
    phi   = c(2, 2, 2, 2, 2, 2, 2, 2, 2, 0.5, 0.5, 0.5, 1, 1, 1, 1),
    kappa = c(1, 1, 1, 2, 1, 1, 0, 0, 0, 1, 1, 1, 1, 2, 0, 1),
    h     = c(0, 0, 0.5, 0.25, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0)
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    expect_identical(call_h_amac(cs$dist, cs$delta, cs$phi, cs$kappa), cs$h,
                     label = cs$what)
  }
})

test_that("the parametric rise forms the quotient first, then the power", {
  d <- c(0.13, 0.171, 0.2999, 0.41, 0.5)
  expect_identical(h_amac(d, 0.1, 0.5, 1.7), ((d - 0.1) / (0.5 - 0.1))^1.7)
})

lut_cases <- data.frame(
  what = c("below the first distance, positive first value",
           "at the first distance", "inside the first interval",
           "at an inner distance", "inside the last interval",
           "at the last distance, interpolated, not 1",
           "above the last distance, smaller last value"),
  dist = c(0.4, 0.5, 0.75, 1, 1.3, 2, 2.5),
  l    = c(NA, NA, 2, 2, 3, 3, NA),
  h    = c(0, 0.3, NA, NA, NA, NA, 1)
)

test_that("the LUT rule scans the intervals and interpolates in its stated order", {
  hd <- c(0.5, 1, 2)
  hv <- c(0.3, 0.6, 0.2)
  for (i in seq_len(nrow(lut_cases))) {
    cs <- lut_cases[i, ]
    want <- cs$h
    if (!is.na(cs$l)) {
      l <- cs$l
      want <- hv[l - 1] + (cs$dist - hd[l - 1]) * ((hv[l] - hv[l - 1]) / (hd[l] - hd[l - 1]))
    }
    expect_identical(call_hlookup(hv, hd, cs$dist), want, label = cs$what)
  }
  expect_equal(call_hlookup(hv, hd, 1), 0.6)
  expect_equal(call_hlookup(hv, hd, 2), 0.2)
})

test_that("a repeated distance makes a jump, and one entry is a step", {
  hd <- c(0, 1, 1, 2)
  hv <- c(0, 0.2, 0.8, 1)
  expect_identical(vapply(c(0.5, 1, 1.5), call_hlookup, 0, hvals = hv, hdists = hd),
                   c(0.1, 0.2, 0.9))
  expect_identical(vapply(c(0.7 - 1e-9, 0.7, 0.7 + 1e-9), call_hlookup, 0,
                          hvals = 0.4, hdists = 0.7),
                   c(0, 0.4, 1))
})

test_that("the LUT is read only where its entries are", {
  # Entries beyond nh hold values that would change every answer.
  hd <- c(0, 1, 5, 6)
  hv <- c(0, 0.5, 0, 0)
  expect_identical(call_hlookup(hv, hd, 0.5, nh = 2), 0.25)
  expect_identical(call_hlookup(hv, hd, 2, nh = 2), 1)
  expect_identical(call_hlookup(hv, hd, 0, nh = 1), 0)
  expect_identical(call_hlookup(hv, hd, 0.1, nh = 1), 1)
})

test_that("neither function draws", {
  set.seed(21)
  before <- .Random.seed
  call_h_amac(0.3, 0.1, 0.5, 2)
  call_hlookup(c(0, 1), c(0, 1), 0.5)
  h_amac(c(0.1, 0.2), 0.1, 0.5)
  hlookup(c(0.1, 0.2), c(0, 1), c(0, 1))
  expect_identical(.Random.seed, before)
})

test_that("the R functions are vectorised and take a LUT in either form", {
  d <- c(-1, 0, 0.5, 1, 1.5, 2, 3)
  lut <- data.frame(dist = c(0, 1, 1, 2), value = c(0, 0.2, 0.8, 1))
  want <- vapply(d, call_hlookup, 0, hvals = lut$value, hdists = lut$dist)
  expect_identical(hlookup(d, lut), want)
  expect_identical(hlookup(d, lut$value, lut$dist), want)
  expect_identical(hlookup(d, as.list(lut)), want)
  expect_identical(hlookup(numeric(0), lut), numeric(0))
  expect_identical(h_amac(d, 0.5, 1.5, 2),
                   vapply(d, call_h_amac, 0, delta = 0.5, phi = 1.5, kappa = 2))
})

test_that("bad arguments are refused, naming them", {
  bad <- list(
    list(quote(hlookup(1, numeric(0), numeric(0))), "hdists"),
    list(quote(hlookup(1, c(0, 1), c(1, 0))), "hdists"),
    list(quote(hlookup(1, c(0, 1, 1), c(0, 1))), "hvals"),
    list(quote(hlookup(1, c(0, NA), c(0, 1))), "hvals"),
    list(quote(hlookup(1, data.frame(dist = 2:1, value = 0:1))), "hvals$dist"),
    list(quote(hlookup(1, data.frame(d = 1, v = 1))), "hvals"),
    list(quote(hlookup(NA, c(0, 1), c(0, 1))), "dist"),
    list(quote(h_amac("a", 0, 1)), "dist"),
    list(quote(h_amac(1, NA, 1)), "delta"),
    list(quote(h_amac(1, 0, Inf)), "phi"),
    list(quote(h_amac(1, 0, 1, kappa = c(1, 2))), "kappa"),
    list(quote(plot_interaction(list(delta = 1))), "h"),
    list(quote(plot_interaction(data.frame(dist = numeric(0), value = numeric(0)))), "h$dist"),
    list(quote(plot_interaction(list(delta = 0, phi = 1), to = 0)), "to")
  )
  for (b in bad) {
    expect_error(eval(b[[1]]), sprintf("`%s`", b[[2]]), fixed = TRUE,
                 label = deparse(b[[1]]))
  }
})

test_that("an interaction function is plotted from its own values", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  lut <- data.frame(dist = c(0, 1, 1, 2), value = c(0, 0.2, 0.8, 1))
  curve <- plot_interaction(lut, n = 11)
  expect_identical(range(curve$dist), c(0, 2.5))
  expect_true(all(c(1, 2) %in% curve$dist))
  expect_identical(curve$h, hlookup(curve$dist, lut))
  curve <- plot_interaction(c(delta = 0.1, phi = 0.3), to = 1, n = 5)
  expect_identical(curve$dist, c(0, 0.1, 0.25, 0.3, 0.5, 0.75, 1))
  expect_identical(curve$h, h_amac(curve$dist, 0.1, 0.3, 1))
})

test_that("h_amac() and hlookup() on a vector give the library's value at each distance", {
  set.seed(5)
  d <- c(sort(runif(200, -0.1, 0.7)), 0.1, 0.2, 0.3, 0.5)
  for (p in list(c(0.1, 0.5, 1.7), c(0.1, 0.5, 2), c(0.1, 0.5, 0), c(0.2, 0.2, 2),
                 c(0.3, 0.1, 1), c(0.1, 0.5, 1), c(0.1, 0.5, 13))) {
    expect_identical(h_amac(d, p[1], p[2], p[3]),
                     vapply(d, call_h_amac, numeric(1), p[1], p[2], p[3]),
                     label = paste(p, collapse = ", "))
  }
  luts <- list(jumps = data.frame(dist = c(0, 0.1, 0.1, 0.3, 0.5, 0.5),
                                  value = c(0, 0.2, 0.7, 0.4, 0.9, 0.1)),
               one = data.frame(dist = 0.3, value = 0.6),
               flat = data.frame(dist = c(0.2, 0.2), value = c(0.5, 0.8)),
               long = data.frame(dist = sort(runif(300)), value = runif(300)))
  for (name in names(luts)) {
    lut <- luts[[name]]
    q <- c(d, lut$dist)
    expect_identical(hlookup(q, lut),
                     vapply(q, function(x) call_hlookup(lut$value, lut$dist, x), numeric(1)),
                     label = name)
  }
})
