# Fitting the d_min models to a data pattern by simulated minimum
# contrast, and testing the fit. The contrast at a parameter point is the
# mean squared difference between the data's summary function and its
# mean over `nsim` simulations at that point. Every point draws its
# simulations from the same streams (common random numbers), so the
# contrast changes smoothly with the parameters and a grid search with a
# local quadratic, or Nelder-Mead, finds a stable minimum.

# ---- Patterns as plain coordinates --------------------------------------

# A data or simulated pattern as list(x, y, z, type, window), from a
# rovimal_pattern, a ppp or a pp3; `name` names the argument in errors.
fit_points <- function(X, name = "X") {
  if (inherits(X, "rovimal_pattern")) {
    if (!isTRUE(X$success)) {
      arg_error(name, "a completed pattern (this run stopped early)")
    }
    return(list(x = X$x, y = X$y, z = X$z, type = X$type, window = X$window,
                unitname = X$unitname))
  }
  if (inherits(X, "ppp")) {
    w <- X$window
    if (!identical(w$type, "rectangle")) {
      arg_error(name, "a pattern in a rectangular window (the models are defined in rectangles)")
    }
    type <- if (is.factor(X$marks)) X$marks
    return(list(x = X$x, y = X$y, z = NULL, type = type,
                window = c(w$xrange, w$yrange),
                unitname = spatstat.geom::unitname(X)))
  }
  if (inherits(X, "pp3")) {
    b <- X$domain
    co <- spatstat.geom::coords(X)
    return(list(x = co$x, y = co$y, z = co$z, type = NULL,
                window = c(b$xrange, b$yrange, b$zrange),
                unitname = spatstat.geom::unitname(X)))
  }
  arg_error(name, "a ppp, a pp3 or a rovimal_pattern")
}

# Pairs of points closer than rmax, each once: their distance and the
# area (volume) of the window shifted by their difference, which weights
# them in the translation correction.
close_pairs <- function(pts, rmax) {
  w <- pts$window
  X <- as_spatstat_points(utils::modifyList(pts, list(type = NULL)))
  cp <- spatstat.geom::closepairs(X, rmax, twice = FALSE, what = "ijd")
  overlap <- (w[2] - w[1] - abs(pts$x[cp$i] - pts$x[cp$j])) *
    (w[4] - w[3] - abs(pts$y[cp$i] - pts$y[cp$j]))
  if (!is.null(pts$z)) overlap <- overlap * (w[6] - w[5] - abs(pts$z[cp$i] - pts$z[cp$j]))
  list(i = cp$i, j = cp$j, d = cp$d, weight = 1 / overlap)
}

# Sum of `weight` over the pairs at distance <= r, for each r.
cumulative_at <- function(d, weight, r) {
  o <- order(d)
  c(0, cumsum(weight[o]))[findInterval(r, d[o]) + 1L]
}

# L (or its 3-D form) with translation correction, between the points
# `from` and `to` (logical vectors); the same set gives the one-type L.
# The squared intensity is estimated as spatstat's Lest() and K3est() do
# (n (n - 1) / area^2 in the plane, n^2 / volume^2 in a box), so the
# values are theirs.
l_translate <- function(pts, pairs, r, from, to) {
  volume <- window_volume(pts$window)
  keep <- (from[pairs$i] & to[pairs$j]) | (from[pairs$j] & to[pairs$i])
  same <- identical(from, to)
  nf <- sum(from)
  nt <- if (!same) sum(to) else if (is.null(pts$z)) nf - 1 else nf
  k <- volume^2 / (nf * nt) * (if (same) 2 else 1) *
    cumulative_at(pairs$d[keep], pairs$weight[keep], r)
  if (is.null(pts$z)) sqrt(k / pi) else (3 * k / (4 * pi))^(1 / 3)
}

# The nearest-neighbour distance function G, reduced-sample (border)
# estimate: the points at least r from the edge, and of those the share
# whose nearest neighbour lies within r.
g_border <- function(pts, r) {
  nn <- nn_distances(pts)
  w <- pts$window
  edge <- pmin(pts$x - w[1], w[2] - pts$x, pts$y - w[3], w[4] - pts$y)
  if (!is.null(pts$z)) edge <- pmin(edge, pts$z - w[5], w[6] - pts$z)
  vapply(r, function(s) {
    inside <- edge >= s
    if (any(inside)) mean(nn[inside] <= s) else NA_real_
  }, numeric(1))
}

# ---- Summary functions --------------------------------------------------

FIT_SUMMARIES <- c("L", "G")

# The summary functions of a fit: built-in names ("L", "G") or a function
# of (X, r) returning numbers, evaluated over r in (0, rmax] at `nr`
# values. Returns the r values, the function that maps a pattern to one
# vector (all summaries end to end, each scaled to be free of units), and
# the labels of its parts.
summary_spec <- function(summary, pts, rmax, nr) {
  custom <- is.function(summary)
  if (!custom) {
    if (!is.character(summary) || length(summary) < 1L || anyNA(summary) ||
        !all(summary %in% FIT_SUMMARIES) || anyDuplicated(summary)) {
      arg_error("summary", sprintf("a function of (X, r), or one or more of %s",
                                   paste(sprintf("\"%s\"", FIT_SUMMARIES), collapse = ", ")))
    }
    if (!is.null(pts$type) && !identical(summary, "L")) {
      arg_error("summary", "\"L\" (the cross-type L functions) or a function for a two-type pattern")
    }
  }
  r <- rmax * seq_len(nr) / nr
  values <- function(p) {
    if (custom) {
      v <- summary(as_spatstat_points(p), r)
      return(as.double(v))
    }
    pairs <- close_pairs(p, rmax)
    unlist(lapply(summary, function(s) {
      if (s == "G") return(g_border(p, r))
      if (is.null(p$type)) {
        all_pts <- rep(TRUE, length(p$x))
        return(l_translate(p, pairs, r, all_pts, all_pts) / rmax)
      }
      # By position: a simulator may label the types its own way.
      one <- as.integer(p$type) == 1L
      two <- !one
      c(l_translate(p, pairs, r, one, one), l_translate(p, pairs, r, two, two),
        l_translate(p, pairs, r, one, two)) / rmax
    }), use.names = FALSE)
  }
  labels <- if (custom) "custom" else if (!is.null(pts$type)) {
    sprintf("L%s", c("11", "22", "12"))
  } else summary
  data_values <- values(pts)
  if (!is.numeric(data_values) || length(data_values) < 1L || anyNA(data_values)) {
    arg_error("summary", "a function whose values on the data are numbers, none missing")
  }
  list(r = r, rmax = rmax, values = values, data = data_values,
       labels = labels, custom = custom, summary = summary)
}

as_spatstat_points <- function(p) {
  w <- p$window
  if (!is.null(p$z)) {
    return(spatstat.geom::pp3(p$x, p$y, p$z,
                              spatstat.geom::box3(w[1:2], w[3:4], w[5:6],
                                                  unitname = p$unitname)))
  }
  spatstat.geom::ppp(p$x, p$y, window = spatstat.geom::owin(w[1:2], w[3:4],
                                                            unitname = p$unitname),
                     marks = p$type, check = FALSE)
}

