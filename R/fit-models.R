# The models a fit can estimate: their parameters, how one pattern is
# simulated at a parameter point, and where the search starts.

FIT_MODELS <- c("dminsd", "dminl", "dminlul", "dminlulbd", "dminlul3d", "bdmin_bd")

# What a fit needs of a model: the names of the parameters it estimates,
# a function that simulates one pattern at a parameter point (drawing
# from the current generator), and the coarse grid (or the start of a
# Nelder-Mead search) taken from the data's nearest-neighbour distances.
# `fixed` holds the simulator arguments the user fixed. `data` is the list
# of data patterns, `wins` their windows; the model's
# `simulate(theta, k)` makes a pattern for data pattern k, with its
# number of points in its window, and `patterns` says how many there are.
dmin_model <- function(model, data, wins, fixed, start) {
  simulator <- getExportedValue("rovimal", model)
  n <- pattern_counts(data)
  if (model == "bdmin_bd") return(bivariate_model(simulator, data, wins, fixed, start))
  # The fit reads these itself (a hard distance, the bounds) before any
  # run of the simulator could check them.
  for (name in intersect(c("sd", "lower", "upper"), names(fixed))) {
    fixed[[name]] <- check_number(fixed[[name]], name, min = if (name == "sd") 0 else -Inf)
  }
  par <- setdiff(c("mean", "sd"), names(fixed))
  if (length(par) == 0L) arg_error("...", "free of at least one of `mean` and `sd`, which the fit estimates")
  nn <- pooled_nn(data)
  m0 <- stats::quantile(nn, 0.05, names = FALSE)
  # In d_min patterns the 5 % quantile of the nearest-neighbour distances
  # lies near mean - 1.2 sd, and the median above the mean: the grid
  # spans sd/mean from 0 to about 0.4 and extends itself when the best
  # point lies at its edge.
  means <- seq(0.85, 2, length.out = 7) * m0
  means <- means[means <= max(1.1 * stats::median(nn), 1.2 * m0)]
  if (length(means) < 4L) means <- seq(0.85, 1.2, length.out = 4) * m0
  sds <- seq(0, 0.6, length.out = 6) * m0
  # A start centres the grid on its values; an sd of 0 leaves the sds
  # to the data, as a grid whose steps are proportions of it would be one
  # point.
  if ("mean" %in% names(start)) means <- start[["mean"]] * seq(0.7, 1.3, length.out = 7)
  if ("sd" %in% names(start) && start[["sd"]] > 0) sds <- start[["sd"]] * seq(0, 2, length.out = 6)
  axes <- list(mean = means, sd = sds)[par]
  m <- min(nn)
  check_bound_kept(fixed$lower, m, "nearest-neighbour distance")
  list(par = par, fixed = fixed, axes = axes, nonneg = par == "sd",
       allowed = dmin_allowed(fixed, m), monotone = model == "dminsd", distances = TRUE,
       hard = if (isTRUE(fixed$sd == 0)) c(mean = m), counts = c(mean = sum(n)),
       minima = function(ps) c(mean = min(pooled_nn(ps))), patterns = length(data),
       simulate = function(theta, k = 1L) {
         do.call(simulator, c(list(n = n[[k]]), as.list(theta), fixed, list(win = wins[[k]])))
       })
}

