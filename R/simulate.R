# Many simulations of one model: the `nsim`, `cores` and `cluster`
# arguments every simulator shares. A simulator validates its arguments,
# then hands `simulations()` a function of no arguments that runs the
# library once from R's current generator, and one that builds the
# pattern from what that run returned; `simulations()` runs it once in
# the caller's generator, or `nsim` times, each run in a stream of its
# own.

#' Many simulations, in parallel or not
#'
#' Every simulator takes `nsim`, `cores` and `cluster`. With `nsim = 1`
#' (the default) it makes one pattern from R's current generator, exactly
#' as a single call of the native routine does, and `cores` and `cluster`
#' are ignored. With `nsim > 1` it returns a list of `nsim` patterns, of
#' class `"rovimal_patterns"`, which is the same from the same
#' [set.seed()] whether it ran serially, on forked cores, on a cluster or
#' on a future plan.
#'
#' @section How each simulation's stream is derived:
#' The arguments are checked once, before anything is drawn; so are the
#' room for `nsim` streams and, with `cluster`, that every node answers
#' and has rovimal loaded. A call refused for any of these reasons draws
#' nothing. Then exactly one uniform `u` is drawn from the caller's
#' generator (as `runif(1)` draws it), so two calls in a row give
#' different lists, and `seed = floor(u * 2147483647)`. Simulation 1
#' draws from the stream that `set.seed(seed, kind = "L'Ecuyer-CMRG",
#' normal.kind = "Inversion", sample.kind = "Rejection")` starts (its
#' `.Random.seed` is computed in R from R's scrambling of the seed,
#' without calling [set.seed()]), and simulation `i + 1` from
#' `parallel::nextRNGStream()` of the stream of simulation `i`. Each
#' simulation starts afresh at the beginning of its stream, wherever it
#' runs. Afterwards the caller's generator is exactly as after the draw
#' of `u`: its kinds are the caller's own, its state has advanced by
#' that one uniform, and a normal that "Box-Muller" holds for its next
#' draw is still there. [simulation_streams()] makes the same draw and
#' returns the streams.
#'
#' @section Workers:
#' `cores > 1` runs the simulations on forked copies of the R session
#' ([parallel::mcparallel()]), on platforms that fork (not Windows), each
#' worker a share of them; `cores` is capped at the cores the machine has
#' ([parallel::detectCores()]), as more workers would only wait for each
#' other. The same rule holds for the fits, their bootstrap,
#' `simulate()` of a fit and [dmin_test()], which run their simulations
#' through the same engine.
#' `cluster` takes a cluster made by [parallel::makeCluster()], whose
#' nodes may lie on several machines: each node loads rovimal, which must
#' be installed where the node's library path (`R_LIBS`, [.libPaths()])
#' finds it (else the library the caller loaded rovimal from, when the
#' node sees that directory), and runs an equal share of the
#' simulations. Give one of the two, not both. The lines each run writes
#' on the console are kept in its pattern and, with `verbose = TRUE`,
#' printed by the caller in the order of the runs.
#'
#' @section Future plans:
#' With neither `cores > 1` nor `cluster`, the simulations run where a
#' [future::plan()] set by the user sends them, when it is not
#' `sequential`: `multicore`, `multisession`, `cluster`, or a scheduler's
#' through `future.batchtools`. `cores > 1` or a `cluster` given in the
#' call win over the plan. The plan gets as many futures as it has
#' workers ([future::nbrOfWorkers()]), each a contiguous share of the
#' simulations, so `plan(multisession, workers = 4)` makes 4 futures of a
#' call, whatever its `nsim`; each simulation still runs from its own
#' stream, so the list is the same as a serial one, bit for bit, on every
#' plan. The same holds for the fits, their bootstrap, `simulate()` of a
#' fit and [dmin_test()]. A worker loads rovimal from its library path,
#' else from the library the caller loaded it from when the worker sees
#' that directory; where it cannot, or a worker dies, the call stops with
#' an error of class `"rovimal_cluster_error"`, as it does for a cluster
#' (an error of the simulations themselves is raised as it would be
#' serially). A future costs about 2 ms on `multisession` workers made
#' after `options(socketOptions = "no-delay")`, and 45 ms without it,
#' which a fit, sending its workers a call per step of its search, feels
#' (a `dminsd` fit of 200 points took 2.9 s on 2 such workers, 4.6 s
#' without no-delay, 2.7 s on 2 cores and 4.5 s serially); a
#' `batchtools_local` future, a fresh R session, costs most of a second. The library's lines on standard output of fits and tests (see
#' Standard output) go to `/dev/null` on the plan's workers too.
#'
#' @section Progress:
#' Long work tells its progress through the `progressr` package, when it
#' is installed: a simulator's `nsim` runs, a fit (its share of the
#' parameter points that its search is expected to run), a fit's
#' bootstrap refits, `simulate()` of a fit and [dmin_test()] (its
#' simulations and refits). Nothing is shown unless the user asks for it,
#' with `progressr::with_progress(...)` around the call or
#' `progressr::handlers(global = TRUE)` once, and `progressr::handlers()`
#' chooses how it is shown; the results do not depend on it. The steps
#' are counted as the work is done, here, on forked workers (read by the
#' caller about once a second), as a cluster's nodes answer and from a
#' future plan's workers (which relay them as their plan allows:
#' `multisession` as they come, `multicore` and `batchtools` at the end
#' of each future). Work started inside other work (the fits of a
#' bootstrap or of [dmin_test()]) counts as its part, with no progress of
#' its own.
#'
#' A run that stops early (a reject cap or a retry limit) is kept in the
#' list with `success = FALSE`; one warning names all such runs.
#'
#' @section Lost workers:
#' A forked worker that dies (killed, or out of memory), or gives no
#' answer within the node timeout (below), takes its simulations with it:
#' it is killed, and they are run again in the calling session, each from
#' its own stream, so the list is still the serial one, and a warning of
#' class `"rovimal_worker_lost"` names them and the worker. Forked
#' workers still running when a call ends (an interrupt, an error) are
#' killed with it.
#'
#' A cluster that cannot be used is refused before the draw with an
#' error of class `"rovimal_cluster_error"`: a stopped cluster, a node
#' that does not answer, nodes that cannot load rovimal, or a cluster out
#' of step, whose nodes still hold the answers of an earlier call that
#' was interrupted (stop it with [parallel::stopCluster()] and make a new
#' one). A node lost during the run stops the call with an error of the
#' same class, naming the simulations each node held: a cluster returns
#' all its answers or none. So does a node that gives no answer within
#' the node timeout (stopped, or stuck): `options(rovimal.node_timeout =
#' seconds)`, by default 86400 (a day), long enough for any honest share
#' of work; set it lower to learn sooner of a node that stopped. A fit
#' sends its nodes many small calls: a cluster made after
#' `options(socketOptions = "no-delay")` answers each without the 40 ms
#' or so that its sockets otherwise wait (here 7 ms a call instead of 47).
#'
#' @section Standard output:
#' The d_min simulators write the line of their reject cap on the
#' process's standard output, where [sink()] and [capture.output()] do
#' not reach it. A simulator called by the user keeps that behaviour. The
#' fits ([fit_dmin()], [fit_simulated()]), their bootstrap, `simulate()`
#' of a fit and [dmin_test()] write nothing there, with any `cores`: they
#' run their simulations in forked workers whose standard output is
#' `/dev/null`, serially too (a fit keeps its workers from its first
#' simulations to its end; it costs some milliseconds per worker), and a
#' cluster's nodes send theirs to `/dev/null` for these calls. A run that
#' stops early is reported as the fit documents. Only the runs of a lost
#' worker, run again in the calling session, and calls on Windows, which
#' cannot fork, write there still.
#'
#' @param ... not used: the arguments after it (`verbose`, `nsim`, `cores`,
#'   `cluster`) are given by their full names, and anything else is
#'   refused.
#' @param verbose `TRUE` to print the lines the run writes on the console
#'   (after the run; they are kept in the result's `console` either way).
#' @param nsim number of simulations: with `nsim > 1` the simulator returns
#'   a [`rovimal_patterns`][rovimal_patterns] list of `nsim` patterns.
#' @param cores number of forked workers; with 1 (the default) and no
#'   `cluster`, a [future::plan()] set by the user is used (see Future
#'   plans).
#' @param cluster a cluster from [parallel::makeCluster()], or `NULL`.
#' @seealso [rovimal_patterns] for the list of patterns.
#' @name simulations
#' @examples
#' set.seed(1)
#' sims <- dminlul(60, mean = 0.08, sd = 0.01, lower = 0.05, nsim = 4)
#' sims
#' set.seed(1)
#' again <- dminlul(60, mean = 0.08, sd = 0.01, lower = 0.05, nsim = 4,
#'                  cores = 2)
#' identical(sims, again)
#'
#' # The third simulation, by hand, from its stream:
#' set.seed(1)
#' streams <- simulation_streams(4)
#' .Random.seed <- streams[[3]]
#' identical(dminlul(60, mean = 0.08, sd = 0.01, lower = 0.05), sims[[3]])
NULL

