# The contrast at parameter points: each point's simulations from common
# streams, and the evaluator that keeps every point it has seen.

# Runs one simulation at `theta` in the current generator (one pattern
# for each data pattern, one_replicate()) and returns its summary values,
# NULL when a run stopped early, or a message (a string) saying why there
# are none: the simulator's error (it refused the parameters) or what was
# wrong with a pattern it returned. Warnings about early stops are the
# fit's to report.
one_run <- function(model, spec, theta) {
  p <- tryCatch(list(one_replicate(model, theta)), error = function(e) conditionMessage(e))
  if (is.character(p)) return(p)
  p <- p[[1]]
  if (is.null(p)) return(NULL)
  pts <- vector("list", length(p))
  for (k in seq_along(p)) {
    pts[[k]] <- returned_points(p[[k]], spec, k)
    if (is.character(pts[[k]])) return(pts[[k]])
  }
  v <- spec$values(pts)
  if (length(v) != length(spec$data)) {
    return(sprintf("`summary` gave %d values on a simulated pattern and %d on the data",
                   length(v), length(spec$data)))
  }
  v
}

# The points of a pattern simulated for data pattern `k`, as fit_points()
# gives them, or a message saying why the data's summaries cannot be
# compared with its own: not a pattern, another dimension, window or kind
# of marks than the data's, points that are not finite or outside its
# window, or fewer than two points. With several data patterns the
# message names the pattern.
returned_points <- function(p, spec, k = 1L) {
  why <- returned_fault(p, spec$windows[[k]], spec$owins[[k]], spec$typed)
  if (!is.character(why) || length(spec$windows) == 1L) return(why)
  sub("^`simulate` returned", sprintf("`simulate` returned, for `X[[%d]]`,", k), why)
}

returned_fault <- function(p, window, owin, typed) {
  if (!inherits(p, c("rovimal_pattern", "ppp", "pp3"))) {
    return(sprintf("`simulate` must return a rovimal_pattern, a ppp or a pp3 (it returned an object of class %s)",
                   paste(class(p), collapse = "/")))
  }
  pts <- tryCatch(fit_points(p, "simulate"), error = function(e) conditionMessage(e))
  if (is.character(pts)) return(pts)
  space <- function(w) if (length(w) == 6L) "a box" else "the plane"
  if (length(pts$window) != length(window)) {
    return(sprintf("`simulate` returned a pattern in %s for data in %s",
                   space(pts$window), space(window)))
  }
  sides <- window[c(2, 4, 6)] - window[c(1, 3, 5)]
  if (any(abs(pts$window - window) > 1e-9 * max(sides, na.rm = TRUE)) ||
      !same_shape(pts$owin, owin)) {
    return(sprintf("`simulate` returned a pattern in %s, not in the data's window %s",
                   describe_window(pts$window, pts$owin), describe_window(window, owin)))
  }
  if (typed && (is.null(pts$type) || nlevels(pts$type) != 2L || anyNA(pts$type))) {
    return("`simulate` returned a pattern without two types (factor marks of two levels, none NA) for two-type data")
  }
  fault <- points_fault(pts)
  if (!is.null(fault)) return(sprintf("`simulate` returned a pattern in which %s", fault))
  if (length(pts$x) < 2L) {
    return(sprintf("`simulate` returned a pattern of %d point%s, too few for the summary functions",
                   length(pts$x), if (length(pts$x) == 1L) "" else "s"))
  }
  pts
}

# One task: simulations `sims` at `theta`, each from its own stream, in
# order. Returns the matrix of summary values (one column per simulation
# made, NA where a run stopped early) with the attribute `stopped`, or an
# error message. A task ends early once its own stopped runs give the
# point up (given_up()) at their place in the whole sequence: the runs
# before the task can only add stops, so the point is given up there
# whatever they were, and the runs a point makes do not depend on how its
# simulations are split into tasks.
run_task <- function(task, model, spec, streams) {
  out <- NULL
  stopped <- logical(0)
  for (k in seq_along(task$sims)) {
    assign(".Random.seed", streams[[task$sims[k]]], envir = globalenv())
    v <- one_run(model, spec, task$theta)
    if (is.character(v)) return(v)
    if (is.null(out) && is.numeric(v)) out <- matrix(NA_real_, length(v), length(task$sims))
    if (is.numeric(v)) out[, k] <- v
    stopped[k] <- !is.numeric(v)
    if (given_up(sum(stopped), task$sims[k])) break
  }
  if (is.null(out)) out <- matrix(NA_real_, 0L, length(task$sims))
  structure(out[, seq_along(stopped), drop = FALSE], stopped = stopped)
}

# A point is given up after its run k when at least three of its first k
# runs stopped early and they are at least two thirds of them. Where one
# run in seven stops (near the edge of what the model places) this gives
# the point up once in a hundred fits; where every run stops, after three
# runs, each of which may take the library's whole reject cap.
given_up <- function(stops, k) stops >= 3L && 3L * stops >= 2L * k

# `fun(task, ...)` for each task, in order, by the run engine of the
# simulators (serially, on forked cores or on a cluster whose nodes have
# rovimal; silently when `how` asks for it).
run_tasks <- function(tasks, fun, how, ...) {
  run_jobs(tasks, batch_of(fun, list(...)), how, unit = "task")
}

# The name under which an evaluator keeps a parameter point.
point_key <- function(theta) paste(format(unname(theta), digits = 15), collapse = " ")