# The two-type model: the means of d1, d2 and d12, their sds fixed (0
# unless given as `sd`, one value or three), each simulation sweeping a
# uniform pattern with the data's counts and labels `nsweeps` times (10
# unless given), in each data pattern's window.
bivariate_model <- function(simulator, data, wins, fixed, start) {
  sd <- if (is.null(fixed$sd)) 0 else fixed$sd
  if (!is_plain_number(sd) || !(length(sd) %in% c(1L, 3L)) || any(!is.finite(sd)) || any(sd < 0)) {
    arg_error("sd", "one or three finite numbers >= 0 (the sds of d1, d2 and d12)")
  }
  sd <- rep(sd, length.out = 3L)
  fixed$sd <- NULL
  if (is.null(fixed$nsweeps)) fixed$nsweeps <- 10L
  par <- c("d1", "d2", "d12")
  q05 <- function(d) stats::quantile(d, 0.05, names = FALSE)
  within <- lapply(data, function(pts) {
    X <- as_spatstat_points(pts)
    one <- pts$type == levels(pts$type)[1]
    list(d1 = spatstat.geom::nndist(X[one]), d2 = spatstat.geom::nndist(X[!one]),
         d12 = c(spatstat.geom::nncross(X[one], X[!one], what = "dist"),
                 spatstat.geom::nncross(X[!one], X[one], what = "dist")))
  })
  pooled <- function(d) unlist(lapply(within, `[[`, d), use.names = FALSE)
  starts <- c(d1 = q05(pooled("d1")), d2 = q05(pooled("d2")), d12 = q05(pooled("d12")))
  if (!is.null(start)) starts[names(start)] <- start
  m <- type_minima(data)
  check_bound_kept(fixed$lower, min(m[c("d1", "d2", if (sd[3] > 0) "d12")]),
                   "distance between points that the bound applies to")
  first <- unlist(lapply(data, function(pts) pts$type == levels(pts$type)[1]))
  counts <- c(d1 = sum(first), d2 = sum(!first), d12 = length(first))
  # The summaries' range must show all three distances, so it is taken
  # from the largest of their 5 % quantiles.
  list(par = par, fixed = fixed, axes = NULL, nonneg = rep(FALSE, 3), start = starts,
       sd = sd, m0 = max(starts),
       allowed = function(theta) all(theta[sd == 0] <= m[sd == 0]), distances = TRUE,
       hard = m[sd == 0], counts = counts, minima = type_minima, patterns = length(data),
       simulate = function(theta, k = 1L) {
         at <- uniform_in(length(data[[k]]$x), data[[k]])
         do.call(simulator, c(list(start = list(x = at$x, y = at$y, type = data[[k]]$type),
                                   d1 = c(theta[["d1"]], sd[1]),
                                   d2 = c(theta[["d2"]], sd[2]),
                                   d12 = c(theta[["d12"]], sd[3])),
                              fixed, list(win = wins[[k]])))
       })
}

# Where a model says the data are possible: a distance with sd 0 is hard
# (no two points closer), so it is at most the data's smallest distance
# `m`; and the mean of a bounded draw lies within its fixed bounds.
dmin_allowed <- function(fixed, m) {
  lower <- if (is.null(fixed$lower)) -Inf else fixed$lower
  upper <- if (is.null(fixed$upper) || fixed$upper < 0) Inf else fixed$upper
  function(theta) {
    v <- c(as.list(theta), fixed)
    (v$sd > 0 || v$mean <= m) && v$mean >= lower && v$mean <= upper
  }
}

# Every distance the model draws exceeds `lower`, so data with two points
# `lower` or less apart are impossible under any parameters.
check_bound_kept <- function(lower, m, what) {
  if (!is.null(lower) && lower >= m) {
    arg_error("lower", sprintf(paste(
      "below the data's smallest %s (%s): every distance of the model exceeds",
      "`lower` (%s), so the data could not arise"),
      what, format(signif(m, 4)), format(lower)))
  }
}

# The smallest distances of two-type patterns (a list), over all of
# them: within type 1 (d1), within type 2 (d2) and between the types
# (d12).
type_minima <- function(data) {
  each <- vapply(data, function(pts) {
    X <- as_spatstat_points(pts)
    one <- pts$type == levels(pts$type)[1]
    c(d1 = min(spatstat.geom::nndist(X[one])), d2 = min(spatstat.geom::nndist(X[!one])),
      d12 = min(spatstat.geom::nncross(X[one], X[!one], what = "dist")))
  }, numeric(3))
  apply(each, 1, min)
}

# Any simulator: `simulate` called with the parameters by name and the
# fixed arguments, and with `n` and `win` from the data pattern it
# simulates when it takes them and they are not fixed. For one data
# pattern the fixed arguments record them.
simulated_model <- function(simulate, data, wins, fixed, start) {
  formals_of <- names(formals(simulate))
  own <- list()
  if (!is.null(formals_of) && "n" %in% formals_of && is.null(fixed$n)) own$n <- pattern_counts(data)
  if (!is.null(formals_of) && "win" %in% formals_of && is.null(fixed$win)) own$win <- wins
  each <- function(k) c(fixed, lapply(own, `[[`, k))
  # `user`: the simulator's failures are the user's to hear of.
  list(par = names(start), fixed = if (length(data) == 1L) each(1L) else fixed,
       axes = NULL, user = TRUE, nonneg = rep(FALSE, length(start)), start = start,
       patterns = length(data),
       simulate = function(theta, k = 1L) do.call(simulate, c(as.list(theta), each(k))))
}