#' The streams of many simulations
#'
#' Draws one uniform from the caller's generator and derives from it the
#' streams that `nsim` simulations draw from, as described in
#' [simulations]; a simulator called with the same `nsim` right after the
#' same [set.seed()] runs simulation `i` from stream `i`. The caller's
#' generator is left exactly as after that one draw (a pending
#' Box-Muller normal included). An `nsim` whose streams do not fit in
#' memory is refused before the draw.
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
  slots <- stream_slots(check_count(nsim, "nsim", min = 1L))
  draw_streams(slots)
}

# Room for the streams of `nsim` simulations, taken before the one draw so
# that an `nsim` too large to hold is refused with nothing drawn: the list
# of streams, and as much again as the streams themselves (seven integers
# each) take, with room to spare.
stream_slots <- function(nsim) {
  tryCatch({
    invisible(integer(16 * as.double(nsim)))
    vector("list", nsim)
  }, error = function(e) {
    arg_error("nsim", sprintf(
      "a number of simulations whose streams fit in memory (%s do not: %s)",
      format(nsim), conditionMessage(e)))
  })
}

# Draws the one uniform and fills `slots` with the streams. The first
# stream is computed rather than made by set.seed(), which would also
# throw away the normal that Box-Muller keeps for its next draw.
draw_streams <- function(slots) {
  u <- stats::runif(1)
  next_stream <- parallel::nextRNGStream
  slots[[1]] <- lecuyer_seed(floor(u * 2147483647))
  for (i in seq_len(length(slots) - 1L)) {
    slots[[i + 1L]] <- next_stream(slots[[i]])
  }
  slots
}

# .Random.seed as set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind =
# "Inversion", sample.kind = "Rejection") leaves it, for a whole `seed`
# in [0, 2^31). R scrambles the seed by 50 steps of s -> 69069 s + 1
# (mod 2^32) and takes the six seeds from the steps after, stepping again
# while a value is not below the second modulus, 4294944443. In doubles
# the steps are exact: 69069 * 2^32 < 2^53.
lecuyer_seed <- function(seed) {
  step <- function(s) (69069 * s + 1) %% 4294967296
  s <- seed
  for (j in 1:50) s <- step(s)
  seeds <- numeric(6)
  for (j in 1:6) {
    s <- step(s)
    while (s >= 4294944443) s <- step(s)
    seeds[j] <- s
  }
  # kind code: L'Ecuyer-CMRG 7, Inversion 4 (x 100), Rejection 1 (x 10000)
  c(10407L, as.integer(ifelse(seeds >= 2^31, seeds - 2^32, seeds)))
}

# Whether the calls that give neither `cores` nor `cluster` run on a
# future plan: one the user set, other than sequential. future is read
# only when loaded, as it must be for a plan to be set, so a session that
# never loads it pays nothing here. The engine's own workers run their
# jobs where they are.
plan_in_use <- function(cores, cluster) {
  cores == 1L && is.null(cluster) && !in_job() && isNamespaceLoaded("future") &&
    !inherits(future::plan("next"), "sequential")
}

# The number of workers the runs of `how` share: the cluster's nodes, the
# plan's workers or the cores.
worker_count <- function(how) {
  if (!is.null(how$cluster)) return(length(how$cluster))
  if (isTRUE(how$plan)) return(plan_workers())
  how$cores
}

# The plan's workers, as a whole number: a scheduler's may be unbounded,
# and a share per job is then as far as sharing goes.
plan_workers <- function() {
  w <- future::nbrOfWorkers()
  if (is.finite(w)) max(1L, as.integer(w)) else .Machine$integer.max
}

can_fork <- function() .Platform$OS.type != "windows"

