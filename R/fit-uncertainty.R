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

# Grid fits: the range of each parameter over the evaluated points whose
# contrast lies within that rise of the minimum, widened by half the
# finest step on each side (this also holds where the contrast is not
# quadratic, as for an sd near 0). Nelder-Mead fits: estimate +/- 1.96
# standard errors.
fit_intervals <- function(ev, est, spread, step, nonneg, grid) {
  seen <- ev$seen
  lowest <- min(seen$contrast)
  out <- t(vapply(seq_along(est), function(a) {
    if (grid) {
      near <- is.finite(seen$contrast) & seen$contrast <= lowest + spread[a, "rise"]
      v <- c(seen$points[near, a], est[a])
      lim <- c(min(v) - step[a] / 2, max(v) + step[a] / 2)
    } else {
      lim <- est[a] + c(-1, 1) * stats::qnorm(0.975) * spread[a, "se"]
    }
    if (nonneg[a]) lim[1] <- max(lim[1], 0)
    lim
  }, numeric(2)))
  dimnames(out) <- list(names(est), c("lower", "upper"))
  out
}

# Slopes of the mean summary with respect to each parameter, by least
# squares over the points of the last grid (or by differences for
# Nelder-Mead fits): one column per parameter.
summary_slopes <- function(ev, est, local, step) {
  seen <- ev$seen
  if (is.null(local)) {
    # Central differences at +/- step.
    len <- length(Filter(Negate(is.null), seen$means)[[1]])
    return(vapply(seq_along(est), function(a) {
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
