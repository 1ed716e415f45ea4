# Approximate intervals of a fit from the spread of the simulated
# summaries at the estimate.

# Approximate 95 % intervals. Near the minimum the contrast rises as
# the mean summary moves away from the data's, and the data's summary
# itself varies about the model's mean. For each parameter, the direction
# in which it moves the mean summary (with the others adjusting, so the
# part the others can mimic is taken out) gives the spread of the
# simulated summaries along that direction: its standard deviation over
# the slope's length is the parameter's standard error, and
# qchisq(0.95, 1) times its variance is the rise of the contrast at the
# ends of a 95 % interval. `slope` has one column per parameter, `sims`
# one column per simulation at the estimate.
projected_spread <- function(slope, sims, weight) {
  p <- ncol(slope)
  nsim <- ncol(sims)
  t(vapply(seq_len(p), function(a) {
    u <- slope[, a]
    if (p > 1) {
      others <- slope[, -a, drop = FALSE]
      coef <- tryCatch(solve(crossprod(others * weight, others),
                             crossprod(others * weight, u)),
                       error = function(e) NULL)
      if (is.null(coef)) return(c(se = Inf, rise = Inf))
      u <- u - others %*% coef
    }
    u <- as.vector(u)
    norm <- sqrt(sum(weight * u^2))
    if (!is.finite(norm) || norm == 0) return(c(se = Inf, rise = Inf))
    spread <- stats::var(colSums((u / norm) * weight * sims)) * (1 + 1 / nsim)
    c(se = sqrt(spread) / norm, rise = stats::qchisq(0.95, 1) * spread)
  }, numeric(2)))
}

# Estimate +/- 1.96 standard errors; on the grid, widened to the range
# of each parameter over the evaluated points whose contrast lies within
# that rise of the minimum, plus half the finest step on each side (this
# also holds where the contrast is not quadratic, as for an sd near 0).
# Either alone covered less often than both together in the benchmark.
# Kept within `range` (one row per parameter: its smallest and largest
# possible values).
fit_intervals <- function(ev, est, spread, step, range, grid) {
  seen <- ev$seen
  lowest <- min(seen$contrast)
  out <- t(vapply(seq_along(est), function(a) {
    lim <- est[a] + c(-1, 1) * stats::qnorm(0.975) * spread[a, "se"]
    if (grid) {
      near <- is.finite(seen$contrast) & seen$contrast <= lowest + spread[a, "rise"]
      v <- c(seen$points[near, a], est[a])
      lim <- c(min(v - step[a] / 2, lim[1], na.rm = TRUE),
               max(v + step[a] / 2, lim[2], na.rm = TRUE))
    }
    c(max(lim[1], range[a, 1]), min(lim[2], range[a, 2]))
  }, numeric(2)))
  dimnames(out) <- list(names(est), c("lower", "upper"))
  out
}

# The smallest and largest values each parameter of a model can take:
# distances and sds of the d_min models are at least 0, and a mean keeps
# fixed bounds; the parameters of any simulator are unbounded.
parameter_range <- function(model) {
  p <- length(model$par)
  out <- matrix(c(-Inf, Inf), p, 2L, byrow = TRUE, dimnames = list(model$par, NULL))
  if (!isTRUE(model$distances)) return(out)
  out[, 1] <- 0
  fixed <- model$fixed
  if ("mean" %in% model$par) {
    if (!is.null(fixed$lower)) out["mean", 1] <- max(0, fixed$lower)
    if (!is.null(fixed$upper) && fixed$upper >= 0) out["mean", 2] <- fixed$upper
  }
  out
}

# Slopes of the mean summary with respect to each parameter, by least
# squares over the points of the last grid (or by differences for
# Nelder-Mead fits): one column per parameter.
summary_slopes <- function(ev, est, local, step, free = seq_along(est)) {
  seen <- ev$seen
  if (is.null(local)) {
    # Central differences at +/- step.
    len <- length(Filter(Negate(is.null), seen$means)[[1]])
    return(vapply(free, function(a) {
      d <- rep(0, length(est))
      d[a] <- step[a]
      pts <- rbind(est + d, est - d)
      ev$evaluate(pts)
      m <- seen$means[apply(pts, 1, point_key)]
      if (any(vapply(m, is.null, logical(1)))) return(rep(NA_real_, len))
      (m[[1]] - m[[2]]) / (2 * step[a])
    }, numeric(len)))
  }
  keys <- apply(local, 1, point_key)
  ok <- !vapply(seen$means[keys], is.null, logical(1))
  means <- do.call(rbind, seen$means[keys[ok]])
  z <- sweep(local[ok, , drop = FALSE], 2, est)
  design <- cbind(1, z)
  coef <- stats::lm.fit(design, means)$coefficients
  t(coef[-1, , drop = FALSE])
}