# The machine's cores, 1 when R cannot tell.
available_cores <- function() {
  max(1L, parallel::detectCores(), na.rm = TRUE)
}

# Runs `draw` once in the caller's generator (nsim = 1) or `nsim` times,
# each time from its own stream, serially, on forked cores or on a
# cluster, and makes each run's pattern with `build(out, console)` from
# what `draw()` returned and the run's console lines (by default `draw`
# returns the pattern itself, which gets the lines). Call it after every
# argument of the simulator is checked: what can still be refused here
# (an nsim too large, a cluster that cannot run the simulations) is
# refused before the draw. With `verbose`, the console lines each run
# kept are printed here, in the order of the runs, wherever they ran.
simulations <- function(draw, nsim, cores, cluster, verbose = FALSE,
                        build = with_console) {
  how <- check_simulations(verbose, nsim, cores, cluster)
  if (how$nsim == 1L) {
    p <- run_once(draw, build)
    if (how$verbose) show_console(p)
    return(p)
  }
  slots <- stream_slots(how$nsim)
  if (!is.null(how$cluster)) ready_cluster(how$cluster, how$timeout)
  streams <- draw_streams(slots)
  caller <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", caller, envir = globalenv()))
  sims <- with_progress_of(how$nsim, "simulations", function(step) {
    run_jobs(streams, simulation_batch(draw, build), c(how, list(step = step)),
             is_answer = is_pattern)
  })
  if (how$verbose) for (p in sims) show_console(p)
  new_patterns(sims)
}

# The batch function of simulations: the patterns from some of the
# streams, one after another. Made here so that what travels to a node
# holds only `draw` and `build`.
simulation_batch <- function(draw, build) {
  force(draw)
  force(build)
  function(streams) serially(streams, draw, build)
}

# Runs `draw` from each of `streams` in turn (once in the caller's
# generator when `streams` is NULL); returns what each run returned and
# the lines each wrote on R's console. All runs write to one raw
# connection, and its position after each run notes where that run's
# output ends. (A text connection rebuilds its whole vector at each
# line, and a sink opened per run costs more than a small run; a raw
# connection grows by doubling.) Only the draws run while the console is
# captured: the patterns are built once the runs' lines are known. The
# sink is undone on every way out, an interrupt that lands just after it
# opens included, before the connection it writes to is closed.
draw_runs <- function(draw, streams = NULL) {
  runs <- if (is.null(streams)) 1L else length(streams)
  outs <- vector("list", runs)
  ends <- numeric(runs)
  genv <- globalenv()
  con <- rawConnection(raw(0), "w")
  sinks <- sink.number()
  on.exit({
    unsink(sinks)
    close(con)
  })
  sink(con)
  for (i in seq_len(runs)) {
    if (!is.null(streams)) genv$.Random.seed <- streams[[i]]
    outs[i] <- list(draw())
    # the method itself: seek() would dispatch on every run
    ends[i] <- seek.connection(con)
  }
  unsink(sinks)
  list(outs = outs, lines = split_console(rawConnectionValue(con), ends))
}

# Ends the sinks opened since there were `sinks`.
unsink <- function(sinks) {
  while (sink.number() > sinks) sink()
}

# The lines of each run from the bytes of all and the ends of each.
split_console <- function(bytes, ends) {
  if (length(bytes) == 0L) return(rep(list(character()), length(ends)))
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE)[[1]]
  line_ends <- c(which(bytes == as.raw(10L)), length(bytes))[seq_along(lines)]
  run <- findInterval(line_ends - 1, ends) + 1L
  # the runs as a factor, made directly: factor() would match them
  # against their levels
  run <- structure(run, levels = as.character(seq_along(ends)), class = "factor")
  unname(split(lines, run))
}

# The `build` of a `draw` that returns the pattern itself: the pattern
# with its run's console lines; a run that stopped early is explained
# once they are known. Anything else a run returned is left as it is,
# for the checks of the answers to report.
with_console <- function(p, lines) {
  if (!is_pattern(p)) return(p)
  p$console <- lines
  if (!p$success) p <- explain_stop(p)
  p
}

# One run in the caller's generator.
run_once <- function(draw, build) {
  got <- draw_runs(draw)
  build(got$outs[[1]], got$lines[[1]])
}

show_console <- function(p) {
  cat(paste0(p$console, "\n"), sep = "")
}

# The warning of a run that stopped early is left to the list, which
# gives one for all its runs.
quietly_stopped <- function(expr) {
  withCallingHandlers(expr, rovimal_stopped_early = function(w) {
    invokeRestart("muffleWarning")
  })
}

# The simulations one after another, their console output collected
# together.
serially <- function(streams, draw, build) {
  got <- draw_runs(draw, streams)
  sims <- got$outs
  lines <- got$lines
  quietly_stopped(for (i in seq_along(sims)) {
    sims[i] <- list(build(sims[[i]], lines[[i]]))
  })
  sims
}

is_pattern <- function(p) inherits(p, "rovimal_pattern")

plural <- function(v) if (length(v) > 1) "s" else ""

failure_rate <- function(failed, n) {
  sprintf("%d of %d stopped early (%.1f%%)", failed, n, 100 * failed / n)
}

# Up to ten numbers, then "...".
number_list <- function(v) {
  shown <- utils::head(v, 10)
  paste0(paste(shown, collapse = ", "), if (length(v) > length(shown)) ", ...")
}