nn_distances <- function(pts) {
  spatstat.geom::nndist(as_spatstat_points(list(x = pts$x, y = pts$y, z = pts$z,
                                                window = pts$window)))
}

# ---- Running simulations at parameter points -----------------------------

# Runs `model$simulate(theta)` in the current generator and returns the
# pattern's summary values, NULL when the run stopped early, or the error
# message (a string) when the simulator refused the parameters. Warnings
# about early stops are the fit's to report.
one_run <- function(model, spec, theta) {
  p <- tryCatch(one_pattern(model, theta), error = function(e) conditionMessage(e))
  if (is.null(p) || is.character(p)) return(p)
  if (!inherits(p, c("rovimal_pattern", "ppp", "pp3"))) {
    return(sprintf("`simulate` must return a rovimal_pattern, a ppp or a pp3 (it returned an object of class %s)",
                   paste(class(p), collapse = "/")))
  }
  spec$values(fit_points(p, "the simulated pattern"))
}

# One task: simulations `sims` at `theta`, each from its own stream, in
# order, stopping at the first that stops early. Returns the matrix of
# summary values (one column per simulation), NULL, or an error message.
run_task <- function(task, model, spec, streams) {
  out <- NULL
  for (k in seq_along(task$sims)) {
    assign(".Random.seed", streams[[task$sims[k]]], envir = globalenv())
    v <- one_run(model, spec, task$theta)
    if (!is.numeric(v)) return(v)
    if (is.null(out)) out <- matrix(NA_real_, length(v), length(task$sims))
    out[, k] <- v
  }
  out
}

# Serially, on forked cores or on a cluster whose nodes have rovimal.
run_tasks <- function(tasks, fun, how, ...) {
  if (!is.null(how$cluster)) {
    return(parallel::parLapply(how$cluster, tasks, fun, ...))
  }
  if (how$cores > 1L && length(tasks) > 1L) {
    res <- parallel::mclapply(tasks, fun, ..., mc.cores = how$cores,
                              mc.set.seed = FALSE)
    bad <- vapply(res, inherits, logical(1), "try-error")
    if (any(bad)) stop(conditionMessage(attr(res[[which(bad)[1]]], "condition")),
                       call. = FALSE)
    return(res)
  }
  lapply(tasks, fun, ...)
}

# The name under which an evaluator keeps a parameter point.
point_key <- function(theta) paste(format(unname(theta), digits = 15), collapse = " ")

# The evaluator of a fit: maps a matrix of parameter points (one per row)
# to their contrasts, keeping every point it has seen. Each point's
# simulations run from streams 1 to nsim; a point with a run that stops
# early is infeasible (its contrast is Inf), and its runs after that one
# are not made. (Leaving such runs out of the point's mean, as the data
# are a completed pattern, was no more accurate in the benchmark and
# much slower: near the edge of the feasible region every such run
# reaches the reject cap.)
new_evaluator <- function(model, spec, streams, how, progress) {
  seen <- new.env()
  seen$points <- matrix(numeric(0), 0, length(model$par))
  seen$contrast <- numeric(0)
  seen$means <- list()
  seen$runs <- 0L
  nsim <- length(streams)
  weight <- 1 / length(spec$r)
  contrast_of <- function(m) {
    d <- sum(weight * (spec$data - m)^2)
    if (is.finite(d)) d else Inf
  }
  evaluate <- function(thetas, keep_sims = FALSE) {
    thetas <- matrix(thetas, ncol = length(model$par))
    keys <- apply(thetas, 1, point_key)
    known <- match(keys, rownames(seen$points))
    todo <- which(is.na(known) & !duplicated(keys))
    if (keep_sims) todo <- seq_len(nrow(thetas))[!duplicated(keys)]
    sims_kept <- NULL
    if (length(todo)) {
      # With fewer points than workers, each point's runs are split.
      chunks <- if (how$workers > length(todo)) {
        min(nsim, ceiling(how$workers / length(todo)))
      } else 1L
      parts <- split(seq_len(nsim), ceiling(seq_len(nsim) * chunks / nsim))
      tasks <- unlist(lapply(todo, function(k) lapply(parts, function(s) {
        list(theta = stats::setNames(thetas[k, ], model$par), sims = s, point = k)
      })), recursive = FALSE)
      res <- run_tasks(tasks, run_task, how, model = model, spec = spec,
                       streams = streams)
      owner <- vapply(tasks, `[[`, numeric(1), "point")
      for (k in todo) {
        got <- res[owner == k]
        err <- Filter(is.character, got)
        if (length(err) && nrow(seen$points) == 0L) {
          stop(sprintf("The simulator refused %s (%s): %s",
                       if (is.null(model$axes)) "the start values (`start`)"
                       else "the first parameter point",
                       paste(sprintf("%s = %s", model$par, format(thetas[k, ])),
                             collapse = ", "), err[[1]]), call. = FALSE)
        }
        seen$runs <- seen$runs + sum(vapply(got, function(g) {
          if (is.numeric(g)) ncol(g) else 1L }, numeric(1)))
        ok <- all(vapply(got, is.numeric, logical(1)))
        sims <- if (ok) do.call(cbind, got)
        m <- if (ok) rowMeans(sims) else NULL
        if (keep_sims && ok) sims_kept <- sims
        if (!is.na(match(keys[k], rownames(seen$points)))) next
        seen$points <- rbind(seen$points, thetas[k, ])
        rownames(seen$points)[nrow(seen$points)] <- keys[k]
        seen$contrast <- c(seen$contrast, if (ok) contrast_of(m) else Inf)
        seen$means[[keys[k]]] <- m
      }
      progress(nrow(seen$points))
    }
    out <- seen$contrast[match(keys, rownames(seen$points))]
    if (keep_sims) attr(out, "sims") <- sims_kept
    out
  }
  # Points taken as infeasible without running them.
  skip <- function(thetas) {
    for (k in seq_len(nrow(thetas))) {
      key <- point_key(thetas[k, ])
      if (!is.na(match(key, rownames(seen$points)))) next
      seen$points <- rbind(seen$points, thetas[k, ])
      rownames(seen$points)[nrow(seen$points)] <- key
      seen$contrast <- c(seen$contrast, Inf)
    }
  }
  list(evaluate = evaluate, skip = skip, seen = seen, weight = weight)
}

