# Many simulations of one model: the `nsim`, `cores` and `cluster`
# arguments every simulator shares. A simulator validates its arguments,
# then hands `simulations()` a function of no arguments that makes one
# pattern from R's current generator; `simulations()` runs it once in the
# caller's generator, or `nsim` times, each run in a stream of its own.

#' Many simulations, in parallel or not
#'
#' Every simulator takes `nsim`, `cores` and `cluster`. With `nsim = 1`
#' (the default) it makes one pattern from R's current generator, exactly
#' as a single call of the native routine does, and `cores` and `cluster`
#' are ignored. With `nsim > 1` it returns a list of `nsim` patterns, of
#' class `"rovimal_patterns"`, which is the same from the same
#' [set.seed()] whether it ran serially, on forked cores or on a cluster.
#'
#' @section How each simulation's stream is derived:
#' The arguments are checked once, before anything is drawn. Then exactly
#' one uniform `u` is drawn from the caller's generator (as `runif(1)`
#' draws it), so two calls in a row give different lists, and
#' `seed = floor(u * 2147483647)`. Simulation 1 draws from the stream
#' that `set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
#' sample.kind = "Rejection")` starts, and simulation `i + 1` from
#' `parallel::nextRNGStream()` of the stream of simulation `i`. Each
#' simulation starts afresh at the beginning of its stream, wherever it
#' runs. Afterwards the caller's generator is left as it was after the
#' draw of `u`: its kinds are the caller's own and its state has advanced
#' by that one uniform. [simulation_streams()] makes the same draw and
#' returns the streams.
#'
#' @section Workers:
#' `cores > 1` runs the simulations on forked copies of the R session
#' ([parallel::mclapply()]), on platforms that fork (not Windows).
#' `cluster` takes a cluster made by [parallel::makeCluster()], whose
#' nodes may lie on several machines: each node loads rovimal, which must
#' be installed where the node's library path (`R_LIBS`, [.libPaths()])
#' finds it (else the library the caller loaded rovimal from, when the
#' node sees that directory), and runs its share with
#' [parallel::parLapply()]. Give one of
#' the two, not both. Lines the library prints go to the worker's console.
#'
#' A run that stops early (a reject cap or a retry limit) is kept in the
#' list with `success = FALSE`; one warning names all such runs.
#'
#' @param nsim number of simulations: with `nsim > 1` the simulator returns
#'   a [`rovimal_patterns`][rovimal_patterns] list of `nsim` patterns.
#' @param cores number of forked workers.
#' @param cluster a cluster from [parallel::makeCluster()], or `NULL`.
#' @seealso [rovimal_patterns] for the list of patterns.
#' @name simulations
#' @examples
#' set.seed(1)
#' sims <- dminlul(60, mean = 0.08, sd = 0.01, lower = 0.05, quiet = TRUE,
#'                 nsim = 4)
#' sims
#' set.seed(1)
#' again <- dminlul(60, mean = 0.08, sd = 0.01, lower = 0.05, quiet = TRUE,
#'                  nsim = 4, cores = 2)
#' identical(sims, again)
#'
#' # The third simulation, by hand, from its stream:
#' set.seed(1)
#' streams <- simulation_streams(4)
#' .Random.seed <- streams[[3]]
#' identical(dminlul(60, mean = 0.08, sd = 0.01, lower = 0.05, quiet = TRUE),
#'           sims[[3]])
NULL

#' The streams of many simulations
#'
#' Draws one uniform from the caller's generator and derives from it the
#' streams that `nsim` simulations draw from, as described in
#' [simulations]; a simulator called with the same `nsim` right after the
#' same [set.seed()] runs simulation `i` from stream `i`. The caller's
#' generator is left as after that one draw.
#'
#' @param nsim number of streams.
#' @return A list of `nsim` values of `.Random.seed`, each of kind
#'   "L'Ecuyer-CMRG".
#' @export
#' @examples
#' set.seed(1)
#' s <- simulation_streams(3)
#' identical(s[[2]], parallel::nextRNGStream(s[[1]]))
simulation_streams <- function(nsim) {
  nsim <- check_count(nsim, "nsim", min = 1L)
  u <- stats::runif(1)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  set.seed(floor(u * 2147483647), kind = "L'Ecuyer-CMRG",
           normal.kind = "Inversion", sample.kind = "Rejection")
  streams <- vector("list", nsim)
  streams[[1]] <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(nsim - 1L)) {
    streams[[i + 1L]] <- parallel::nextRNGStream(streams[[i]])
  }
  streams
}