# ---- The run engine ------------------------------------------------------
# Every simulation of the package runs here: a simulator's `nsim`, the
# tasks of a fit, its bootstrap refits and simulate() of a fit. `jobs` is
# a list (streams, or tasks that name their streams) and `run_batch`
# maps a list of jobs to one result per job, each drawn from its own
# streams alone: whichever worker runs a job, and however the jobs are
# shared out, the results are those of run_batch(jobs), in order.
#
# `how` holds `cores`, `cluster`, `plan` and `timeout` (from
# check_simulations()), may hold a fit's `pool` of workers, may ask for
# `silent` runs and may hold a `step`, a progressr progressor told of
# every job done. The library writes some lines (the d_min reject cap) on
# the process's standard output with printf, where no sink() reaches
# them, so silent batches run in forked processes whose standard output
# is /dev/null (serially too), one per worker and call or the pool's,
# never one per run. `is_answer` tells a result from what a worker that
# broke off left; `unit` names a job in messages. On a fit's pool,
# `skip(k, out, answered)` may settle job k from the results the pool
# has so far (`out`, `answered`): NULL runs it, NA asks again once
# another job is answered, anything else is taken as its result. The
# caller must read its results so that those it settled do not matter:
# elsewhere every job runs.
run_jobs <- function(jobs, run_batch, how, is_answer = function(r) TRUE,
                     unit = "simulation", skip = NULL) {
  if (length(jobs) == 0L) return(list())
  silent <- isTRUE(how$silent)
  timeout <- if (is.null(how$timeout)) node_timeout() else how$timeout
  if (isTRUE(how$plan) && !in_job()) {
    return(on_futures(jobs, run_batch, silent, how$step, is_answer, unit))
  }
  done <- job_counter(length(jobs), how$step)
  out <- if (!is.null(how$cluster)) {
    on_cluster(how$cluster, jobs, run_batch, silent, timeout, is_answer, unit, done)
  } else if (!is.null(how$pool)) {
    on_pool(how$pool, jobs, run_batch, timeout, is_answer, unit, skip)
  } else {
    forks <- if (how$cores > 1L) min(how$cores, length(jobs)) else
      if (silent && can_fork()) 1L else 0L
    if (forks == 0L) in_pieces(jobs, run_batch, done) else
      on_forks(jobs, run_batch, forks, silent, timeout, is_answer, unit, done)
  }
  tick(done, length(jobs))
  out
}

# ---- Jobs and their progress ---------------------------------------------
# A job run by the engine, wherever it runs (this session included), is
# part of a larger piece of work: the long work it starts itself (a
# bootstrap refit's fit, a test's refit) shows no progress of its own,
# and runs where its job runs rather than on the caller's plan.

job_state <- new.env(parent = emptyenv())

in_job <- function() isTRUE(job_state$on)

as_job <- function(expr) {
  was <- job_state$on
  job_state$on <- TRUE
  on.exit(job_state$on <- was)
  expr
}

# Runs `work(step)`, `step` a progressr progressor of `steps` steps, or
# NULL where progressr is not installed, inside a job or inside another
# piece of work that shows its progress (whose bar this one would break
# into). progressr shows the steps only where the user enabled a handler
# (progressr::with_progress(), progressr::handlers(global = TRUE)).
with_progress_of <- function(steps, message, work) {
  if (isTRUE(job_state$progress) || in_job() ||
      !requireNamespace("progressr", quietly = TRUE)) {
    return(work(NULL))
  }
  job_state$progress <- TRUE
  on.exit(job_state$progress <- FALSE)
  step <- progressr::progressor(steps = steps, message = message)
  work(step)
}

# A function to call with the number of jobs done so far (of `n`), which
# tells `step` of the new ones: at most ten times a second, and always
# when all are done (a count that falls back, as when lost jobs are run
# again, is not told twice). NULL without a step.
job_counter <- function(n, step) {
  if (is.null(step)) return(NULL)
  told <- 0
  last <- elapsed()
  function(done) {
    done <- min(done, n)
    if (done > told && (done == n || elapsed() - last >= 0.1)) {
      step(amount = done - told)
      told <<- done
      last <<- elapsed()
    }
  }
}

tick <- function(done, k) if (!is.null(done)) done(k)

# Runs the jobs here by `run_batch`. When progress is counted they run in
# pieces, which give the results of one batch since each job draws from
# its own streams alone: a piece grows while it takes less than a
# twentieth of a second and shrinks beyond a fifth, so that the count
# moves steadily without the pieces' cost weighing on small runs.
in_pieces <- function(jobs, run_batch, done) {
  if (is.null(done)) return(as_job(run_batch(jobs)))
  out <- vector("list", length(jobs))
  at <- 0L
  size <- 1L
  while (at < length(jobs)) {
    i <- seq.int(at + 1L, min(at + size, length(jobs)))
    began <- elapsed()
    out[i] <- as_job(run_batch(jobs[i]))
    took <- elapsed() - began
    at <- i[length(i)]
    done(at)
    size <- if (took < 0.05) 2L * size else if (took > 0.2) max(1L, size %/% 2L) else size
  }
  out
}

# ---- Futures -------------------------------------------------------------
# With a plan set, the jobs go to as many futures as the plan has
# workers, each a contiguous share. What a future evaluates travels as
# one serialized value, the worker's function included, so that the
# worker loads rovimal (from its library path, else from the library the
# caller loaded it from when the worker sees it) before anything that
# needs it is read, and the future's globals need no search. The shares
# tell their progress from the worker: progressr's conditions come back
# through the future, as the plan relays them.

on_futures <- function(jobs, run_batch, silent, step, is_answer, unit) {
  shares <- parallel::splitIndices(length(jobs), min(length(jobs), plan_workers()))
  lib <- dirname(system.file(package = "rovimal"))
  parent <- Sys.getpid()
  futures <- lapply(shares, function(i) {
    payload <- serialize(list(run = future_share, jobs = jobs[i], run_batch = run_batch,
                              silent = silent, step = step, parent = parent), NULL)
    # silent runs keep what they print from the caller, as forked
    # workers do: the future does not bring it back
    future::future(FUTURE_SHARE, substitute = FALSE, seed = NULL,
                   globals = list(payload = payload, lib = lib),
                   packages = character(0), stdout = if (silent) NA else TRUE,
                   label = "rovimal")
  })
  results <- tryCatch(future::value(futures), FutureError = function(e) {
    cluster_error(sprintf(paste(
      "the future plan broke off the run (%s): a worker may have died, and",
      "the call's results are lost (%s)"), conditionMessage(e),
      paste(vapply(seq_along(shares), function(k) {
        sprintf("future %d held %s", k, range_text(shares[[k]], unit))
      }, character(1)), collapse = "; ")))
  })
  for (k in seq_along(shares)) {
    r <- results[[k]]
    if (!is.list(r) || length(r) != length(shares[[k]]) ||
        !all(vapply(r, is_answer, logical(1)))) {
      cluster_error(sprintf("the future plan: future %d did not return %s as asked",
                            k, range_text(shares[[k]], unit)))
    }
  }
  do.call(c, results)
}

