# The contrast at parameter points: each point's simulations from common
# streams, and the evaluator that keeps every point it has seen.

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