# Checks nsim, cores and cluster together; returns them converted.
check_simulations <- function(nsim, cores, cluster) {
  nsim <- check_count(nsim, "nsim", min = 1L)
  cores <- check_count(cores, "cores", min = 1L)
  if (!is.null(cluster) && !inherits(cluster, "cluster")) {
    arg_error("cluster", "NULL or a cluster made by parallel::makeCluster()")
  }
  if (!is.null(cluster) && cores > 1L) {
    stop("Give `cores` or `cluster`, not both.", call. = FALSE)
  }
  if (cores > 1L && .Platform$OS.type == "windows") {
    arg_error("cores", "1 on Windows, which cannot fork workers: use `cluster`")
  }
  list(nsim = nsim, cores = cores, cluster = cluster)
}

# Runs `run` once in the caller's generator (nsim = 1) or `nsim` times,
# each time from its own stream, serially, on forked cores or on a
# cluster. Call it after every argument of the simulator is checked.
simulations <- function(run, nsim, cores, cluster) {
  how <- check_simulations(nsim, cores, cluster)
  if (how$nsim == 1L) return(run())
  streams <- simulation_streams(how$nsim)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  sims <- if (!is.null(how$cluster)) {
    on_cluster(how$cluster, streams, run)
  } else if (how$cores > 1L) {
    on_cores(how$cores, streams, run)
  } else {
    lapply(streams, simulate_one, run = run)
  }
  new_patterns(sims)
}

# One simulation, from the start of its stream. The warning of a run that
# stopped early is left to the list, which gives one for all its runs.
simulate_one <- function(stream, run) {
  assign(".Random.seed", stream, envir = globalenv())
  withCallingHandlers(run(), rovimal_stopped_early = function(w) {
    invokeRestart("muffleWarning")
  })
}

on_cores <- function(cores, streams, run) {
  sims <- parallel::mclapply(streams, simulate_one, run = run,
                             mc.cores = cores, mc.set.seed = FALSE)
  failed <- vapply(sims, inherits, logical(1), "try-error")
  if (any(failed)) {
    stop(sprintf("simulation %d failed on its worker: %s", which(failed)[1],
                 conditionMessage(attr(sims[[which(failed)[1]]], "condition"))),
         call. = FALSE)
  }
  sims
}

# Loads rovimal on a node, from the node's library path or else from the
# library the caller loaded it from, when the node sees that directory
# (its own machine, or a shared file system). Defined in the global
# environment, so that sending it does not need rovimal on the node.
load_on_node <- function(lib) {
  if (requireNamespace("rovimal", quietly = TRUE)) return(TRUE)
  if (!dir.exists(lib)) return(FALSE)
  .libPaths(c(lib, .libPaths()))
  requireNamespace("rovimal", quietly = TRUE)
}

on_cluster <- function(cluster, streams, run) {
  environment(load_on_node) <- globalenv()
  loaded <- unlist(parallel::clusterCall(cluster, load_on_node,
                                          dirname(system.file(package = "rovimal"))))
  if (!all(loaded)) {
    stop(sprintf(paste("`cluster`: rovimal could not be loaded on node%s %s;",
                       "install it where the nodes' .libPaths() find it"),
                 if (sum(!loaded) > 1) "s" else "",
                 paste(which(!loaded), collapse = ", ")), call. = FALSE)
  }
  # `run` travels to the nodes with the simulator's checked arguments.
  parallel::parLapply(cluster, streams, simulate_one, run = run)
}