# What a future evaluates: rovimal loaded, then its share of the jobs.
FUTURE_SHARE <- quote({
  if (!requireNamespace("rovimal", quietly = TRUE) && dir.exists(lib)) {
    .libPaths(c(lib, .libPaths()))
  }
  if (!requireNamespace("rovimal", quietly = TRUE)) {
    stop(structure(class = c("rovimal_cluster_error", "error", "condition"), list(
      message = paste("the future plan: rovimal could not be loaded on a worker;",
                      "install it where the workers' .libPaths() find it"),
      call = NULL)))
  }
  share <- unserialize(payload)
  share$run(share$jobs, share$run_batch, share$silent, share$step, share$parent)
})

# A future's share of the jobs, on its worker. A worker in another
# process sends the library's printf to /dev/null for silent runs, as
# the engine's own workers do; one in the caller's process (a plan that
# falls back to it) must leave the caller's standard output alone.
future_share <- function(jobs, run_batch, silent, step, parent) {
  if (silent && can_fork() && Sys.getpid() != parent) silence_worker()
  in_pieces(jobs, run_batch, job_counter(length(jobs), step))
}

# A `run_batch` that calls `fun(job, ...)` on each job, `args` giving the
# `...`; made here so that what travels to a node holds only these, which
# it also carries as attributes, to be told from another batch cheaply.
batch_of <- function(fun, args) {
  force(fun)
  force(args)
  structure(function(jobs) do.call(lapply, c(list(jobs, fun), args)),
            fun = fun, args = args)
}

# Whether two batch functions do the same: the same `fun` on the same
# `args` (the same objects, which identical() sees at once).
same_batch <- function(a, b) {
  identical(attr(a, "fun"), attr(b, "fun")) && identical(attr(a, "args"), attr(b, "args"))
}

# The jobs on `forks` forked workers, worker k taking every forks-th job
# from the k-th. A worker that dies (killed, out of memory) or gives no
# answer within `timeout` seconds takes its jobs with it: they are run
# again here, each from its own streams, so the results are still the
# serial ones. An error on a worker is raised here as it was raised
# there.
on_forks <- function(jobs, run_batch, forks, silent, timeout, is_answer, unit,
                     done = NULL) {
  shares <- round_robin(length(jobs), forks)
  got <- in_forks(lapply(shares, function(i) jobs[i]), run_batch, silent, timeout, done)
  res <- gather(got, shares, length(jobs), is_answer)
  if (length(res$lost) == 0L) return(res$out)
  rerun_lost(res$out, res$lost, sort(unique((res$lost - 1L) %% forks + 1L)),
             jobs, run_batch, timeout, unit)
}

# Worker k's share of n jobs when `forks` workers take every forks-th.
round_robin <- function(n, forks) {
  lapply(seq_len(forks), function(k) seq.int(k, n, by = forks))
}

# The results of `n` jobs from the workers' answers `got` to their
# `shares`, and the jobs left without an answer (`lost`). An error a
# worker returned is raised here.
gather <- function(got, shares, n, is_answer) {
  out <- vector("list", n)
  answered <- logical(n)
  for (k in seq_along(shares)) {
    r <- got[[k]]
    if (inherits(r, "try-error")) raise_failure(r)
    if (is.list(r) && length(r) == length(shares[[k]])) {
      out[shares[[k]]] <- r
      answered[shares[[k]]] <- vapply(r, is_answer, logical(1))
    }
  }
  list(out = out, lost = which(!answered))
}

# Runs `run_batch(b)` for each batch `b` in a forked process of its own;
# returns what each returned (a "try-error" for an error), NULL where
# the process died or gave no answer within `timeout` seconds. The
# processes still running are killed on every way out, an interrupt
# included, so none outlives the call. When progress is counted
# (`done`), each process notes the jobs it has done as bytes of a file
# of its own, which are counted here while it works.
in_forks <- function(batches, run_batch, silent, timeout, done = NULL) {
  jobs <- list()
  waiting <- logical(0)
  ticks <- if (!is.null(done)) tempfile(rep("rovimal-done-", length(batches)))
  on.exit({
    end_forks(Filter(Negate(is.null), jobs[waiting]))
    if (!is.null(ticks)) unlink(ticks)
  })
  for (k in seq_along(batches)) {
    waiting[k] <- TRUE
    jobs[[k]] <- parallel::mcparallel(
      in_pieces(batches[[k]], run_batch, ticks_to(ticks[k])),
      silent = silent, mc.set.seed = FALSE)
  }
  pids <- as.character(vapply(jobs, `[[`, integer(1), "pid"))
  got <- vector("list", length(jobs))
  deadline <- elapsed() + timeout
  while (any(waiting) && (left <- deadline - elapsed()) > 0) {
    # a second at most, so that an interrupt is taken promptly
    ready <- withCallingHandlers(
      parallel::mccollect(jobs[waiting], wait = FALSE, timeout = min(left, 1)),
      warning = function(w) invokeRestart("muffleWarning"))
    k <- match(names(ready), pids)
    got[k] <- ready
    waiting[k] <- FALSE
    if (!is.null(ticks)) tick(done, sum(file.size(ticks), na.rm = TRUE))
  }
  got
}

# A forked worker's count of its jobs done, as bytes appended to the
# file `to`; NULL when none is counted.
ticks_to <- function(to) {
  if (is.null(to)) return(NULL)
  noted <- 0L
  function(done) {
    cat(strrep(".", done - noted), file = to, append = TRUE)
    noted <<- done
  }
}

# Kills forked processes and collects what is left of them.
end_forks <- function(jobs) {
  if (length(jobs) == 0L) return(invisible())
  for (job in jobs) tools::pskill(job$pid, tools::SIGKILL)
  withCallingHandlers(parallel::mccollect(jobs, wait = TRUE),
                      warning = function(w) invokeRestart("muffleWarning"))
  invisible()
}

# Reports the jobs of lost workers and runs them again here.
rerun_lost <- function(out, lost, workers, jobs, run_batch, timeout, unit) {
  classed_warning("rovimal_worker_lost", sprintf(paste(
    "forked worker%s %s ended without returning %s%s %s",
    "(killed, out of memory, or silent for %s s?); they were",
    "run again in this session from their own streams"),
    plural(workers), number_list(workers), unit, plural(lost),
    number_list(lost), format(timeout)))
  out[lost] <- as_job(run_batch(jobs[lost]))
  out
}

# Raises here the error a worker's batch stopped with.
raise_failure <- function(r) {
  cond <- attr(r, "condition")
  if (is.null(cond)) stop(as.character(r), call. = FALSE)
  stop(cond)
}

elapsed <- function() proc.time()[["elapsed"]]

