# The search for the parameter point of least contrast: a grid refined
# about its minimum with a local quadratic, or Nelder-Mead.

# Least-squares quadratic through the contrasts at `pts` (rows), centred
# at `centre`; returns its minimiser when the quadratic is convex, else
# NULL. Parameters with a lower bound of 0 (`nonneg`) are kept at or above
# it.
quadratic_minimum <- function(pts, contrast, centre, scale, nonneg) {
  p <- ncol(pts)
  z <- sweep(sweep(pts, 2, centre), 2, scale, "/")
  design <- if (p == 1L) cbind(1, z, z^2) else
    cbind(1, z, z^2, z[, 1] * z[, 2])
  if (nrow(design) < ncol(design) + 2L) return(NULL)
  fit <- tryCatch(stats::lm.fit(design, contrast), error = function(e) NULL)
  if (is.null(fit) || anyNA(fit$coefficients)) return(NULL)
  b <- fit$coefficients
  if (p == 1L) {
    if (b[3] <= 0) return(NULL)
    best <- -b[2] / (2 * b[3])
  } else {
    h <- matrix(c(2 * b[4], b[6], b[6], 2 * b[5]), 2)
    if (any(eigen(h, symmetric = TRUE, only.values = TRUE)$values <= 0)) return(NULL)
    best <- solve(h, -b[2:3])
    below <- nonneg & (best * scale + centre < 0)
    if (any(below)) {
      # On the bound, the other parameter minimises the quadratic alone.
      fixed <- which(below)[1]
      other <- 3L - fixed
      best[fixed] <- -centre[fixed] / scale[fixed]
      best[other] <- -(b[1 + other] + b[6] * best[fixed]) / h[other, other]
    }
  }
  theta <- best * scale + centre
  theta[nonneg] <- pmax(theta[nonneg], 0)
  theta
}

# A grid over one or two parameters, refined twice around its minimum
# (halving the steps), then a local quadratic. An axis whose best value
# lies at its outer end is extended first.
grid_search <- function(ev, axes, nonneg, fixed, levels = 3L) {
  par <- names(axes)
  grid_of <- function(ax) as.matrix(expand.grid(ax, KEEP.OUT.ATTRS = FALSE))
  axes <- feasible_axes(ev, axes)
  step <- vapply(axes, function(a) if (length(a) > 1) diff(a[1:2]) else 1, numeric(1))
  best_point <- function() {
    k <- which.min(ev$seen$contrast)
    if (!is.finite(ev$seen$contrast[k])) {
      stop(sprintf(paste("Every parameter point of the grid is infeasible: the",
                         "model's runs stop early there, also with the grid moved",
                         "down to about a tenth of its values%s."),
                   if (length(fixed)) sprintf(" with the fixed %s",
                     paste(sprintf("`%s`", names(fixed)), collapse = ", ")) else ""),
           call. = FALSE)
    }
    ev$seen$points[k, ]
  }
  for (round in 1:4) {
    best <- best_point()
    moved <- FALSE
    for (a in seq_along(axes)) {
      ax <- axes[[a]]
      if (length(ax) < 2) next
      if (isTRUE(all.equal(best[a], max(ax)))) {
        axes[[a]] <- c(ax, max(ax) + step[a] * 1:3)
        moved <- TRUE
      } else if (isTRUE(all.equal(best[a], min(ax))) && min(ax) - step[a] > 0) {
        axes[[a]] <- c(pmax(min(ax) - step[a] * 3:1, if (nonneg[a]) 0 else step[a] / 2), ax)
        axes[[a]] <- unique(axes[[a]])
        moved <- TRUE
      }
    }
    if (!moved) break
    coarse(ev, axes)
  }
  local <- NULL
  for (level in seq_len(levels - 1L)) {
    step <- step / 2
    best <- best_point()
    local <- lapply(seq_along(par), function(a) {
      v <- best[a] + step[a] * (-2:2)
      if (nonneg[a]) v <- unique(pmax(v, 0))
      v[v > 0 | nonneg[a]]
    })
    names(local) <- par
    last <- level == levels - 1L
    harder_skipped(ev, rbind(grid_of(local), if (last) bound_points(ev, nonneg, step)))
  }
  # Once more where the best point on the bound has moved (only the
  # points not yet seen are run).
  more <- if (!is.null(local)) bound_points(ev, nonneg, step)
  if (!is.null(more)) ev$evaluate(more)
  best <- best_point()
  pts <- if (is.null(local)) grid_of(axes) else grid_of(local)
  if (any(nonneg) && best[nonneg] == 0) {
    # The minimum lies on the bound, where the quadratic does not hold.
    return(list(theta = best, best = best, step = step, local = pts))
  }
  contrast <- ev$evaluate(pts)
  ok <- is.finite(contrast)
  theta <- quadratic_minimum(pts[ok, , drop = FALSE], contrast[ok], best, step * 2, nonneg)
  inside <- !is.null(theta) && all(abs(theta - best) <= 2 * step + 1e-12)
  list(theta = if (inside) theta else best, best = best, step = step, local = pts)
}

# Evaluates the coarse grid of `axes`; where every point of it is
# infeasible (a start, or data, that puts it beyond the distances at
# which the model can place its points), moves it down, every value
# times 0.7, until some point is feasible or the values are a tenth of
# the first (0.7^6). Returns the grid it ended on.
feasible_axes <- function(ev, axes) {
  for (move in 0:6) {
    moved <- lapply(axes, `*`, 0.7^move)
    coarse(ev, moved)
    if (any(is.finite(ev$seen$contrast))) break
  }
  moved
}

