# The contrast at parameter points: each point's simulations from common
# streams, and the evaluator that keeps every point it has seen.

# Runs `model$simulate(theta)` in the current generator and returns the
# pattern's summary values, NULL when the run stopped early, or a message
# (a string) saying why there are none: the simulator's error (it refused
# the parameters) or what was wrong with the pattern it returned. Warnings
# about early stops are the fit's to report.
one_run <- function(model, spec, theta) {
  p <- tryCatch(list(one_pattern(model, theta)), error = function(e) conditionMessage(e))
  if (is.character(p)) return(p)
  p <- p[[1]]
  if (is.null(p)) return(NULL)
  pts <- returned_points(p, spec)
  if (is.character(pts)) return(pts)
  v <- spec$values(pts)
  if (length(v) != length(spec$data)) {
    return(sprintf("`summary` gave %d values on a simulated pattern and %d on the data",
                   length(v), length(spec$data)))
  }
  v
}

# The points of a simulated pattern, as fit_points() gives them, or a
# message saying why the data's summaries cannot be compared with its
# own: not a pattern, another dimension, window or kind of marks than the
# data's, points that are not finite or outside its window, or fewer than
# two points.
returned_points <- function(p, spec) {
  if (!inherits(p, c("rovimal_pattern", "ppp", "pp3"))) {
    return(sprintf("`simulate` must return a rovimal_pattern, a ppp or a pp3 (it returned an object of class %s)",
                   paste(class(p), collapse = "/")))
  }
  pts <- tryCatch(fit_points(p, "simulate"), error = function(e) conditionMessage(e))
  if (is.character(pts)) return(pts)
  space <- function(w) if (length(w) == 6L) "a box" else "the plane"
  if (length(pts$window) != length(spec$window)) {
    return(sprintf("`simulate` returned a pattern in %s for data in %s",
                   space(pts$window), space(spec$window)))
  }
  sides <- spec$window[c(2, 4, 6)] - spec$window[c(1, 3, 5)]
  if (any(abs(pts$window - spec$window) > 1e-9 * max(sides, na.rm = TRUE))) {
    return(sprintf("`simulate` returned a pattern in %s, not in the data's window %s",
                   format_window(pts$window), format_window(spec$window)))
  }
  if (spec$typed && (is.null(pts$type) || nlevels(pts$type) != 2L || anyNA(pts$type))) {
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
  seen$refused <- list()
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
        if (length(err)) seen$refused[[keys[k]]] <- list(theta = thetas[k, ], message = err[[1]])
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