# ---- A pool of silent workers for a fit ----------------------------------
# A fit runs the engine many times, on small batches; a process forked
# per batch pays each time for the pages of the session that it copies
# as it works. So a fit keeps its forked workers (a fork cluster whose
# standard output is /dev/null) from its first batch to its end, and
# each worker keeps the batch function it was given, which only travels
# again when it changes. A worker that dies or stops answering is killed
# and left out; its jobs run again here, and the pool goes on with the
# workers it has left.

# An empty pool of `size` workers, forked at its first use; NULL where
# the session cannot fork.
new_pool <- function(size) {
  if (!can_fork()) return(NULL)
  pool <- new.env(parent = emptyenv())
  pool$size <- size
  pool
}

# The batch function that workers forked now are born with.
pool_state <- new.env(parent = emptyenv())

# Forks the workers, at the first use, or hands them `run_batch` when it
# is not the one they hold.
ready_pool <- function(pool, run_batch, timeout) {
  if (is.null(pool$nodes)) {
    pool_state$batch <- run_batch
    # without no-delay, each small answer on the socket waits some 40 ms
    # for the other side's acknowledgement
    old <- options(socketOptions = "no-delay")
    on.exit({
      pool_state$batch <- NULL
      options(old)
    })
    pool$batch <- run_batch
    # a pool that cannot be had leaves the runs to this session
    pool$nodes <- tryCatch(parallel::makeForkCluster(pool$size),
                           error = function(e) list())
    pool$alive <- rep(TRUE, length(pool$nodes))
    if (length(pool$nodes) > 0) {
      pool$pids <- unlist(parallel::clusterCall(pool$nodes, silence_worker))
    }
    return(invisible())
  }
  if (same_batch(pool$batch, run_batch)) return(invisible())
  alive <- which(pool$alive)
  got <- cluster_answers(pool$nodes[alive], rep(list(list(run_batch)), length(alive)),
                         hold_batch, timeout)
  drop_workers(pool, alive[c(got$lost, got$late)])
  pool$batch <- run_batch
}

# A fork cluster's worker writes R's output to /dev/null, but the
# library's printf still reaches the standard output it inherited: that
# is sent to /dev/null too, as mcparallel(silent = TRUE) does.
silence_worker <- function() {
  utils::getFromNamespace("closeStdout", "parallel")(TRUE)
  Sys.getpid()
}

hold_batch <- function(run_batch) {
  pool_state$batch <- run_batch
  TRUE
}

# A worker's batch, with the batch function it holds; an error is
# returned as mcparallel() returns it.
pool_batch <- function(jobs) {
  tryCatch(as_job(pool_state$batch(jobs)), error = function(e) {
    structure(conditionMessage(e), class = "try-error", condition = e)
  })
}

drop_workers <- function(pool, k) {
  if (length(k) == 0L) return(invisible())
  tools::pskill(pool$pids[k], tools::SIGKILL)
  pool$alive[k] <- FALSE
  invisible()
}

# Kills the workers, on every way out of the fit, an interrupt included.
close_pool <- function(pool) {
  if (is.null(pool) || length(pool$nodes) == 0L) return(invisible())
  tools::pskill(pool$pids, tools::SIGKILL)
  for (node in pool$nodes) try(close(node$con), silent = TRUE)
  pool$nodes <- NULL
  invisible()
}

# The jobs on the pool's live workers. One worker takes them all at
# once. Several take them a few at a time, in order, the next few going
# to the first worker that answers: the jobs of a fit differ a
# hundredfold in cost (a parameter point whose runs stop at the reject
# cap against one whose runs finish), and shares fixed in advance left
# most workers idle while one ran the costly ones. A job that `skip`
# settles is not sent. With no worker left, the jobs run here.
on_pool <- function(pool, jobs, run_batch, timeout, is_answer, unit, skip = NULL) {
  ready_pool(pool, run_batch, timeout)
  alive <- which(pool$alive)
  if (length(alive) == 0L) return(as_job(run_batch(jobs)))
  if (length(alive) == 1L) {
    got <- cluster_answers(pool$nodes[alive], list(list(jobs)), pool_batch, timeout)
    drop_workers(pool, alive[c(got$lost, got$late)])
    res <- gather(got$answers, list(seq_along(jobs)), length(jobs), is_answer)
    res$workers <- alive
  } else {
    res <- dealt(pool, alive, jobs, timeout, is_answer, skip)
  }
  if (length(res$lost) == 0L) return(res$out)
  rerun_lost(res$out, res$lost, res$workers, jobs, run_batch, timeout, unit)
}