# At sd = 0 every point of a d_min pattern has the same distance and L
# rises sharply there, so the contrast has a narrow minimum in the mean
# that the grid's steps can miss, which would favour a small positive sd.
# So the mean on the bound is also searched in quarter steps around the
# best point there: these are the points of that search (NULL when sd is
# not fitted or no point on the bound is feasible).
bound_points <- function(ev, nonneg, step) {
  if (!any(nonneg) || length(nonneg) != 2L) return(NULL)
  seen <- ev$seen
  on_bound <- which(seen$points[, nonneg] == 0 & is.finite(seen$contrast))
  if (!length(on_bound)) return(NULL)
  centre <- seen$points[on_bound[which.min(seen$contrast[on_bound])], ]
  free <- which(!nonneg)
  pts <- t(vapply((-3:3) * step[free] / 4, function(d) {
    v <- centre
    v[free] <- v[free] + d
    v
  }, numeric(2)))
  pts[pts[, free] > 0, , drop = FALSE]
}

# Evaluates the grid of `axes`, one anti-diagonal of it after the other
# (two at a time) from the smallest values up, so that harder_skipped()
# meets the infeasible points of a monotone model before the points
# beyond them. The stages run as one batch, recorded as if run one after
# the other (see new_evaluator()).
coarse <- function(ev, axes) {
  index <- as.matrix(expand.grid(lapply(axes, seq_along), KEEP.OUT.ATTRS = FALSE))
  values <- vapply(seq_along(axes), function(a) axes[[a]][index[, a]], numeric(nrow(index)))
  values <- matrix(values, nrow(index))
  stage <- rowSums(index) %/% 2
  by_stage <- order(stage)
  invisible(ev$evaluate(values[by_stage, , drop = FALSE], stages = stage[by_stage]))
}

# Evaluates the points `pts` (rows). In a monotone model (dminsd, where a
# point keeps one distance for all its candidates, so a larger mean or sd
# makes the pattern harder to place) a point at least as large in every
# parameter as one whose runs were given up is taken as infeasible
# without being run: such runs are the slowest of a fit. The models that
# draw a fresh distance for every candidate are not monotone (a larger
# sd places more easily), and neither is a point ruled out by the data.
harder_skipped <- function(ev, pts) {
  # Refused points are not by runs, so they say nothing of those beyond.
  bad <- ev$seen$points[!is.finite(ev$seen$contrast) & ev$seen$by_runs, , drop = FALSE]
  dominated <- ev$monotone & dominated_by(pts, bad)
  ev$skip(pts[dominated, , drop = FALSE])
  if (any(!dominated)) ev$evaluate(pts[!dominated, , drop = FALSE])
}

# One pass over the parameters, each moved alone to the best of 0.6 to
# 1.4 times its value (the others at their best so far). The contrast of
# simulations from common streams has flat steps, on which Nelder-Mead's
# first simplex can settle next to its start; this puts the start near
# the minimum of each parameter's profile first.
coordinate_scan <- function(f, z) {
  for (a in seq_along(z)) {
    tries <- lapply(z[a] * seq(0.6, 1.4, by = 0.1), function(v) replace(z, a, v))
    con <- vapply(tries, f, numeric(1))
    if (any(is.finite(con))) z <- tries[[which.min(con)]]
  }
  z
}

# Nelder-Mead over the contrast, from `start`, each parameter on the
# scale of its start value, the parameters in `hard` held at their
# values; one parameter is searched by optimize() from a quarter of its
# start value to twice it. Nelder-Mead is started again where it ended,
# with a simplex of the first size: a simplex that has shrunk along a
# valley of the contrast would otherwise stop near its start.
nelder_mead <- function(ev, start, hard = numeric(0)) {
  start[names(hard)] <- hard
  free <- setdiff(names(start), names(hard))
  scale <- ifelse(start[free] != 0, abs(start[free]), 1)
  at <- function(z) {
    theta <- start
    theta[free] <- z * scale
    theta
  }
  f <- function(z) ev$evaluate(matrix(at(z), 1))
  z <- feasible_start(f, start[free] / scale)
  if (length(free) == 1L) {
    # optimize() takes an infeasible point's Inf as the largest double,
    # with a warning for each; given that double, it says nothing.
    z <- stats::optimize(function(z) min(f(z), .Machine$double.xmax),
                         sort(c(z - 0.75, z + 1)), tol = 1e-3)$minimum
  } else {
    z <- coordinate_scan(f, z)
    for (pass in 1:2) {
      z <- stats::optim(z, f, method = "Nelder-Mead",
                        control = list(reltol = 1e-4, maxit = 200))$par
    }
  }
  # The slopes of the summaries at the estimate are differences over
  # +/- 10 % of each start value: narrower ones, across the flat steps of
  # a contrast from common streams, gave too small standard errors.
  step <- stats::setNames(0.1 * abs(start), names(start))
  step[free] <- 0.1 * scale
  list(theta = at(z), best = at(z), step = step, local = NULL)
}

# The start of a Nelder-Mead search (on the scale of its values): where
# `f` is infeasible there, the free parameters are moved down together,
# times 0.7, until `f` is feasible or they are a tenth of the start.
feasible_start <- function(f, z) {
  for (move in 0:6) {
    if (is.finite(f(z * 0.7^move))) return(z * 0.7^move)
  }
  stop(paste("The start values (`start`) are infeasible: the model's runs stop",
             "early there, and also with them moved down to about a tenth."), call. = FALSE)
}
