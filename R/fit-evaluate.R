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
# error message with the runs made before it (`stopped`). A task ends
# early once its own stopped runs give the point up (given_up()) at
# their place in the whole sequence: the runs before the task can only
# add stops, so the point is given up there whatever they were, and the
# runs a point makes do not depend on how its simulations are split into
# tasks. Where a point's runs are split, the task of its first runs
# leaves a mark (a file, `mark`) when it gives the point up, and the
# point's later tasks, which may be running at the same time, stop at
# their next run when they see it: what they would run lies past the
# point's end.
run_task <- function(task, model, spec, streams) {
  out <- NULL
  stopped <- logical(0)
  first <- task$sims[1] == 1L
  for (k in seq_along(task$sims)) {
    if (!first && !is.null(task$mark) && file.exists(task$mark)) break
    assign(".Random.seed", streams[[task$sims[k]]], envir = globalenv())
    v <- one_run(model, spec, task$theta)
    if (is.character(v)) return(structure(v, stopped = stopped))
    if (is.null(out) && is.numeric(v)) out <- matrix(NA_real_, length(v), length(task$sims))
    if (is.numeric(v)) out[, k] <- v
    stopped[k] <- !is.numeric(v)
    if (given_up(sum(stopped), task$sims[k])) {
      if (first && !is.null(task$mark)) file.create(task$mark)
      break
    }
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
run_tasks <- function(tasks, fun, how, ..., skip = NULL) {
  run_jobs(tasks, batch_of(fun, list(...)), how, unit = "task", skip = skip)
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
  monotone <- isTRUE(model$monotone)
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
  # `stages` (one per row, in order) records the points as evaluating
  # them stage by stage would, while all run together: one batch keeps
  # the workers busy where a batch per stage would leave them waiting
  # at each stage's end for its slowest point. In a monotone model a
  # point at least as large in every parameter as one given up in an
  # earlier stage is taken as infeasible without being run, as
  # harder_skipped() takes it; its runs wait until those points that
  # could rule it out have run.
  evaluate <- function(thetas, keep_sims = FALSE, stages = NULL) {
    thetas <- matrix(thetas, ncol = length(model$par))
    dominating <- monotone && !is.null(stages)
    if (is.null(stages)) stages <- rep(1L, nrow(thetas))
    keys <- apply(thetas, 1, point_key)
    known <- match(keys, rownames(seen$points))
    todo <- which(is.na(known) & !duplicated(keys))
    if (keep_sims) todo <- seq_len(nrow(thetas))[!duplicated(keys)]
    ok <- vapply(todo, function(k) {
      isTRUE(allowed(stats::setNames(thetas[k, ], model$par)))
    }, logical(1))
    ruled_out <- todo[!ok]
    todo <- todo[ok]
    res <- NULL
    if (length(todo)) {
      tasks <- point_tasks(thetas[todo, , drop = FALSE], todo, model$par, nsim, how)
      if (length(tasks) > length(todo)) {
        marks <- tempfile("rovimal-given-up-")
        dir.create(marks)
        on.exit(unlink(marks, recursive = TRUE), add = TRUE)
        for (j in seq_along(tasks)) tasks[[j]]$mark <- file.path(marks, tasks[[j]]$point)
      }
      settle <- settled_tasks(tasks, nsim)
      if (dominating) settle <- unless_dominated(settle, tasks, thetas, stages, nsim, given_up_points())
      res <- run_tasks(tasks, run_task, how, model = model, spec = spec,
                       streams = streams, skip = settle)
      owner <- vapply(tasks, `[[`, numeric(1), "point")
    }
    sims_kept <- NULL
    for (st in unique(stages)) {
      rows <- which(stages == st)
      if (dominating) {
        beyond <- rows[dominated_by(thetas[rows, , drop = FALSE], given_up_points())]
        skip(thetas[beyond, , drop = FALSE])
        rows <- setdiff(rows, beyond)
      }
      for (k in intersect(ruled_out, rows)) {
        if (!is.na(match(keys[k], rownames(seen$points)))) next
        seen$refused[[keys[k]]] <- list(theta = thetas[k, ], message = paste(
          "outside the model's bounds, or a hard distance above the data's smallest"))
        record(thetas[k, ], keys[k], Inf, FALSE)
      }
      for (k in intersect(todo, rows)) {
        out <- point_outcome(res[owner == k], tasks[owner == k], nsim, contrast_of)
        if (!is.null(out$failed)) {
          seen$refused[[keys[k]]] <- list(theta = thetas[k, ], message = out$failed)
        }
        seen$runs <- seen$runs + out$runs
        if (keep_sims && is.finite(out$contrast)) sims_kept <- out$sims
        if (!is.na(match(keys[k], rownames(seen$points)))) next
        # A refused point says nothing of the points beyond it.
        record(thetas[k, ], keys[k], out$contrast, is.null(out$failed),
               if (is.finite(out$contrast)) rowMeans(out$sims))
      }
    }
    if (length(todo)) progress(nrow(seen$points))
    out <- seen$contrast[match(keys, rownames(seen$points))]
    if (keep_sims) attr(out, "sims") <- sims_kept
    out
  }
  # The points seen whose runs gave them up (or that were taken as
  # infeasible from such points): refused points say nothing of others.
  given_up_points <- function() {
    seen$points[!is.finite(seen$contrast) & seen$by_runs, , drop = FALSE]
  }
  # Points taken as infeasible without running them.
  skip <- function(thetas) {
    for (k in seq_len(nrow(thetas))) {
      key <- point_key(thetas[k, ])
      if (is.na(match(key, rownames(seen$points)))) record(thetas[k, ], key, Inf, TRUE)
    }
  }
  list(evaluate = evaluate, skip = skip, seen = seen, weight = weight,
       monotone = monotone)
}

# The tasks that run the points `thetas` (rows; `rows` their rows in the
# evaluator's call), the first pieces of every point before the second
# pieces of any. On a fit's pool of several workers, which deals them as
# its workers answer and does not send the pieces past a point's end,
# each point's simulations are in pieces of at most five, so that the
# workers share a point whose runs stop at the reject cap (each such run
# takes a hundred finished ones). Elsewhere (one worker, a cluster, a
# future plan), where every piece runs, a point is one task, split only
# where there are fewer points than workers.
point_tasks <- function(thetas, rows, par, nsim, how) {
  chunks <- if (how$workers > 1L && !is.null(how$pool)) {
    ceiling(nsim / max(1L, min(5L, (nsim * length(rows)) %/% how$workers)))
  } else if (how$workers > length(rows)) {
    min(nsim, ceiling(how$workers / length(rows)))
  } else 1L
  parts <- split(seq_len(nsim), ceiling(seq_len(nsim) * chunks / nsim))
  unlist(lapply(parts, function(s) lapply(seq_along(rows), function(i) {
    list(theta = stats::setNames(thetas[i, ], par), sims = s, point = rows[i])
  })), recursive = FALSE)
}

# The tasks' runs, read as one run after another of their point: each
# simulation's stop (NA where it was not run), the message of a run that
# failed, at its place, and the summaries of the runs that finished.
point_runs <- function(got, tasks, nsim) {
  stopped <- rep(NA, nsim)
  failed <- rep(NA_character_, nsim)
  values <- NULL
  for (j in seq_along(got)) {
    ran <- attr(got[[j]], "stopped")
    s <- tasks[[j]]$sims[seq_along(ran)]
    stopped[s] <- ran
    if (is.character(got[[j]])) {
      failed[tasks[[j]]$sims[length(ran) + 1L]] <- as.vector(got[[j]])
    } else if (nrow(got[[j]])) {
      if (is.null(values)) values <- matrix(NA_real_, nrow(got[[j]]), nsim)
      values[, s] <- got[[j]]
    }
  }
  list(stopped = stopped, failed = failed, values = values)
}

# Where a point's runs end, as a serial run of its simulations one after
# another ends: at the first run that failed (`why` "failed"), at the
# run that gives the point up ("given up"), or before the first run not
# made ("made"). A piece that ran past that end, in parallel, is not
# counted.
runs_end <- function(runs) {
  stops <- 0L
  for (k in seq_along(runs$stopped)) {
    if (!is.na(runs$failed[k])) return(list(at = k, why = "failed"))
    if (is.na(runs$stopped[k])) return(list(at = k - 1L, why = "made"))
    stops <- stops + runs$stopped[k]
    if (given_up(stops, k)) return(list(at = k, why = "given up"))
  }
  list(at = length(runs$stopped), why = "made")
}

# The outcome of one point from its tasks' results: the runs up to
# runs_end(), the summaries of those that finished, the point's contrast
# (Inf when given up or failed) and the message of a run that failed.
point_outcome <- function(got, tasks, nsim, contrast_of) {
  runs <- point_runs(got, tasks, nsim)
  end <- runs_end(runs)
  if (end$why == "failed") {
    return(list(runs = 1L, sims = NULL, contrast = Inf, failed = runs$failed[end$at]))
  }
  finished <- which(!runs$stopped[seq_len(end$at)])
  sims <- if (is.null(runs$values)) matrix(numeric(0), 0L, 0L) else
    runs$values[, finished, drop = FALSE]
  list(runs = end$at, sims = sims,
       contrast = if (end$why == "given up") Inf else contrast_of(sims, end$at))
}

# The skip of run_jobs() for the tasks of points: a task whose point the
# results so far already end (given up or failed) before its first
# simulation is settled as a task that ran nothing.
settled_tasks <- function(tasks, nsim) {
  owner <- vapply(tasks, `[[`, numeric(1), "point")
  from <- vapply(tasks, function(t) t$sims[1], numeric(1))
  nothing <- structure(matrix(NA_real_, 0L, 0L), stopped = logical(0))
  function(k, out, answered) {
    if (from[k] == 1) return(NULL)
    before <- which(owner == owner[k] & answered & from < from[k])
    if (!length(before)) return(NULL)
    end <- runs_end(point_runs(out[before], tasks[before], from[k] - 1L))
    if (end$why != "made") nothing
  }
}

# Which of the points `pts` (rows) are at least as large in every
# parameter as one of the points `bad` (rows).
dominated_by <- function(pts, bad) {
  vapply(seq_len(nrow(pts)), function(k) any(colSums(t(bad) <= pts[k, ]) == ncol(pts)),
         logical(1))
}

# The skip of run_jobs() for the stages of a monotone model, before
# `settle`: a task of a point that a point given up dominates (one seen
# before, `bad`, or one run in an earlier stage) is settled as a task
# that ran nothing; one of a point that a point of an earlier stage not
# yet run to its end may still dominate waits (NA).
unless_dominated <- function(settle, tasks, thetas, stages, nsim, bad) {
  force(settle)
  owner <- vapply(tasks, `[[`, numeric(1), "point")
  points <- unique(owner)
  below <- lapply(points, function(p) {
    points[stages[points] < stages[p] &
             colSums(t(thetas[points, , drop = FALSE]) <= thetas[p, ]) == ncol(thetas)]
  })
  names(below) <- points
  ruled <- stats::setNames(dominated_by(thetas[points, , drop = FALSE], bad), points)
  nothing <- structure(matrix(NA_real_, 0L, 0L), stopped = logical(0))
  # TRUE where a point was given up, FALSE where it ran to its end otherwise
  state <- rep(NA, nrow(thetas))
  # the points found waiting since the last answer, which are asked about
  # again at every deal
  answers <- -1L
  waiting <- character(0)
  function(k, out, answered) {
    p <- as.character(owner[k])
    if (ruled[[p]]) return(nothing)
    if (sum(answered) != answers) {
      answers <<- sum(answered)
      waiting <<- character(0)
    } else if (p %in% waiting) {
      return(NA)
    }
    for (b in below[[p]]) {
      if (is.na(state[b])) {
        mine <- which(owner == b)
        end <- runs_end(point_runs(out[mine[answered[mine]]], tasks[mine[answered[mine]]], nsim))
        state[b] <<- if (end$why == "given up") TRUE else if (all(answered[mine])) FALSE else NA
      }
      if (isTRUE(state[b])) return(nothing)
    }
    if (anyNA(state[below[[p]]])) {
      waiting <<- c(waiting, p)
      return(NA)
    }
    settle(k, out, answered)
  }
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