# The intervals and standard errors of a fit, in the order of the model's
# parameters: the hard distances' from hard_fit(), the others' from the
# contrast.
fit_uncertainty <- function(ev, model, est, free, search, sims, grid, hard) {
  p <- length(model$par)
  interval <- matrix(NA_real_, p, 2L, dimnames = list(model$par, c("lower", "upper")))
  se <- rise <- stats::setNames(rep(NA_real_, p), model$par)
  if (length(free)) {
    idx <- match(free, model$par)
    slope <- summary_slopes(ev, est, search$local, search$step, idx)
    spread <- projected_spread(slope, sims, ev$weight)
    interval[free, ] <- fit_intervals(ev, est[free], spread, search$step[idx],
                                      parameter_range(model)[idx, , drop = FALSE], grid)
    se[free] <- spread[, "se"]
    rise[free] <- spread[, "rise"]
  }
  if (length(hard$estimate)) {
    interval[names(hard$estimate), ] <- hard$interval
    se[names(hard$estimate)] <- hard$se
  }
  list(interval = interval, se = se, rise = rise)
}

# Whether the data show inhibition at all, for a fit of the mean on the
# grid: the contrast of complete spatial randomness (uniform patterns of
# the data's number of points, one from each of the fit's streams)
# against the least contrast plus the rise that the data's own variation
# explains for the mean, taken for as many degrees of freedom as the fit
# has parameters (randomness fixes them all: mean and sd 0). Where no
# inhibition fits as well, the mean's interval reaches 0. `shown` is NULL
# for other fits (`rise` NA).
inhibition_shown <- function(data, spec, streams, ev, rise) {
  rise <- rise * stats::qchisq(0.95, ncol(ev$seen$points)) / stats::qchisq(0.95, 1)
  if (!is.finite(rise)) return(list(shown = NULL, runs = 0L))
  sims <- vapply(streams, function(stream) {
    assign(".Random.seed", stream, envir = globalenv())
    spec$values(uniform_replicate(data))
  }, numeric(length(spec$data)))
  csr <- sum(ev$weight * (spec$data - rowMeans(sims))^2)
  list(shown = if (is.finite(csr)) csr > min(ev$seen$contrast) + rise,
       runs = length(streams))
}

# Simulations that give the hard distances' estimates and intervals.
HARD_SIMS <- 199L

# The hard distances of a model (those with sd 0) from the data's
# smallest distances. No pattern of the model has two points closer than
# a hard distance d, so the data's smallest distance m is d's largest
# possible value (the minimum-distance estimate m k / (k + 1), for the k
# points it is taken over, is the start). m exceeds d by a share that
# depends on the density of pairs near d, which simulations at the start
# measure: with the ratio R of their smallest distances to the start, the
# estimate is m / mean(R), and as m / d is distributed about as R is, d
# lies between m / (95 % quantile of R) and m with probability 95 %.
# The simulations use streams that continue the fit's, so that nothing
# more is drawn from R's generator; runs that stop early are left out.
hard_fit <- function(model, streams, how) {
  m <- model$hard
  if (!length(m)) return(list(estimate = numeric(0), runs = 0L))
  hard <- names(m)
  k <- model$counts[hard]
  theta <- model$start
  if (is.null(theta)) theta <- stats::setNames(numeric(length(model$par)), model$par)
  # A fixed `lower` below m but within m / (k + 1) of it leaves the
  # estimate halfway between them, as the model needs it above `lower`.
  floor <- parameter_range(model)[hard, 1]
  theta[hard] <- pmax(m * k / (k + 1), (m + floor) / 2)
  more <- vector("list", HARD_SIMS)
  more[[1]] <- parallel::nextRNGStream(streams[[length(streams)]])
  for (i in seq_len(HARD_SIMS - 1L)) more[[i + 1L]] <- parallel::nextRNGStream(more[[i]])
  mins <- run_tasks(more, hard_minima_run, how, model = model, theta = theta)
  mins <- do.call(rbind, Filter(Negate(is.null), mins))
  if (is.null(mins) || nrow(mins) < 20L) {
    stop(sprintf(paste("Too few simulations at the minimum-distance estimates",
                       "(%s) finish to estimate the hard distances."),
                 paste(sprintf("%s = %s", hard, format(signif(theta[hard], 4))),
                       collapse = ", ")), call. = FALSE)
  }
  ratio <- sweep(mins[, hard, drop = FALSE], 2, theta[hard], "/")
  shift <- colMeans(ratio)
  q <- apply(ratio, 2, stats::quantile, 0.95, names = FALSE)
  list(estimate = pmax(m / shift, (m + floor) / 2), interval = cbind(pmax(m / q, floor), m),
       se = m / shift * apply(ratio, 2, stats::sd) / shift, runs = HARD_SIMS)
}
# One pattern at `theta` from `stream`: its smallest distances
# (model$minima()), or NULL when the run stopped early.
hard_minima_run <- function(stream, model, theta) {
  assign(".Random.seed", stream, envir = globalenv())
  p <- one_replicate(model, theta)
  if (is.null(p)) NULL else model$minima(replicate_points(p))
}