#' Lists of simulated patterns
#'
#' A simulator called with `nsim > 1` returns an object of class
#' `"rovimal_patterns"`: a list of [`rovimal_pattern`][rovimal_pattern]
#' objects of one model. Indexing with `[` keeps the class.
#' [as_solist()] turns it into a list of spatstat patterns, for example for
#' the `simulate` argument of `spatstat.explore::envelope()`.
#'
#' @param x,object a `"rovimal_patterns"` list.
#' @param n number of patterns to plot, the first ones, in a grid.
#' @param i indices.
#' @param ... passed on to the plot method of each pattern by `plot()`;
#'   ignored by the others.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` an
#'   object of class `"summary.rovimal_patterns"` whose `table` has one row
#'   per simulation: its number of points, intensity, mean
#'   nearest-neighbour distance (2-D patterns) and success.
#' @name rovimal_patterns
#' @examples
#' set.seed(4)
#' sims <- dminsd(40, mean = 0.1, nsim = 6)
#' sims
#' summary(sims)
#' plot(sims, n = 4)
#' sims[2:3]
NULL

new_patterns <- function(sims) {
  sims <- structure(sims, class = "rovimal_patterns")
  failed <- which(!vapply(sims, function(p) isTRUE(p$success), logical(1)))
  if (length(failed) > 0) {
    shown <- utils::head(failed, 10)
    warning(sprintf(
      "%s: %d of %d simulations stopped early (number%s %s%s); see their `message`",
      sims[[1]]$model, length(failed), length(sims),
      if (length(failed) > 1) "s" else "", paste(shown, collapse = ", "),
      if (length(failed) > length(shown)) ", ..." else ""), call. = FALSE)
  }
  sims
}

#' @rdname rovimal_patterns
#' @export
`[.rovimal_patterns` <- function(x, i) {
  structure(unclass(x)[i], class = "rovimal_patterns")
}

#' @rdname rovimal_patterns
#' @export
print.rovimal_patterns <- function(x, ...) {
  n <- vapply(x, npoints_of, integer(1))
  cat(sprintf("%d rovimal patterns from %s in %s\n", length(x),
              if (length(x) > 0) x[[1]]$model else "no model",
              if (length(x) > 0) format_window(x[[1]]$window) else "no window"))
  if (length(x) > 0) {
    cat(sprintf("  points per pattern: %s\n",
                if (min(n) == max(n)) format(n[1])
                else sprintf("%d to %d, mean %s", min(n), max(n),
                             format(signif(mean(n), 4)))))
  }
  failed <- sum(!vapply(x, function(p) isTRUE(p$success), logical(1)))
  if (failed > 0) cat(sprintf("  %d stopped early\n", failed))
  invisible(x)
}

#' @rdname rovimal_patterns
#' @export
summary.rovimal_patterns <- function(object, ...) {
  rows <- lapply(object, function(p) {
    s <- summary(p)
    data.frame(n = s$n, intensity = s$intensity,
               mean_nnd = if (is.null(s$nearest)) NA_real_ else s$nearest[["Mean"]],
               success = s$success)
  })
  structure(list(model = if (length(object) > 0) object[[1]]$model,
                 table = do.call(rbind, rows)),
            class = "summary.rovimal_patterns")
}

#' @export
print.summary.rovimal_patterns <- function(x, ...) {
  cat(sprintf("%d simulations of %s\n", NROW(x$table), x$model))
  if (NROW(x$table) > 0) {
    cat("  points:\n")
    print(summary(x$table$n))
    if (any(!is.na(x$table$mean_nnd))) {
      cat("  mean nearest-neighbour distance:\n")
      print(summary(x$table$mean_nnd))
    }
    cat(sprintf("  %d completed, %d stopped early\n", sum(x$table$success),
                sum(!x$table$success)))
  }
  invisible(x)
}

#' @rdname rovimal_patterns
#' @export
plot.rovimal_patterns <- function(x, n = 4, ...) {
  n <- min(check_count(n, "n", min = 1L), length(x))
  if (n == 0) return(invisible(x))
  cols <- ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / cols), cols),
                       mar = c(2.5, 2.5, 2, 0.5), mgp = c(1.5, 0.5, 0))
  on.exit(graphics::par(old))
  for (k in seq_len(n)) {
    plot(x[[k]], main = sprintf("%s #%d, %d points", x[[k]]$model, k,
                                npoints_of(x[[k]])), ...)
  }
  invisible(x)
}