# The evaluator of a fit: maps a matrix of parameter points (one per row)
# to their contrasts, keeping every point it has seen. Each point's
# simulations run from streams 1 to nsim, in order, until the point is
# given up (its contrast is then Inf). The contrast of a point uses the
# runs that finish; when some stopped, it is penalised by their share
# (completion_penalty()). A point that the model rules out for these data
# (`model$allowed`, e.g. a hard distance above the data's smallest one)
# is not run and has contrast Inf.
new_evaluator <- function(model, spec, streams, how, progress) {
  seen <- new.env()
  seen$points <- matrix(numeric(0), 0, length(model$par))
  seen$contrast <- numeric(0)
  seen$by_runs <- logical(0)
  seen$means <- list()
  seen$runs <- 0L
  seen$refused <- list()
  nsim <- length(streams)
  weight <- spec$weight
  allowed <- if (is.null(model$allowed)) function(theta) TRUE else model$allowed
  contrast_of <- function(sims, made) {
    if (ncol(sims) < 2L) return(Inf)
    d <- sum(weight * (spec$data - rowMeans(sims))^2)
    if (ncol(sims) < made) d <- d + completion_penalty(sims, made, weight)
    if (is.finite(d)) d else Inf
  }
  record <- function(theta, key, contrast, by_runs, m = NULL) {
    seen$points <- rbind(seen$points, theta)
    rownames(seen$points)[nrow(seen$points)] <- key
    seen$contrast <- c(seen$contrast, contrast)
    seen$by_runs <- c(seen$by_runs, by_runs)
    seen$means[[key]] <- m
  }
  evaluate <- function(thetas, keep_sims = FALSE) {
    thetas <- matrix(thetas, ncol = length(model$par))
    keys <- apply(thetas, 1, point_key)
    known <- match(keys, rownames(seen$points))
    todo <- which(is.na(known) & !duplicated(keys))
    if (keep_sims) todo <- seq_len(nrow(thetas))[!duplicated(keys)]
    ok <- vapply(todo, function(k) {
      isTRUE(allowed(stats::setNames(thetas[k, ], model$par)))
    }, logical(1))
    for (k in todo[!ok]) {
      if (!is.na(match(keys[k], rownames(seen$points)))) next
      seen$refused[[keys[k]]] <- list(theta = thetas[k, ], message = paste(
        "outside the model's bounds, or a hard distance above the data's smallest"))
      record(thetas[k, ], keys[k], Inf, FALSE)
    }
    todo <- todo[ok]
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
        if (length(err)) seen$refused[[keys[k]]] <- list(theta = thetas[k, ], message = err[[1]])
        out <- if (length(err)) list(runs = 1L, sims = NULL, contrast = Inf) else
          point_outcome(got, tasks[owner == k], nsim, contrast_of)
        seen$runs <- seen$runs + out$runs
        if (keep_sims && is.finite(out$contrast)) sims_kept <- out$sims
        if (!is.na(match(keys[k], rownames(seen$points)))) next
        # A refused point says nothing of the points beyond it.
        record(thetas[k, ], keys[k], out$contrast, !length(err),
               if (is.finite(out$contrast)) rowMeans(out$sims))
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
      if (is.na(match(key, rownames(seen$points)))) record(thetas[k, ], key, Inf, TRUE)
    }
  }
  list(evaluate = evaluate, skip = skip, seen = seen, weight = weight,
       monotone = isTRUE(model$monotone))
}

# The runs of one point from its tasks' results: the simulations in
# order up to the run that gives the point up (or all nsim), the
# summaries of those that finished, and the point's contrast (Inf when
# given up). Runs that a task made after that one are not counted.
point_outcome <- function(got, tasks, nsim, contrast_of) {
  stopped <- rep(NA, nsim)
  values <- NULL
  for (j in seq_along(got)) {
    s <- tasks[[j]]$sims[seq_along(attr(got[[j]], "stopped"))]
    stopped[s] <- attr(got[[j]], "stopped")
    if (nrow(got[[j]]) && is.null(values)) values <- matrix(NA_real_, nrow(got[[j]]), nsim)
    if (nrow(got[[j]])) values[, s] <- got[[j]]
  }
  made <- which(is.na(stopped))[1] - 1L
  if (is.na(made)) made <- nsim
  stops <- cumsum(stopped[seq_len(made)])
  up <- which(vapply(seq_len(made), function(k) given_up(stops[k], k), logical(1)))[1]
  runs <- if (is.na(up)) made else up
  finished <- which(!stopped[seq_len(runs)])
  sims <- if (is.null(values)) matrix(numeric(0), 0L, 0L) else
    values[, finished, drop = FALSE]
  list(runs = runs, sims = sims,
       contrast = if (is.na(up)) contrast_of(sims, runs) else Inf)
}

# The share of a point's runs that stopped early is evidence against it:
# the data are a completed pattern, so under the point they had to be one
# of the runs that finish. A point where a share p of the runs finished
# has -2 log p added to its contrast, in units of the contrast's own
# noise (the variance of one simulated summary about the point's mean,
# which is about the contrast at a point that fits).
completion_penalty <- function(sims, made, weight) {
  noise <- sum(weight * apply(sims, 1, stats::var))
  -2 * log(ncol(sims) / made) * noise
}

# Whether two windows in one frame are the same: both the frame (NULL),
# or polygons or masks of the same kind and area.
same_shape <- function(a, b) {
  if (is.null(a) || is.null(b)) return(is.null(a) && is.null(b))
  identical(a$type, b$type) &&
    abs(spatstat.geom::area.owin(a) - spatstat.geom::area.owin(b)) <=
      1e-9 * spatstat.geom::area.owin(b)
}
