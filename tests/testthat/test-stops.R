# Runs that stop early: one warning of the cause's class that says what
# stopped the run and what the pattern holds, totals that agree with it;
# and requests warned up front when they pack beyond what runs reach.

# Every warning a call gives, as conditions.
warnings_of <- function(expr) {
  got <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    got[[length(got) + 1]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = got)
}

test_that("every early stop gives one warning naming its cause", {
  two <- list(x = c(0.2, 0.4), y = c(0.2, 0.4), type = c(1, 1))
  cases <- list(
    list(quote(dminsd(10, mean = 0.5, sd = 0.01)), "rovimal_reject_cap",
         "1,000,000 candidate positions were rejected in all; the pattern holds the 4 of 10"),
    list(quote(dminlul(3, mean = 0, sd = 1, lower = 12)), "rovimal_retry_limit",
         "10,000,000 draws of an inhibition distance in a row fell outside its bounds"),
    list(quote(dminlulfix2(2, 0.05, xfix = 0.5, yfix = 0.5, dfix = 2)), "rovimal_retry_limit",
         "rejected by the fixed points; the pattern holds none of the 2 points"),
    list(quote(dminacc(2, acc = numeric(4), dmax = 2)), "rovimal_retry_limit",
         "no position is left with a positive acceptance probability"),
    list(quote(dminlulbd(3, mean = 5, lower = 1)), "rovimal_retry_limit",
         "the pattern holds the 2 points other than the new one"),
    list(quote(pairwise_amac(2, delta = 5, phi = 6)), "rovimal_retry_limit",
         "the first one lost (NA)"),
    list(quote(bdmin_bd(two, d1 = c(5, 0), d2 = c(1, 0), d12 = c(1, 0), win = c(0, 1, 0, 1))),
         "rovimal_reject_cap", "one point had 100,001 candidate positions rejected;"),
    list(quote(pipp_lookup(two, data.frame(dist = 5, value = 1), win = c(0, 1, 0, 1))),
         "rovimal_reject_cap", "100,001 candidate positions rejected in one sweep"))
  for (case in cases) {
    set.seed(3)
    r <- warnings_of(eval(case[[1]]))
    stops <- Filter(function(w) inherits(w, "rovimal_stopped_early"), r$warnings)
    expect_length(stops, 1)
    expect_s3_class(stops[[1]], case[[2]])
    expect_match(conditionMessage(stops[[1]]), case[[3]], fixed = TRUE)
    expect_false(r$value$success)
    expect_identical(sprintf("%s %s", r$value$model, r$value$message),
                     conditionMessage(stops[[1]]))
  }
})

test_that("totals of a stopped run agree with its message", {
  set.seed(3)
  capped <- suppressWarnings(dminsd(10, mean = 0.5, sd = 0.01))
  expect_identical(capped$info$total_rejects, 1000000L)
  expect_output(print(summary(capped)), "total_rejects: 1000000")
  limited <- suppressWarnings(dminlul(3, mean = 0, sd = 1, lower = 12))
  expect_identical(limited$info$total_rejects, NA_integer_)
  # bdmin_bd keeps every coordinate of a stopped run
  set.seed(3)
  b <- suppressWarnings(bdmin_bd(list(x = c(0.2, 0.4), y = c(0.2, 0.4), type = c(1, 1)),
                                 d1 = c(5, 0), d2 = c(1, 0), d12 = c(1, 0),
                                 win = c(0, 1, 0, 1)))
  expect_false(anyNA(c(b$x, b$y)))
  expect_no_match(b$message, "lost")
})

test_that("a request beyond what runs reach is warned before the draw", {
  cases <- list(
    # the packing density of each, and whether it is beyond the limit
    list(quote(dminsd(42, 0.125, 0.03)), TRUE),
    list(quote(dminsd(42, 0.09, 0.01)), FALSE),
    list(quote(dminsd(65, 0.09, 0.01, win = c(3, 4, 5, 6))), FALSE),
    list(quote(dminlul(220, 0.06)), TRUE),
    list(quote(dminlul(220, 0.06, sd = 0.01)), FALSE),   # fresh draws: not checked
    list(quote(dminl(200, 0.055)), FALSE),
    list(quote(dminlul3d(150, 0.2)), TRUE),
    list(quote(dminlul3d(100, 0.18)), FALSE),
    list(quote(dminlulfix2(100, 0.09, xfix = 0.5, yfix = 0.5, dfix = 0.1)), TRUE))
  for (case in cases) {
    set.seed(5)
    r <- warnings_of(eval(case[[1]]))
    up_front <- Filter(function(w) inherits(w, "rovimal_infeasible"), r$warnings)
    expect_length(up_front, if (case[[2]]) 1 else 0)
  }
  set.seed(5)
  w <- tryCatch(dminsd(42, 0.125, 0.03, nsim = 5), rovimal_infeasible = function(w) w)
  expect_match(conditionMessage(w), paste(
    "dminsd: 42 points of distance 0.125 (sd 0.03) ask for a packing density",
    "of 0.515 in this window, beyond 0.382, which 95% of such runs reach"),
    fixed = TRUE)
  # warned before anything was drawn
  set.seed(5)
  expect_identical(tryCatch(dminsd(42, 0.125, 0.03), warning = function(w) .Random.seed),
                   {set.seed(5); .Random.seed})
})
