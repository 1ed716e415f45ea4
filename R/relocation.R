# Birth-and-death relocation: a uniform pattern refined by removing a
# random point and giving birth to a new one under the model's test, and
# the two-type d_min model refined by sweeps over a given pattern.

# Builds the pattern of a relocation run from the vectors `.C` returned.
# Slot 1 holds the newest point; a run stopped by a retry limit leaves
# its first x coordinate at -1, and slot 1 then holds a rejected
# candidate, not a point, so only slots 2 to n are kept.
relocation_pattern <- function(out, n, model, params, window, marks,
                               info = list(), shift = FALSE,
                               console = character()) {
  failed <- n > 0 && out$xpts[1] == -1
  keep <- if (failed) seq_len(n)[-1] else seq_len(n)
  p <- new_pattern(x = out$xpts[keep], y = out$ypts[keep], window = window,
                   model = model, params = params, shift = shift,
                   marks = lapply(marks, function(m) m[keep]), info = info,
                   console = console)
  if (failed) {
    p <- stopped(p, sprintf(
      "the %d point%s other than the new one being placed", n - 1L,
      if (n - 1L == 1L) "" else "s"))
  }
  p
}

#' Relocating d_min simulation
#'
#' Simulates the d_min inhibition model by birth and death. The run starts
#' from `n` points scattered uniformly over `win`, with no
#' inhibition, and makes `40 * n + 1` relocation steps. Each step
#' removes a point chosen uniformly at random and gives birth to a new
#' point at a uniform position: every attempt draws a fresh inhibition
#' distance `d` between `lower` and `upper` (as in [dminlul()]), and is
#' kept when no other point lies closer than `d` (a point at exactly `d`
#' is allowed). Only the newborn's own distance is tested; the distances of
#' the other points take no part. Nothing is printed.
#'
#' @section Mark `birth_dmin`:
#' The run does not keep each point's own inhibition distance. The newest
#' point is held in position 1 of the pattern; each step moves it to the
#' position of the point it removes (unless it is that point), puts the
#' new point in position 1, and records the new point's distance at the
#' position of the removed one. So `birth_dmin[i]` is the distance of the
#' point born at the last step that chose position `i`, not of the point
#' now at position `i` (for `i > 1`, that one was born a step earlier and
#' moved there). The newest point's distance is at the position the last
#' step chose. Positions that no step chose hold `NA`.
#'
#' @section Windows:
#' `win` may be a polygon or a mask: the run then takes place in its frame
#' (its bounding rectangle) with `n` times the frame's area over the
#' window's points, the window's intensity, and the pattern is those that
#' fall in the window, so their count varies from run to run about `n`.
#' The window is a view of a larger field, not a boundary the points feel;
#' the run costs about frame area / window area times a run in a rectangle
#' of the window's area. See [windows].
#'
#' @section Retry limits:
#' A new point that no position can take (for example when every
#' admissible distance exceeds the diagonal of the window) stops the run
#' after 10,000,000 rejected attempts, and a distance draw that misses its
#' bounds 10,000,000 times in a row stops it too. The result then holds
#' the `n - 1` points other than the one being placed, `success` is
#' `FALSE`, and a warning of class `"rovimal_retry_limit"` says which
#' limit stopped it ([stopped_early]). Bounds that no draw can meet at
#' all are refused before anything is drawn.
#'
#' @inheritParams dminlul
#' @return A [`rovimal_pattern`][rovimal_pattern] with mark `birth_dmin`
#'   (see below).
#' @inheritParams simulations
#' @inherit dminsd references seealso
#' @export
#' @examples
#' set.seed(4)
#' p <- dminlulbd(60, mean = 0.07, sd = 0.01, lower = 0.04, upper = 0.1)
#' p
#' summary(p$marks$birth_dmin)
dminlulbd <- function(n, mean, sd = 0, lower = 0, upper = -1,
                      win = c(0, 1, 0, 1), ..., verbose = FALSE, nsim = 1,
                      cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  d <- check_distance_law(mean, sd, lower, upper)
  w <- check_win(win)
  check_resolved(c(mean = d$mean), w)
  m <- check_frame_points(frame_points(n, w), n, w)
  check_room(m, nsim)
  blank <- na_double(m)
  simulations(function() {
    .C("dminlulbd", w$bounds, m, d$mean, d$sd, d$lower, d$upper,
       xpts = blank, ypts = blank, dmins = blank, NAOK = TRUE,
       PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = function(out, console) {
    relocation_pattern(out, m, "dminlulbd", params = d, window = w,
                       marks = list(birth_dmin = out$dmins), console = console)
  })
}

#' Relocating acceptance-probability simulation
#'
#' The birth-and-death form of [dminacc()]. The run starts from `n`
#' points scattered uniformly over `win` and makes
#' `40 * n + 1` relocation steps. Each step removes a point chosen
#' uniformly at random and proposes uniform positions until one is kept:
#' a proposal whose nearest other point lies at distance `r` is kept
#' certainly when r > `dmax`, and otherwise with the probability the table
#' `acc` gives at `r` (as in [dminacc()]). With a single point, `r` is 0.
#' Nothing is printed.
#'
#' @section Mark `running_rejects`:
#' The run counts rejected proposals over all its steps, and each step
#' records the count so far at the position of the point it removed
#' (where the newest point, held in position 1, moves). So
#' `running_rejects[i]` is the run's total of rejections when the last
#' step that chose position `i` ended, not a count of point `i`'s own
#' proposals; positions that no step chose hold `NA`. The largest value
#' is the run's total, given as `info$total_rejects` (a total beyond
#' `.Machine$integer.max` is held at that value).
#'
#' @inheritSection dminlulbd Windows
#' @section Retry limit:
#' A new point whose proposals are rejected 10,000,000 times in a row (no
#' position left with a positive probability) stops the run. The result
#' then holds the `n - 1` points other than the one being placed,
#' `success` is `FALSE`, `info$total_rejects` is `NA` (the rejections of
#' that point were not counted), and a warning of class
#' `"rovimal_retry_limit"` says so ([stopped_early]).
#'
#' @inheritParams dminacc
#' @return A [`rovimal_pattern`][rovimal_pattern] with mark
#'   `running_rejects` (see below) and `info$total_rejects`.
#' @inheritParams simulations
#' @inherit dminsd references seealso
#' @export
#' @examples
#' set.seed(5)
#' acc <- c(0, 0, 0.5, 1, 1)   # distances 0..4, in units of the window
#' p <- dminacc_bd(50, acc = acc, dmax = 3, win = c(0, 40, 0, 40))
#' p$info$total_rejects
dminacc_bd <- function(n, acc, dmax, dstep = 1, win = c(0, 1, 0, 1), ...,
                       verbose = FALSE, nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  a <- check_acc_table(acc, dmax, dstep)
  w <- check_win(win)
  m <- check_frame_points(frame_points(n, w), n, w)
  check_room(m, nsim)
  blank <- na_double(m)
  unset <- na_integer(m)
  simulations(function() {
    .C("dminacc_bd", w$sides[1], w$sides[2], m, a$acc, a$dmax, a$dstep,
       xpts = blank, ypts = blank, nrejects = unset, NAOK = TRUE,
       PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = function(out, console) {
    written <- out$nrejects[!is.na(out$nrejects)]
    relocation_pattern(out, m, "dminacc_bd", params = a, window = w,
                       marks = list(running_rejects = out$nrejects),
                       info = list(total_rejects =
                                     if (length(written)) max(written) else 0L),
                       shift = TRUE, console = console)
  })
}

#' Bivariate d_min simulation
#'
#' Refines a two-type pattern under three inhibition distances: `d1`
#' between two points of type 1, `d2` between two points of type 2 and
#' `d12` between points of different types. Each of `nsweeps` sweeps
#' visits every point in turn (type 1 first) and relocates it: it draws
#' `d12` (fixed at its mean when its sd is 0, otherwise redrawn until it
#' exceeds `lower`), the point's own distance (`d1` or `d2`, drawn between
#' `lower` and `upper` as in [dminlul()]) and a uniform position in
#' `win`, until no other point lies strictly closer than the distance
#' for the pair's types. The starting pattern is not checked itself: in
#' the first sweep each point is tested against the new positions of the
#' points before it and the starting positions of those after it.
#'
#' The starting pattern is `start`: an earlier two-type result (such as a
#' previous `bdmin_bd()` run, to continue it), a `ppp` whose marks give
#' the types (a factor of two levels, or values 1 and 2), or a list or
#' data frame with `x`, `y` and `type` (values 1 and 2, or a factor of two
#' levels, the first being type 1). The
#' result lists the points of type 1 first, each type in the order given.
#'
#' @section Windows:
#' `win` (or the window of `start`) may be a polygon or a mask, which
#' every starting point must lie in. The start is then completed in the
#' window's frame at its own intensity, each type by points drawn
#' uniformly outside the window (from R's generator, before the run); the
#' run moves them all, and the pattern is what lies in the window at the
#' end, so its count varies from run to run. The window is a view of a
#' larger field, not a boundary the points feel. See [windows].
#'
#' @section Reject cap and retry limit:
#' A point whose attempts are rejected 100,001 times stops the run (its
#' reject cap): the rest of the run is abandoned, and the pattern is
#' returned as it stands, every coordinate in place (the point that
#' stopped it at its last rejected position, so closer to another point
#' than allowed; the points after it where the previous sweep left them).
#' A distance draw that misses its bounds 10,000,000 times in a row stops
#' the run the same way (a retry limit). Then `success` is `FALSE`, the
#' same-type reject total is `NA`, and a warning of class
#' `"rovimal_reject_cap"` or `"rovimal_retry_limit"` says which stopped it
#' ([stopped_early]).
#'
#' @param start the starting pattern (see Details).
#' @param d1,d2,d12 `c(mean, sd)` of the normal distribution of each
#'   inhibition distance.
#' @param lower lower bound of every drawn distance.
#' @param upper upper bound of the drawn `d1` and `d2` (not of `d12`); a
#'   negative value means none.
#' @param nsweeps number of sweeps.
#' @param win the window, as in [dminsd()] (a rectangle, a polygon or a
#'   mask); by default the window of `start`, which must then have one (a
#'   pattern or a `ppp`).
#' @param verbose `TRUE` to trace the run on the console: a header, one
#'   line per sweep and per attempt, and the reject totals.
#' @return A two-type [`rovimal_pattern`][rovimal_pattern] (`type` a
#'   factor with the two levels of `start`'s types, `"1"` and `"2"` for
#'   values 1 and 2), with `info$rejects`, the
#'   rejected attempts of the run: `same_type`, by a point of the same
#'   type, and `cross_type`, by a point of the other type.
#' @inherit pairwise_amac references seealso
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(6)
#' start <- list(x = runif(60), y = runif(60), type = rep(1:2, c(40, 20)))
#' p <- bdmin_bd(start, d1 = c(0.06, 0.01), d2 = c(0.08, 0.01),
#'               d12 = c(0.04, 0), lower = 0.02, nsweeps = 5,
#'               win = c(0, 1, 0, 1))
#' p$info$rejects
#' p <- bdmin_bd(p, d1 = c(0.06, 0.01), d2 = c(0.08, 0.01),
#'               d12 = c(0.04, 0), lower = 0.02, nsweeps = 5)
#' plot(p)
bdmin_bd <- function(start, d1, d2, d12, lower = 0, upper = -1, nsweeps = 1,
                     win = NULL, ..., verbose = FALSE, nsim = 1, cores = 1,
                     cluster = NULL) {
  check_dots(...)
  s <- as_start_pattern(start, two_type = TRUE)
  w <- start_win(s, win)
  lower <- check_number(lower, "lower")
  upper <- check_number(upper, "upper")
  check_upper(lower, upper)
  d1 <- check_type_law(d1, "d1", lower, upper)
  d2 <- check_type_law(d2, "d2", lower, upper)
  d12 <- check_type_law(d12, "d12")
  nsweeps <- check_count(nsweeps, "nsweeps")
  trace <- check_flag(verbose, "verbose")
  check_resolved(c(d1 = d1[1], d2 = d2[1], d12 = d12[1]), w)
  n2 <- length(s$x) - s$n1
  pads <- padding_counts(c(s$n1, n2), w)
  counts <- c(s$n1, n2) + pads
  check_room(sum(counts), nsim, "start")
  laws <- c(d1, d2, d12, lower, upper)
  type <- factor(rep(levels(s$type), counts), levels = levels(s$type))
  params <- list(d1 = d1, d2 = d2, d12 = d12, lower = lower, upper = upper,
                 nsweeps = nsweeps)
  simulations(function() {
    f <- framed_start(s, w, pads)
    .C("bdmin_bd", w$bounds, counts[1], counts[2], laws, nsweeps, trace,
       xpts = f$x, ypts = f$y, rejects = c(0L, 0L), PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = function(out, console) {
    failed <- out$rejects[1] == -1L
    p <- new_pattern(
      x = out$xpts, y = out$ypts, type = type, window = w, model = "bdmin_bd",
      params = params,
      info = list(rejects = c(same_type = if (failed) NA_integer_ else out$rejects[1],
                              cross_type = out$rejects[2])),
      console = console)
    if (failed) {
      p <- stopped(p, paste(
        "every point, as the run left it: the point that stopped it at its",
        "last rejected position, the points after it where the previous",
        "sweep left them"))
    }
    p
  })
}