# Deals the jobs to the pool's workers `alive` as they answer, each
# worker holding one piece at a time: a quarter of its share of the jobs
# left, so that the pieces are large while many are left (few round
# trips, each some milliseconds) and single jobs at the end, where the
# workers must finish together. Returns the results, the jobs lost with
# their workers (who are dropped), and raises the error of the first job
# that failed once every piece in flight is back, so that no answer is
# left on a socket.
dealt <- function(pool, alive, jobs, timeout, is_answer, skip) {
  send <- utils::getFromNamespace("sendCall", "parallel")
  receive <- utils::getFromNamespace("recvResult", "parallel")
  n <- length(jobs)
  out <- vector("list", n)
  answered <- logical(n)
  held <- vector("list", length(alive))
  since <- numeric(length(alive))
  gone <- logical(length(alive))
  lost <- integer(0)
  failure <- NULL
  first <- n + 1L
  pending <- seq_len(n)
  # the next piece: jobs in order that `skip` leaves to run now; when it
  # holds every job back and no worker has one, the first runs all the
  # same. After a failure only the jobs before it run, held back or not,
  # to find the first failure a serial run would meet.
  next_piece <- function(idle) {
    if (!is.null(failure)) pending <<- pending[pending < first]
    group <- ceiling(length(pending) / (4L * sum(!gone)))
    piece <- integer(0)
    for (k in pending) {
      if (length(piece) >= group) break
      settled <- if (!is.null(skip)) skip(k, out, answered)
      if (is.null(settled) || (!is.null(failure) && identical(settled, NA))) {
        piece <- c(piece, k)
      } else if (!identical(settled, NA)) {
        out[k] <<- list(settled)
        answered[k] <<- TRUE
      }
    }
    pending <<- pending[!answered[pending] & !(pending %in% piece)]
    if (!length(piece) && idle && length(pending)) {
      piece <- pending[1]
      pending <<- pending[-1]
    }
    piece
  }
  deal <- function(w) {
    idle <- all(vapply(held, is.null, logical(1)))
    piece <- next_piece(idle)
    if (length(piece) == 0L) return(invisible())
    sent <- tryCatch({
      send(pool$nodes[[alive[w]]], pool_batch, list(jobs[piece]))
      TRUE
    }, error = function(e) FALSE)
    if (sent) {
      held[w] <<- list(piece)
      since[w] <<- elapsed()
    } else {
      gone[w] <<- TRUE
      lost <<- c(lost, piece)
    }
  }
  take <- function(w) {
    piece <- held[[w]]
    held[w] <<- list(NULL)
    r <- tryCatch(receive(pool$nodes[[alive[w]]]), error = function(e) NULL)
    if (inherits(r, "try-error")) {
      # the error of the first job that failed, as a serial run meets it
      if (is.null(failure) || piece[1] < first) {
        failure <<- r
        first <<- piece[1]
      }
    } else if (is.list(r) && length(r) == length(piece) &&
               all(vapply(r, is_answer, logical(1)))) {
      out[piece] <<- r
      answered[piece] <<- TRUE
    } else {
      gone[w] <<- TRUE
      lost <<- c(lost, piece)
    }
  }
  for (w in seq_along(alive)) deal(w)
  cons <- lapply(alive, function(k) pool$nodes[[k]][["con"]])
  repeat {
    busy <- which(!vapply(held, is.null, logical(1)))
    if (length(busy) == 0L) break
    left <- min(since[busy]) + timeout - elapsed()
    if (left <= 0) {
      # the workers that gave no answer in time take their pieces with them
      late <- busy[since[busy] + timeout <= elapsed()]
      for (w in late) {
        lost <- c(lost, held[[w]])
        held[w] <- list(NULL)
      }
      gone[late] <- TRUE
      next
    }
    # a second at most, so that an interrupt is taken promptly
    ready <- busy[socketSelect(cons[busy], timeout = min(left, 1))]
    for (w in ready) take(w)
    # an answer may free jobs held back for the workers that wait
    for (w in which(!gone & vapply(held, is.null, logical(1)))) deal(w)
  }
  drop_workers(pool, alive[gone])
  # (a job before the failure whose worker was lost is not looked for)
  if (!is.null(failure)) raise_failure(failure)
  # what no worker was left to take
  list(out = out, lost = sort(c(lost, pending)), workers = alive[gone])
}

# ---- Clusters ------------------------------------------------------------
# A cluster keeps, on each node's connection, the answers it has not yet
# handed over; a call interrupted while its nodes worked leaves theirs
# there, and the next call would read them as its own. So every call
# sends a tag that each node returns with its answer, and an answer
# without the current tag is known for a leftover.

cluster_error <- function(message) {
  stop(structure(class = c("rovimal_cluster_error", "error", "condition"),
                 list(message = message, call = NULL)))
}

# A tag no earlier call of this session has used. Counted, not drawn.
cluster_calls <- new.env(parent = emptyenv())
next_cluster_tag <- function() {
  n <- (if (is.null(cluster_calls$n)) 0 else cluster_calls$n) + 1
  cluster_calls$n <- n
  sprintf("rovimal %d %s %.0f", Sys.getpid(), format(Sys.time(), "%Y%m%d%H%M%OS6"), n)
}

# Stops, naming the nodes whose answers are not tagged `tag`.
check_answers <- function(answers, tag, nodes) {
  stale <- !vapply(answers, function(a) is.list(a) && identical(a$tag, tag),
                   logical(1))
  if (length(answers) != nodes || any(stale)) {
    cluster_error(sprintf(paste(
      "`cluster` is out of step: node%s %s answered with what an earlier",
      "call left behind (one interrupted while its nodes worked); stop it",
      "with parallel::stopCluster() and make a new one"),
      plural(which(stale)), number_list(which(stale))))
  }
}

# Calls `fun` on node k of `cluster` with the arguments `args[[k]]`, for
# each k, and reads the answers as they come; a node whose connection is
# a socket may take `timeout` seconds in all (parallel's own calls, whose
# pieces these are, would wait for ever on a node that stopped). Returns
# the answers, the nodes that gave none in time and those lost on the way
# (their connection failed), with the first such failure's message.
cluster_answers <- function(cluster, args, fun, timeout, answered = NULL) {
  send <- utils::getFromNamespace("sendCall", "parallel")
  receive <- utils::getFromNamespace("recvResult", "parallel")
  nodes <- seq_along(args)
  answers <- vector("list", length(nodes))
  lost <- logical(length(nodes))
  failure <- NULL
  take <- function(k, step) {
    tryCatch(step(), error = function(e) {
      lost[k] <<- TRUE
      if (is.null(failure)) failure <<- conditionMessage(e)
    })
  }
  for (k in nodes) take(k, function() send(cluster[[k]], fun, args[[k]]))
  cons <- lapply(nodes, function(k) cluster[[k]][["con"]])
  sockets <- vapply(cons, inherits, logical(1), "sockconn")
  for (k in which(!sockets & !lost)) {
    take(k, function() answers[k] <<- list(receive(cluster[[k]])))
  }
  waiting <- sockets & !lost
  deadline <- elapsed() + timeout
  while (any(waiting) && (left <- deadline - elapsed()) > 0) {
    # a second at most, so that an interrupt is taken promptly
    ready <- which(waiting)[socketSelect(cons[waiting], timeout = min(left, 1))]
    for (k in ready) {
      take(k, function() answers[k] <<- list(receive(cluster[[k]])))
      waiting[k] <- FALSE
      if (!is.null(answered)) answered(k)
    }
  }
  list(answers = answers, late = which(waiting), lost = which(lost),
       failure = failure)
}

# Stops when nodes gave no answer in time.
check_late <- function(late, timeout, held = NULL) {
  if (length(late) == 0L) return(invisible())
  cluster_error(sprintf(paste(
    "`cluster`: node%s %s gave no answer within %s s (stopped, or stuck?)%s;",
    "stop the cluster with parallel::stopCluster() and make a new one, or",
    "allow longer work with options(rovimal.node_timeout = seconds)"),
    plural(late), number_list(late), format(timeout),
    if (is.null(held)) "" else sprintf(" and the call is abandoned (%s)", held)))
}