# ---- Searching the parameters -------------------------------------------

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
  step <- vapply(axes, function(a) if (length(a) > 1) diff(a[1:2]) else 1, numeric(1))
  coarse(ev, axes)
  best_point <- function() {
    k <- which.min(ev$seen$contrast)
    if (!is.finite(ev$seen$contrast[k])) {
      stop(sprintf(paste("Every parameter point of the grid is infeasible: the",
                         "model's runs stop early there%s."),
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
# (two at a time) from the smallest values up. A larger mean or sd makes
# a d_min pattern harder to place, so a point that is at least as large
# in every parameter as an infeasible one is taken as infeasible without
# being run (here and in the finer grids): the runs that reach the
# reject cap are by far the slowest.
coarse <- function(ev, axes) {
  index <- as.matrix(expand.grid(lapply(axes, seq_along), KEEP.OUT.ATTRS = FALSE))
  values <- vapply(seq_along(axes), function(a) axes[[a]][index[, a]], numeric(nrow(index)))
  values <- matrix(values, nrow(index))
  stage <- rowSums(index) %/% 2
  for (st in sort(unique(stage))) harder_skipped(ev, values[stage == st, , drop = FALSE])
}

# Evaluates the points `pts` (rows) but those at least as large in every
# parameter as a point already found infeasible, which are taken as
# infeasible.
harder_skipped <- function(ev, pts) {
  bad <- ev$seen$points[!is.finite(ev$seen$contrast), , drop = FALSE]
  dominated <- vapply(seq_len(nrow(pts)), function(k) {
    any(colSums(t(bad) <= pts[k, ]) == ncol(pts))
  }, logical(1))
  ev$skip(pts[dominated, , drop = FALSE])
  if (any(!dominated)) ev$evaluate(pts[!dominated, , drop = FALSE])
}

# Nelder-Mead over the contrast, from `start`, each parameter on the
# scale of its start value; one parameter is searched by optimize() from
# a quarter of its start value to twice it.
nelder_mead <- function(ev, start) {
  scale <- ifelse(start != 0, abs(start), 1)
  f <- function(z) ev$evaluate(matrix(z * scale, 1))
  if (!is.finite(f(start / scale))) {
    stop("The start values (`start`) are infeasible: the model's runs stop early there.",
         call. = FALSE)
  }
  z <- if (length(start) == 1L) {
    s <- start / scale
    stats::optimize(f, sort(c(s - 0.75, s + 1)), tol = 1e-3)$minimum
  } else {
    stats::optim(start / scale, f, method = "Nelder-Mead",
                 control = list(reltol = 1e-4, maxit = 200))$par
  }
  list(theta = z * scale, best = z * scale, step = 0.05 * scale, local = NULL)
}

# ---- Uncertainty from the contrast ----------------------------------------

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
# ---- Models -------------------------------------------------------------

FIT_MODELS <- c("dminsd", "dminl", "dminlul", "dminlulbd", "dminlul3d", "bdmin_bd")

# What a fit needs of a model: the names of the parameters it estimates,
# a function that simulates one pattern at a parameter point (drawing
# from the current generator), and the coarse grid (or the start of a
# Nelder-Mead search) taken from the data's nearest-neighbour distances.
# `fixed` holds the simulator arguments the user fixed.
dmin_model <- function(model, pts, win, fixed, start) {
  simulator <- getExportedValue("rovimal", model)
  n <- length(pts$x)
  if (model == "bdmin_bd") return(bivariate_model(simulator, pts, win, fixed, start))
  par <- setdiff(c("mean", "sd"), names(fixed))
  if (length(par) == 0L) arg_error("...", "free of at least one of `mean` and `sd`, which the fit estimates")
  nn <- nn_distances(pts)
  m0 <- stats::quantile(nn, 0.05, names = FALSE)
  # In d_min patterns the 5 % quantile of the nearest-neighbour distances
  # lies near mean - 1.2 sd, and the median above the mean: the grid
  # spans sd/mean from 0 to about 0.4 and extends itself when the best
  # point lies at its edge.
  means <- seq(0.85, 2, length.out = 7) * m0
  means <- means[means <= max(1.1 * stats::median(nn), 1.2 * m0)]
  if (length(means) < 4L) means <- seq(0.85, 1.2, length.out = 4) * m0
  sds <- seq(0, 0.6, length.out = 6) * m0
  if (!is.null(start[["mean"]])) means <- start[["mean"]] * seq(0.7, 1.3, length.out = 7)
  if (!is.null(start[["sd"]]) && start[["sd"]] > 0) sds <- start[["sd"]] * seq(0, 2, length.out = 6)
  axes <- list(mean = means, sd = sds)[par]
  list(par = par, fixed = fixed, axes = axes, nonneg = par == "sd",
       simulate = function(theta) {
         do.call(simulator, c(list(n = n), as.list(theta), fixed, list(win = win)))
       })
}

# The two-type model: the means of d1, d2 and d12, their sds fixed (0
# unless given as `sd`, one value or three), each simulation sweeping a
# uniform pattern with the data's counts and labels `nsweeps` times (10
# unless given).
bivariate_model <- function(simulator, pts, win, fixed, start) {
  sd <- if (is.null(fixed$sd)) 0 else fixed$sd
  if (!is_plain_number(sd) || !(length(sd) %in% c(1L, 3L)) || any(!is.finite(sd)) || any(sd < 0)) {
    arg_error("sd", "one or three finite numbers >= 0 (the sds of d1, d2 and d12)")
  }
  sd <- rep(sd, length.out = 3L)
  fixed$sd <- NULL
  if (is.null(fixed$nsweeps)) fixed$nsweeps <- 10L
  par <- c("d1", "d2", "d12")
  type <- pts$type
  lev <- levels(type)
  w <- pts$window
  n <- length(pts$x)
  q05 <- function(d) stats::quantile(d, 0.05, names = FALSE)
  one <- type == lev[1]
  X <- as_spatstat_points(pts)
  starts <- c(d1 = q05(spatstat.geom::nndist(X[one])),
              d2 = q05(spatstat.geom::nndist(X[!one])),
              d12 = q05(c(spatstat.geom::nncross(X[one], X[!one], what = "dist"),
                          spatstat.geom::nncross(X[!one], X[one], what = "dist"))))
  if (!is.null(start)) starts[names(start)] <- start
  # The summaries' range must show all three distances, so it is taken
  # from the largest of their 5 % quantiles.
  list(par = par, fixed = fixed, axes = NULL, nonneg = rep(FALSE, 3), start = starts,
       sd = sd, m0 = max(starts),
       simulate = function(theta) {
         x <- w[1] + stats::runif(n) * (w[2] - w[1])
         y <- w[3] + stats::runif(n) * (w[4] - w[3])
         do.call(simulator, c(list(start = list(x = x, y = y, type = type),
                                   d1 = c(theta[["d1"]], sd[1]),
                                   d2 = c(theta[["d2"]], sd[2]),
                                   d12 = c(theta[["d12"]], sd[3])),
                              fixed, list(win = win)))
       })
}

# Any simulator: `simulate` called with the parameters by name and the
# fixed arguments, and with `n` and `win` from the data when it takes
# them and they are not fixed.
simulated_model <- function(simulate, pts, win, fixed, start) {
  formals_of <- names(formals(simulate))
  if (!is.null(formals_of) && "n" %in% formals_of && is.null(fixed$n)) fixed$n <- length(pts$x)
  if (!is.null(formals_of) && "win" %in% formals_of && is.null(fixed$win)) fixed$win <- win
  list(par = names(start), fixed = fixed, axes = NULL,
       nonneg = rep(FALSE, length(start)), start = start,
       simulate = function(theta) do.call(simulate, c(as.list(theta), fixed)))
}

# ---- The fit ------------------------------------------------------------

# Checks the arguments every fit shares; returns them converted.
check_fit_settings <- function(summary, rmax, nr, nsim, bootstrap, progress,
                               cores, cluster) {
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  if (how$nsim < 2L) arg_error("nsim", "a single whole number of at least 2")
  list(summary = summary,
       rmax = if (!is.null(rmax)) check_positive(rmax, "rmax"),
       nr = check_count(nr, "nr", min = 4L, max = 10000L),
       nsim = how$nsim,
       bootstrap = check_count(bootstrap, "bootstrap", max = 100000L),
       progress = as.logical(check_flag(progress, "progress")),
       how = c(how, list(workers = if (!is.null(how$cluster)) length(how$cluster) else how$cores)))
}

# The data as a fit reads it: 3-D for a box model, two types for the
# bivariate one, at least five points (two of each type).
check_fit_data <- function(X, dims = 2L, two_type = FALSE) {
  pts <- fit_points(X)
  if (dims == 3L && is.null(pts$z)) arg_error("X", "a pattern in a box (a pp3) for dminlul3d")
  if (dims == 2L && !is.null(pts$z)) arg_error("X", "a pattern in the plane (a ppp) for this model")
  if (two_type) {
    if (is.null(pts$type) || nlevels(pts$type) != 2L) {
      arg_error("X", "a two-type pattern (a ppp with factor marks of two levels)")
    }
    if (any(table(pts$type) < 2L)) arg_error("X", "a pattern with at least two points of each type")
  } else {
    pts$type <- NULL
  }
  if (length(pts$x) < 5L) arg_error("X", "a pattern of at least 5 points")
  pts
}

# The parameter values to start from: NULL or a named numeric vector
# whose names are among `par`.
check_start <- function(start, par, required = FALSE) {
  if (is.null(start) && !required) return(NULL)
  if (!is_plain_number(start) &&
      !(is.list(start) && !is.object(start) && all(vapply(start, is_plain_number, logical(1))))) {
    arg_error("start", "a named numeric vector of parameter values")
  }
  start <- unlist(start)
  if (is.null(names(start)) || any(names(start) == "") || anyDuplicated(names(start)) ||
      any(!is.finite(start)) || (!is.null(par) && !all(names(start) %in% par))) {
    arg_error("start", sprintf("a named vector of finite values%s",
                               if (is.null(par)) "" else sprintf(" for %s",
                                 paste(sprintf("`%s`", par), collapse = ", "))))
  }
  if (length(start) == 0L) arg_error("start", "a named vector of at least one parameter value")
  start
}

# Runs `code`; when it stops with an error, R's generator is put back as
# it was, so that a refused fit has drawn nothing (the simulator's own
# checks of fixed arguments, and a summary function that fails on a
# simulated pattern, can only refuse once the fit has begun).
untouched_on_error <- function(code) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  seed <- if (had) get(".Random.seed", envir = globalenv())
  tryCatch(code, error = function(e) {
    if (had) assign(".Random.seed", seed, envir = globalenv())
    else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    stop(e)
  })
}

# The window the simulations use: the data's own (with its units).
data_window <- function(X) {
  if (inherits(X, "ppp")) return(X$window)
  if (inherits(X, "pp3")) return(X$domain)
  X$window
}

# Runs a fit of `model` (from dmin_model() and its kin, given the data)
# to the data `pts`; `settings` from check_fit_settings().
fit_core <- function(pts, make_model, settings, label) {
  began <- proc.time()[["elapsed"]]
  model <- make_model(pts)
  m0 <- if (!is.null(model$m0)) model$m0 else
    stats::quantile(nn_distances(pts), 0.05, names = FALSE)
  rmax <- if (is.null(settings$rmax)) 2.5 * m0 else settings$rmax
  spec <- summary_spec(settings$summary, pts, rmax, settings$nr)
  streams <- simulation_streams(settings$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  how <- settings$how
  if (how$cores > 1L && is.null(how$cluster)) {
    # Forked once for the whole fit, which runs many small batches; more
    # workers than the machine has cores would only wait.
    how$cluster <- parallel::makeForkCluster(
      min(how$cores, max(1L, parallel::detectCores(), na.rm = TRUE)))
    on.exit(parallel::stopCluster(how$cluster), add = TRUE)
  }
  shown <- FALSE
  progress <- function(points) {
    elapsed <- proc.time()[["elapsed"]] - began
    if (settings$progress && elapsed > 2) {
      cat(sprintf("\r%s: %d parameter points, %.0f s", label, points, elapsed),
          file = stderr())
      shown <<- TRUE
    }
  }
  ev <- new_evaluator(model, spec, streams, how, progress)
  grid <- !is.null(model$axes)
  search <- if (grid) grid_search(ev, model$axes, model$nonneg, model$fixed) else
    nelder_mead(ev, model$start)
  est <- stats::setNames(search$theta, model$par)
  at <- ev$evaluate(matrix(est, 1), keep_sims = TRUE)
  best <- stats::setNames(search$best, model$par)
  if (!is.finite(at) || at > ev$evaluate(matrix(best, 1))) {
    est <- best
    at <- ev$evaluate(matrix(est, 1), keep_sims = TRUE)
  }
  sims <- attr(at, "sims")
  slope <- summary_slopes(ev, est, search$local, search$step)
  spread <- projected_spread(slope, sims, ev$weight)
  interval <- fit_intervals(ev, est, spread, search$step, model$nonneg, grid)
  if (shown) cat("\n", file = stderr())
  seen <- ev$seen
  list(estimate = est, interval = interval, se = spread[, "se"],
       contrast = as.double(at), model = model, spec = spec, m0 = m0,
       nsim = settings$nsim, runs = seen$runs,
       points = data.frame(seen$points, contrast = seen$contrast,
                           row.names = NULL, check.names = FALSE),
       sims = sims, method = if (grid) "grid" else "Nelder-Mead",
       time = proc.time()[["elapsed"]] - began)
}

# The fit object from a fit_core() result, with the parametric bootstrap
# when asked: `bootstrap` patterns simulated at the estimate, each from a
# stream of its own, refitted with the same settings.
new_fit <- function(core, X, pts, make_model, settings, name, call, data_name) {
  names(dimnames(core$points)) <- NULL
  colnames(core$points)[seq_along(core$model$par)] <- core$model$par
  fit <- c(core, list(X = X, name = name, call = call, settings = settings,
                      data_name = data_name,
                      n = length(pts$x), window = pts$window, boot = NULL))
  fit$coef <- full_coef(fit)
  fit$identifiable <- sd_identifiable(fit)
  class(fit) <- "rovimal_fit"
  if (settings$bootstrap > 0L) fit$boot <- bootstrap_fit(fit, pts, make_model, settings)
  fit
}

# The estimates with the fixed values of the model's own parameters.
full_coef <- function(fit) {
  est <- fit$estimate
  if (fit$name %in% setdiff(FIT_MODELS, "bdmin_bd")) {
    fixed <- fit$model$fixed[intersect(c("mean", "sd"), names(fit$model$fixed))]
    est <- c(est, unlist(fixed))[intersect(c("mean", "sd"), c(names(est), names(fixed)))]
  }
  est
}

# sd is taken as not identifiable when its interval reaches from 0 to a
# tenth of the mean or beyond: the data then cannot tell sd = 0 from
# sd/mean = 0.1.
sd_identifiable <- function(fit) {
  if (!all(c("mean", "sd") %in% names(fit$estimate))) return(NULL)
  lim <- fit$interval["sd", ]
  !(lim[["lower"]] <= 0 && lim[["upper"]] >= 0.1 * fit$estimate[["mean"]])
}

bootstrap_fit <- function(fit, pts, make_model, settings) {
  boot_streams <- simulation_streams(settings$bootstrap)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  quiet <- utils::modifyList(settings, list(progress = FALSE, bootstrap = 0L))
  theta <- fit$estimate
  coefs <- t(vapply(seq_along(boot_streams), function(b) {
    assign(".Random.seed", boot_streams[[b]], envir = globalenv())
    p <- NULL
    for (attempt in 1:10) {
      p <- one_pattern(fit$model, theta)
      if (!is.null(p)) break
    }
    if (is.null(p)) return(rep(NA_real_, length(theta)))
    refit <- tryCatch(fit_core(fit_points(p), make_model, quiet, "bootstrap"),
                      error = function(e) NULL)
    if (is.null(refit)) rep(NA_real_, length(theta)) else refit$estimate
  }, numeric(length(theta))))
  coefs <- matrix(coefs, ncol = length(theta), dimnames = list(NULL, names(theta)))
  list(coefs = coefs, se = apply(coefs, 2, stats::sd, na.rm = TRUE),
       interval = t(apply(coefs, 2, stats::quantile, c(0.025, 0.975), na.rm = TRUE,
                          names = FALSE)),
       failed = sum(!stats::complete.cases(coefs)))
}

# One pattern at `theta` from the current generator, or NULL when the run
# stopped early.
one_pattern <- function(model, theta) {
  p <- withCallingHandlers(model$simulate(theta), warning = function(w) {
    if (any(startsWith(class(w), "rovimal"))) invokeRestart("muffleWarning")
  })
  if (inherits(p, "rovimal_pattern") && !isTRUE(p$success)) NULL else p
}

#' Fit a d_min model to a point pattern
#'
#' Estimates the mean and the standard deviation of the inhibition
#' distance of a d_min model ([dminsd()], [dminl()], [dminlul()],
#' [dminlulbd()], or [dminlul3d()] for a pattern in a box), or the mean
#' distances d1, d2 and d12 of the bivariate model [bdmin_bd()], from one
#' observed pattern, by simulated minimum contrast. `fit_simulated()`
#' does the same for the named parameters of any simulator.
#'
#' @section Method:
#' The contrast at a parameter point is the mean, over `nr` values of r
#' in (0, `rmax`], of the squared difference between the data's summary
#' function and its mean over `nsim` simulations of the model at that
#' point. By default the summary is the L function with translation
#' correction (L/rmax, so the contrast has no units), and `rmax` is 2.5
#' times the 5 % quantile of the data's nearest-neighbour distances, the
#' range where the inhibition shows. Simulation `i` of every parameter
#' point starts from the same stream (common random numbers, drawn as in
#' [simulations]), so the contrast changes smoothly with the parameters.
#' With these settings the L contrast alone was as good as L and G
#' together, and 20 simulations per point as good as 50 or 100 (see the
#' benchmark `bench/fit.R`).
#'
#' `fit_dmin()` searches (mean, sd) on a grid taken from the data's
#' nearest-neighbour distances (sd/mean from 0 to about 0.4, extended
#' when the best point lies at its edge), refines it twice around its
#' minimum, halving the steps, and ends with a local quadratic. The
#' bivariate model and `fit_simulated()` use Nelder-Mead
#' ([stats::optim()]) from the start values.
#'
#' A parameter point where a run stops early (the model cannot place the
#' data's number of points there) is infeasible: its runs after that one
#' are not made and its contrast is `Inf`, as for a point the simulator
#' refuses. On the grid, a point at least as large in both mean and sd as
#' an infeasible one is taken as infeasible without being run. Runs at
#' infeasible points write the library's reject-cap line on the
#' process's standard output.
#'
#' @section Uncertainty:
#' The intervals are approximate 95 % intervals from the contrast: the
#' parameter values whose contrast lies within the rise that the data's
#' own variation explains (grid fits), or the estimate plus or minus 1.96
#' standard errors from the same variation (Nelder-Mead fits). When the
#' interval of `sd` reaches from 0 to a tenth of the mean or beyond, the
#' fit says that sd is not identifiable from the data. With
#' `bootstrap = B`, `B` patterns simulated at the estimate are refitted
#' (parametric bootstrap), giving standard errors and percentile
#' intervals; it costs `B` fits.
#'
#' @param X the data: a `ppp` in a rectangular window (with factor marks
#'   of two levels for `bdmin_bd`), a `pp3` for `dminlul3d`, or a
#'   [`rovimal_pattern`][rovimal_pattern].
#' @param model the simulator whose parameters are fitted.
#' @param ... fixed arguments of the simulator, given by name: `sd = 0`
#'   fits the mean alone, `lower` and `upper` fix the bounds of
#'   `dminlul()`; for `bdmin_bd`, `sd` (one value or three, 0 by default)
#'   fixes the sds of d1, d2 and d12, and `nsweeps` (10 by default),
#'   `lower`, `upper` go to the simulator. `n` and `win` come from the
#'   data.
#' @param start optional start values: a named vector (for `fit_dmin()`,
#'   of `mean` and `sd`, which centre the grid; for the bivariate model,
#'   of `d1`, `d2`, `d12`).
#' @param summary the summary functions: `"L"` (the default), `"G"`
#'   (nearest-neighbour distance function, border corrected) or both, or
#'   a function of `(X, r)` returning numbers for a `ppp` (or `pp3`) `X`
#'   and the vector `r`. A two-type pattern uses the three L functions
#'   L11, L22 and L12.
#' @param rmax the largest r of the summary functions; by default 2.5
#'   times the 5 % quantile of the data's nearest-neighbour distances (for
#'   two types, the largest of those within each type and between them).
#' @param nr the number of r values.
#' @param nsim simulations per parameter point.
#' @param bootstrap number of parametric bootstrap refits (0: none).
#' @param progress `TRUE` to show the progress of fits that take more than
#'   a few seconds (on standard error).
#' @param cores,cluster workers for the simulations, as in
#'   [simulations]; the fit is the same however it runs.
#' @return An object of class `"rovimal_fit"` (see [rovimal_fit]).
#' @references
#' Diggle, P. J. and Gratton, R. J. (1984) Monte Carlo methods of
#' inference for implicit statistical models. *Journal of the Royal
#' Statistical Society B* 46, 193-227.
#'
#' Diggle, P. J. (2013) *Statistical Analysis of Spatial and
#' Spatio-Temporal Point Patterns*, 3rd edition. CRC Press.
#' @seealso [dmin_test()] to test the fitted model, [rovimal_fit] for the
#'   methods of the fit.
#' @export
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   cells <- spatstat.data::cells
#'   set.seed(1)
#'   fit <- fit_dmin(cells, "dminsd")
#'   fit
#'   coef(fit)
#'   plot(fit)
#'   # A test of the fit on the empty-space function F, which the fit
#'   # did not use:
#'   dmin_test(fit, nsim = 99)
#'   # Any simulator's parameters, here the hard core of pairwise_amac:
#'   fit2 <- fit_simulated(cells, pairwise_amac, start = c(delta = 0.08),
#'                         phi = 0.1, nsim = 10)
#'   coef(fit2)
#' }
fit_dmin <- function(X, model = c("dminsd", "dminl", "dminlul", "dminlulbd",
                                  "dminlul3d", "bdmin_bd"),
                     ..., start = NULL, summary = "L", rmax = NULL, nr = 50,
                     nsim = 20, bootstrap = 0, progress = interactive(),
                     cores = 1, cluster = NULL) {
  model <- check_choice(model, "model", FIT_MODELS)
  pts <- check_fit_data(X, dims = if (model == "dminlul3d") 3L else 2L,
                        two_type = model == "bdmin_bd")
  fixed <- check_fixed_args(list(...), getExportedValue("rovimal", model),
                       c("n", "win", "start", "d1", "d2", "d12"),
                       if (model == "bdmin_bd") "sd")
  start <- check_start(start, if (model == "bdmin_bd") c("d1", "d2", "d12") else
    setdiff(c("mean", "sd"), names(fixed)))
  settings <- check_fit_settings(summary, rmax, nr, nsim, bootstrap, progress,
                                 cores, cluster)
  win <- data_window(X)
  run_fit(X, pts, function(p) dmin_model(model, p, win, fixed, start), settings,
          model, match.call(), deparse1(substitute(X)))
}

#' @rdname fit_dmin
#' @param simulate for `fit_simulated()`, the simulator: a function that
#'   takes the parameters by name and returns a
#'   [`rovimal_pattern`][rovimal_pattern], a `ppp` or a `pp3`, drawing
#'   only from R's generator. When it has arguments `n` and `win` that
#'   are not fixed in `...`, they get the data's number of points and
#'   window.
#' @export
fit_simulated <- function(X, simulate, start, ..., summary = "L", rmax = NULL,
                          nr = 50, nsim = 20, bootstrap = 0,
                          progress = interactive(), cores = 1, cluster = NULL) {
  pts <- fit_points(X)
  if (length(pts$x) < 5L) arg_error("X", "a pattern of at least 5 points")
  if (!is.function(simulate)) arg_error("simulate", "a function (a simulator)")
  if (missing(start)) arg_error("start", "a named numeric vector of parameter values")
  start <- check_start(start, NULL, required = TRUE)
  fixed <- list(...)
  if (length(fixed) && (is.null(names(fixed)) || any(names(fixed) == ""))) {
    arg_error("...", "fixed arguments of the simulator, each given by name")
  }
  if (any(names(start) %in% names(fixed))) {
    arg_error("start", "free of the arguments fixed in `...`")
  }
  settings <- check_fit_settings(summary, rmax, nr, nsim, bootstrap, progress,
                                 cores, cluster)
  win <- data_window(X)
  run_fit(X, pts, function(p) simulated_model(simulate, p, win, fixed, start),
          settings, "fit_simulated", match.call(), deparse1(substitute(X)))
}

# Runs a fit whose arguments are checked and builds the fit object; a
# fit that fails leaves R's generator as it was.
run_fit <- function(X, pts, make_model, settings, name, call, data_name) {
  prepare_workers(settings$how)
  untouched_on_error(new_fit(fit_core(pts, make_model, settings, name), X, pts,
                             make_model, settings, name, call, data_name))
}

# The fixed arguments in `...` of fit_dmin(): named, each an argument of
# the simulator, and not one that the fit sets itself.
check_fixed_args <- function(fixed, simulator, taken, extra = character()) {
  if (length(fixed) == 0L) return(list())
  nm <- names(fixed)
  allowed <- c(setdiff(names(formals(simulator)),
                       c(taken, "...", "verbose", "nsim", "cores", "cluster")), extra)
  if (is.null(nm) || any(nm == "")) arg_error("...", "fixed arguments of the simulator, each given by name")
  bad <- setdiff(nm, allowed)
  if (length(bad)) {
    arg_error("...", sprintf("arguments of the simulator that the fit does not set (not %s; these can be fixed: %s)",
                             paste(sprintf("`%s`", bad), collapse = ", "),
                             paste(sprintf("`%s`", allowed), collapse = ", ")))
  }
  fixed
}

# Makes sure the nodes of a cluster answer and have rovimal, once per
# fit, before anything is drawn.
prepare_workers <- function(how) {
  if (!is.null(how$cluster)) ready_cluster(how$cluster)
  invisible(how)
}

# ---- The fit object -------------------------------------------------------

#' Fitted d_min models
#'
#' [fit_dmin()] and [fit_simulated()] return an object of class
#' `"rovimal_fit"`, a list holding, among others, `coef` (the estimates,
#' with any fixed `mean` or `sd`), `interval` (approximate 95 %
#' intervals), `identifiable` (whether sd is identifiable, for the d_min
#' models), `contrast` (at the estimate), `points` (every parameter point
#' evaluated, with its contrast, `Inf` where infeasible), `spec$r` (the distances of the summary), `sims`
#' (the summary values of the simulations at the estimate), `runs`
#' (simulations made), `time` (seconds) and `boot` (the bootstrap, or
#' `NULL`).
#'
#' `plot()` draws the data's summary function against the range of the
#' simulations at the estimate (one panel per summary function; for L,
#' as L(r) - r), then the contrast profile of each parameter: at each
#' value, the least contrast over the evaluated points, with the estimate
#' and its interval marked.
#'
#' `simulate()` makes `nsim` patterns at the estimate, exactly as the fit
#' simulated them, each from a stream of its own (as in [simulations]),
#' and returns them as a spatstat `solist` (an `anylist` of `pp3` in a
#' box), ready for the `simulate` argument of
#' `spatstat.explore::envelope()`. Runs that stop early are left out with
#' a warning of class `rovimal_runs_dropped`: an envelope of the rest is
#' conditional on a run's success.
#'
#' @param object,x a `"rovimal_fit"`.
#' @param nsim number of patterns.
#' @param seed not used: set the seed with [set.seed()] before the call.
#' @param cores,cluster workers, as in [simulations].
#' @param ... ignored.
#' @return `coef()` a named vector; `print()` and `plot()` return `x`
#'   invisibly; `summary()` an object of class `"summary.rovimal_fit"`;
#'   `simulate()` a `solist` or `anylist`.
#' @name rovimal_fit
#' @importFrom stats coef simulate
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   set.seed(2)
#'   p <- dminsd(150, mean = 0.05, sd = 0.01)
#'   fit <- fit_dmin(p, "dminsd", nsim = 10)
#'   summary(fit)
#'   plot(fit)
#'   env <- spatstat.explore::envelope(spatstat.geom::as.ppp(p),
#'     spatstat.explore::Lest, nsim = 19, simulate = simulate(fit, 19),
#'     verbose = FALSE)
#'   plot(env, . - r ~ r)
#' }
NULL

#' @rdname rovimal_fit
#' @export
coef.rovimal_fit <- function(object, ...) object$coef

fit_table <- function(x) {
  tab <- cbind(estimate = x$estimate, x$interval)
  if (!is.null(x$boot)) {
    tab <- cbind(tab, `boot se` = x$boot$se, `boot 2.5%` = x$boot$interval[, 1],
                 `boot 97.5%` = x$boot$interval[, 2])
  }
  tab
}

fit_description <- function(x) {
  sprintf("%s fitted to %d points in %s by simulated minimum contrast",
          if (x$name == "fit_simulated") "A simulator" else x$name, x$n,
          format_window(x$window))
}

fit_notes <- function(x) {
  notes <- character()
  fixed <- x$model$fixed
  fixed <- fixed[vapply(fixed, function(v) is.atomic(v) && length(v) <= 3L, logical(1))]
  if (length(fixed)) {
    notes <- c(notes, sprintf("fixed: %s", paste(sprintf("%s = %s", names(fixed),
      vapply(fixed, function(v) paste(format(v), collapse = ", "), "")), collapse = "; ")))
  }
  if (isFALSE(x$identifiable)) {
    notes <- c(notes, sprintf(paste(
      "sd is not identifiable from these data: the contrast cannot tell sd = 0",
      "from sd/mean = 0.1 (its interval reaches from %s to %s)"),
      format(signif(x$interval["sd", 1], 3)), format(signif(x$interval["sd", 2], 3))))
  }
  notes
}

#' @rdname rovimal_fit
#' @export
print.rovimal_fit <- function(x, ...) {
  cat(fit_description(x), "\n", sep = "")
  cat("  estimates and approximate 95% intervals:\n")
  print(signif(fit_table(x), 4))
  for (note in fit_notes(x)) cat(strwrap(note, indent = 2, exdent = 4), sep = "\n")
  invisible(x)
}

#' @rdname rovimal_fit
#' @export
summary.rovimal_fit <- function(object, ...) {
  structure(list(description = fit_description(object), table = fit_table(object),
                 notes = fit_notes(object), contrast = object$contrast,
                 summary = paste(object$spec$labels, collapse = ", "),
                 rmax = object$spec$rmax, nr = length(object$spec$r),
                 nsim = object$nsim, points = nrow(object$points),
                 infeasible = sum(!is.finite(object$points$contrast)),
                 runs = object$runs, method = object$method, time = object$time,
                 boot = object$boot),
            class = "summary.rovimal_fit")
}

#' @export
print.summary.rovimal_fit <- function(x, ...) {
  cat(x$description, "\n", sep = "")
  print(signif(x$table, 4))
  for (note in x$notes) cat(strwrap(note, indent = 2, exdent = 4), sep = "\n")
  cat(sprintf("  contrast %s at the estimate: %s over r in (0, %s], %d values\n",
              format(signif(x$contrast, 4)), x$summary, format(signif(x$rmax, 4)), x$nr))
  cat(sprintf("  search: %s, %d parameter points (%d infeasible), %d simulations per point\n",
              x$method, x$points, x$infeasible, x$nsim))
  cat(sprintf("  %d simulations in %.1f s\n", x$runs, x$time))
  if (!is.null(x$boot)) {
    cat(sprintf("  parametric bootstrap: %d refits%s\n", nrow(x$boot$coefs),
                if (x$boot$failed) sprintf(", %d failed", x$boot$failed) else ""))
  }
  invisible(x)
}

#' @rdname rovimal_fit
#' @export
plot.rovimal_fit <- function(x, ...) {
  spec <- x$spec
  parts <- split(seq_along(spec$data), rep(seq_along(spec$labels), each = length(spec$r)))
  panels <- length(parts) + length(x$estimate)
  cols <- min(panels, 3L)
  old <- graphics::par(mfrow = c(ceiling(panels / cols), cols),
                       mar = c(4, 4, 2, 0.5), mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(old))
  for (k in seq_along(parts)) {
    idx <- parts[[k]]
    label <- spec$labels[k]
    is_l <- !spec$custom && startsWith(label, "L")
    shift <- function(v) if (is_l) v * spec$rmax - spec$r else v
    data <- shift(spec$data[idx])
    band <- apply(x$sims[idx, , drop = FALSE], 1, range)
    lo <- shift(band[1, ])
    hi <- shift(band[2, ])
    mid <- shift(rowMeans(x$sims[idx, , drop = FALSE]))
    r <- if (length(idx) == length(spec$r)) spec$r else seq_along(idx)
    graphics::plot(r, data, type = "n", ylim = range(lo, hi, data),
                   xlab = "r", ylab = if (is_l) sprintf("%s(r) - r", label) else label,
                   main = sprintf("%s: data and fit", label))
    graphics::polygon(c(r, rev(r)), c(lo, rev(hi)), col = "grey85", border = NA)
    graphics::lines(r, mid, lty = 2)
    graphics::lines(r, data, lwd = 2)
    graphics::legend("bottomright", bty = "n", cex = 0.8, lty = c(1, 2, NA),
                     lwd = c(2, 1, NA), pch = c(NA, NA, 15), col = c(1, 1, "grey85"),
                     legend = c("data", "fit: mean",
                                sprintf("fit: range of %d", ncol(x$sims))))
  }
  ok <- is.finite(x$points$contrast)
  for (a in names(x$estimate)) {
    prof <- tapply(x$points$contrast[ok], x$points[[a]][ok], min)
    v <- as.numeric(names(prof))
    graphics::plot(v, prof, log = "y", xlab = a, ylab = "contrast", pch = 19, cex = 0.6,
                   main = sprintf("profile of %s", a))
    graphics::abline(v = x$estimate[[a]], col = "#d1495b")
    graphics::abline(v = x$interval[a, ], col = "#d1495b", lty = 2)
  }
  invisible(x)
}

#' @rdname rovimal_fit
#' @export
simulate.rovimal_fit <- function(object, nsim = 1, seed = NULL, cores = 1,
                                 cluster = NULL, ...) {
  if (!is.null(seed)) arg_error("seed", "NULL: set the seed with set.seed() before the call")
  how <- check_simulations(verbose = FALSE, nsim = nsim, cores = cores, cluster = cluster)
  need_spatstat()
  prepare_workers(how)
  streams <- simulation_streams(how$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  model <- object$model
  theta <- object$estimate
  sims <- run_tasks(streams, function(stream, model, theta) {
    assign(".Random.seed", stream, envir = globalenv())
    one_pattern(model, theta)
  }, c(how, list(workers = 1L)), model = model, theta = theta)
  failed <- vapply(sims, is.null, logical(1))
  if (all(failed)) stop("Every simulation at the estimate stopped early.", call. = FALSE)
  if (any(failed)) {
    warning(structure(
      class = c("rovimal_runs_dropped", "warning", "condition"),
      list(message = sprintf(paste(
        "%d of %d simulations at the estimate stopped early and are left out:",
        "an envelope or a test of the rest describes the model given that its",
        "run succeeded"), sum(failed), length(sims)), call = NULL)))
  }
  to_spatstat(sims[!failed])
}

to_spatstat <- function(sims) {
  conv <- lapply(sims, function(p) {
    if (inherits(p, "rovimal_pattern")) as_spatstat_points(fit_points(p)) else p
  })
  if (inherits(conv[[1]], "pp3")) spatstat.geom::as.anylist(conv) else
    spatstat.geom::as.solist(conv)
}

# ---- Testing the fit ------------------------------------------------------

#' Goodness-of-fit test of a fitted model
#'
#' A global envelope test of the data against `nsim` fresh simulations at
#' the estimates ([simulate.rovimal_fit()]), by
#' `spatstat.explore::dclf.test()` (the integrated squared deviation) or
#' `spatstat.explore::mad.test()` (the largest deviation).
#'
#' By default the test uses the empty-space function F (`Fest`, or
#' `F3est` in a box), which the fit did not use: its p-value keeps its
#' size on data from the model although the parameters were estimated
#' from the data (in the benchmark, 100 datasets from the model). A test
#' on the summary function the fit used (`fun = "fitted"`: L with
#' translation correction over the fit's range, or K3 in a box) is
#' strongly conservative, because the fit has already brought that
#' summary close to its simulations: its p-values are too large, and it
#' rarely rejects a wrong model. Any other spatstat summary function may
#' be given as `fun`.
#'
#' Simulations at the estimate that stop early are left out, with a
#' warning of class `rovimal_runs_dropped`; when too few are left for the
#' test (more than twice its rank are needed), it stops with an error
#' that says so.
#'
#' @param fit a [`rovimal_fit`][rovimal_fit].
#' @param nsim number of simulations.
#' @param fun `NULL` for F, `"fitted"` for the fit's own summary, or a
#'   spatstat summary function such as `spatstat.explore::Gest`.
#' @param test `"dclf"` or `"mad"`.
#' @param ... passed to the spatstat test (for example `rinterval`, or
#'   `correction` for a given `fun`).
#' @param cores,cluster workers for the simulations, as in [simulations].
#' @return An object of class `"htest"`, as spatstat's tests return it,
#'   with its `method` naming the summary and whether the fit used it,
#'   and `summary_used`: `"F"`, `"fitted"` or `"given"`.
#' @seealso [fit_dmin()].
#' @export
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   cells <- spatstat.data::cells
#'   set.seed(3)
#'   fit <- fit_dmin(cells, "dminsd", nsim = 10)
#'   dmin_test(fit, nsim = 99)
#'   dmin_test(fit, nsim = 99, fun = "fitted")   # conservative
#' }
dmin_test <- function(fit, nsim = 999, fun = NULL, test = c("dclf", "mad"), ...,
                      cores = 1, cluster = NULL) {
  if (!inherits(fit, "rovimal_fit")) arg_error("fit", "a rovimal_fit (from fit_dmin() or fit_simulated())")
  nsim <- check_count(nsim, "nsim", min = 2L)
  test <- check_choice(test, "test", c("dclf", "mad"))
  if (!requireNamespace("spatstat.explore", quietly = TRUE)) {
    stop("This needs the package spatstat.explore.", call. = FALSE)
  }
  box <- length(fit$window) == 6L
  X <- as_spatstat_points(fit_points(fit$X))
  args <- list(...)
  if (is.null(fun)) {
    used <- "F"
    fun <- if (box) spatstat.explore::F3est else spatstat.explore::Fest
    what <- "F, a summary the fit did not use"
  } else if (identical(fun, "fitted")) {
    used <- "fitted"
    if (fit$spec$custom || !identical(fit$spec$summary, "L")) {
      arg_error("fun", "NULL or a spatstat function for a fit on other summaries than L")
    }
    what <- "the summary the fit used (conservative)"
    args <- utils::modifyList(list(rinterval = c(0, fit$spec$rmax)), args)
    if (box) {
      fun <- spatstat.explore::K3est
      args$correction <- "translation"
    } else if (identical(fit$spec$labels, c("L11", "L22", "L12"))) {
      lev <- levels(X$marks)
      fun <- spatstat.explore::Lcross
      args <- c(args, list(i = lev[1], j = lev[2], correction = "translate"))
    } else {
      fun <- spatstat.explore::Lest
      args$correction <- "translate"
    }
  } else if (is.function(fun)) {
    used <- "given"
    what <- "a given summary"
    ok <- tryCatch(inherits(fun(X), "fv"), error = function(e) FALSE)
    if (!ok) arg_error("fun", "a spatstat summary function, returning an fv object for the data")
  } else {
    arg_error("fun", "NULL, \"fitted\" or a spatstat summary function")
  }
  tester <- if (test == "dclf") spatstat.explore::dclf.test else spatstat.explore::mad.test
  # the test ranks the data among the finished runs: at rank nrank it
  # needs more than 2 nrank of them
  nrank <- if (is.numeric(args[["nrank"]]) && length(args[["nrank"]]) == 1L) args[["nrank"]] else 1
  if (nsim <= 2 * nrank) {
    arg_error("nsim", sprintf("more than %d (twice the test's rank)", as.integer(2 * nrank)))
  }
  res <- untouched_on_error({
    sims <- simulate(fit, nsim = nsim, cores = cores, cluster = cluster)
    if (length(sims) <= 2 * nrank) {
      stop(sprintf(paste(
        "Only %d of %d simulations at the estimate ran to the end, too few",
        "for the test (it needs more than %d): the fitted model stops early",
        "at its estimate (see ?infeasible); a larger `nsim` gives more finished runs."),
        length(sims), nsim, as.integer(2 * nrank)), call. = FALSE)
    }
    do.call(tester, c(list(X, fun, simulate = sims, nsim = length(sims),
                           verbose = FALSE), args))
  })
  res$method <- c(sprintf("%s of the fitted %s, on %s", res$method[1],
                          if (fit$name == "fit_simulated") "model" else fit$name, what),
                  res$method[-1])
  res$data.name <- fit$data_name
  res$summary_used <- used
  res
}