# Loads rovimal on a node, from the node's library path or else from the
# library the caller loaded it from, when the node sees that directory
# (its own machine, or a shared file system). Defined in the global
# environment, so that sending it does not need rovimal on the node.
load_on_node <- function(tag, lib) {
  loaded <- requireNamespace("rovimal", quietly = TRUE) ||
    (dir.exists(lib) && {
      .libPaths(c(lib, .libPaths()))
      requireNamespace("rovimal", quietly = TRUE)
    })
  list(tag = tag, loaded = loaded)
}

# Whether a node's connection (a socket node's, the others have none
# here) is closed, as parallel::stopCluster() leaves it. R may since have
# given its number to a connection opened later, which only the
# connection's identity tells apart: sending to it would write there.
closed_connection <- function(node) {
  con <- node[["con"]]
  if (!inherits(con, "connection")) return(FALSE)
  now <- tryCatch(getConnection(con), error = function(e) NULL)
  is.null(now) || !identical(attr(now, "conn_id"), attr(con, "conn_id"))
}

# Makes sure every node of `cluster` answers in step, within `timeout`
# seconds, and has rovimal loaded, before anything is drawn.
ready_cluster <- function(cluster, timeout = node_timeout()) {
  closed <- which(vapply(cluster, closed_connection, logical(1)))
  if (length(closed) > 0) {
    cluster_error(sprintf(paste(
      "`cluster` cannot be used: the connection of node%s %s is closed",
      "(was the cluster stopped?); make a new one with parallel::makeCluster()"),
      plural(closed), number_list(closed)))
  }
  tag <- next_cluster_tag()
  environment(load_on_node) <- globalenv()
  lib <- dirname(system.file(package = "rovimal"))
  got <- cluster_answers(cluster, rep(list(list(tag, lib)), length(cluster)),
                         load_on_node, timeout)
  if (length(got$lost) > 0) {
    cluster_error(sprintf(paste(
      "`cluster` cannot be used: %s (was it stopped, or has a node",
      "died?); make a new one with parallel::makeCluster()"), got$failure))
  }
  check_late(got$late, timeout)
  check_answers(got$answers, tag, length(cluster))
  loaded <- vapply(got$answers, function(a) isTRUE(a$loaded), logical(1))
  if (!all(loaded)) {
    cluster_error(sprintf(paste(
      "`cluster`: rovimal could not be loaded on node%s %s; install it",
      "where the nodes' .libPaths() find it"),
      plural(which(!loaded)), number_list(which(!loaded))))
  }
  invisible(cluster)
}

# A node's share of the jobs, or the message of the error that stopped
# them, returned with the call's tag. A node on the caller's machine may
# write on the caller's standard output: silent runs send the node's to
# /dev/null first (a fork per call there would outlive a node that dies,
# and hold its connection open).
run_on_node <- function(tag, jobs, run_batch, silent) {
  if (silent && can_fork()) silence_worker()
  results <- tryCatch(as_job(run_batch(jobs)), error = conditionMessage)
  list(tag = tag, results = results)
}

# Runs the jobs on a cluster made ready by ready_cluster(), each node a
# contiguous share. `run_batch` travels to the nodes with what it holds.
# A node lost or silent during the run takes every answer with it (the
# nodes' answers are all needed, and the cluster is out of step); the
# call then stops, naming what each node held.
on_cluster <- function(cluster, jobs, run_batch, silent, timeout, is_answer, unit,
                       done = NULL) {
  tag <- next_cluster_tag()
  shares <- parallel::splitIndices(length(jobs), length(cluster))
  shares <- shares[lengths(shares) > 0]
  held <- paste(vapply(seq_along(shares), function(k) {
    sprintf("node %d held %s", k, range_text(shares[[k]], unit))
  }, character(1)), collapse = "; ")
  args <- lapply(shares, function(i) list(tag, jobs[i], run_batch, silent))
  answered <- 0L
  got <- cluster_answers(cluster, args, run_on_node, timeout, function(k) {
    answered <<- answered + length(shares[[k]])
    tick(done, answered)
  })
  if (length(got$lost) > 0) {
    cluster_error(sprintf(paste(
      "`cluster` broke off the run (%s): a node may have died, and with",
      "it the answers of all nodes are lost (%s); stop the cluster with",
      "parallel::stopCluster() and make a new one"), got$failure, held))
  }
  check_late(got$late, timeout, held)
  answers <- got$answers
  check_answers(answers, tag, length(shares))
  for (k in seq_along(shares)) {
    results <- answers[[k]]$results
    if (is.character(results)) {
      stop(sprintf("%s failed on node %d: %s", range_text(shares[[k]], unit), k,
                   results), call. = FALSE)
    }
    if (length(results) != length(shares[[k]]) ||
        !all(vapply(results, is_answer, logical(1)))) {
      cluster_error(sprintf("`cluster`: node %d did not return %s as asked",
                            k, range_text(shares[[k]], unit)))
    }
  }
  do.call(c, lapply(answers, `[[`, "results"))
}

range_text <- function(i, unit = "simulation") {
  if (length(i) == 1) sprintf("%s %d", unit, i)
  else sprintf("%ss %d to %d", unit, min(i), max(i))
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
  # every element is a built pattern, whose success is TRUE or FALSE
  failed <- which(!vapply(sims, .subset2, logical(1), "success"))
  if (length(failed) > 0) {
    causes <- table(vapply(sims[failed], function(p) p$info$stopped_by,
                           character(1)))
    classed_warning("rovimal_runs_stopped_early", sprintf(paste(
      "%s: %d of %d simulations (%s) stopped early, %s; see their",
      "`message`, and as_solist() for leaving them out"),
      sims[[1]]$model, length(failed), length(sims),
      number_list(failed), paste(sprintf("%d at the %s", causes, names(causes)),
                                 collapse = " and ")))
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
              if (length(x) > 0) describe_window(x[[1]]$window, x[[1]]$owin) else "no window"))
  if (length(x) > 0) {
    cat(sprintf("  points per pattern: %s\n",
                if (min(n) == max(n)) format(n[1])
                else sprintf("%d to %d, mean %s", min(n), max(n),
                             format(signif(mean(n), 4)))))
  }
  failed <- sum(!vapply(x, function(p) isTRUE(p$success), logical(1)))
  if (failed > 0) cat(sprintf("  %s\n", failure_rate(failed, length(x))))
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
    cat(sprintf("  %d completed, %s\n", sum(x$table$success),
                failure_rate(sum(!x$table$success), NROW(x$table))))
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
