# Birth-and-death relocation: a uniform pattern refined by removing a
# random point and giving birth to a new one under the model's test, and
# the two-type d_min model refined by sweeps over a given pattern.

LIMIT_REASON <- paste(
  "retry limit: a birth was rejected 10,000,000 times in a row, or a",
  "distance draw missed its bounds 10,000,000 times (see the console)")

# Builds the pattern of a relocation run from the vectors `.C` returned.
# Slot 1 holds the newest point; a run stopped by a retry limit leaves
# its first x coordinate at -1, and slot 1 then holds a rejected
# candidate, not a point, so only slots 2 to npts are kept.
relocation_pattern <- function(out, npts, model, params, window, marks,
                               info = list()) {
  failed <- npts > 0 && out$xpts[1] == -1
  keep <- if (failed) seq_len(npts)[-1] else seq_len(npts)
  p <- new_pattern(x = out$xpts[keep], y = out$ypts[keep], window = window,
                   model = model, params = params,
                   marks = lapply(marks, function(m) m[keep]), info = info)
  if (failed) {
    p <- fail_pattern(p, sprintf(
      "%s; the %d points other than the birth in progress are kept",
      LIMIT_REASON, npts - 1L))
  }
  p
}

#' Relocating d_min simulation
#'
#' Simulates the d_min inhibition model by birth and death. The run starts
#' from `npts` points scattered uniformly over `field`, with no
#' inhibition, and makes `40 * npts + 1` relocation steps. Each step
#' removes a point chosen uniformly at random and gives birth to a new
#' point at a uniform position: every attempt draws a fresh inhibition
#' distance `d` between `lower` and `upper` (as in [dminlul()]), and is
#' kept when no other point lies closer than `d` (a point at exactly `d`
#' is allowed). Only the newborn's own distance is tested; the distances of
#' the other points take no part. Nothing is printed.
#'
#' @section Mark `birth_dmin`:
#' The library does not record each point's own inhibition distance. The
#' newest point is kept in the first slot; each step moves it into the
#' slot of the point it removes (unless it is that point), puts the new
#' birth in the first slot, and records that birth's distance in the slot
#' of the removed point. So `birth_dmin[i]` is the distance of the point
#' born at the last step that chose slot `i`, not of the point now in
#' slot `i` (for `i > 1`, that one was born a step earlier and moved
#' there). The newest point's distance is in the slot the last step
#' chose. Slots that no step chose hold `NA`.
#'
#' @section Retry limits:
#' A birth that no position can pass (for example when every admissible
#' distance exceeds the diagonal of the field) stops the run after
#' 10,000,000 rejected attempts, and a distance draw that misses its
#' bounds 10,000,000 times in a row stops it too; the library prints a
#' line on the console. The result then holds the `npts - 1` points other
#' than the birth in progress, `success` is `FALSE` and a warning says so.
#' Bounds that no draw can meet at all are refused before anything is
#' drawn.
#'
#' @inheritParams dminlul
#' @return A [`rovimal_pattern`][rovimal_pattern] with mark `birth_dmin`
#'   (see below).
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(4)
#' p <- dminlulbd(60, mean = 0.07, sd = 0.01, lower = 0.04, upper = 0.1)
#' p
#' summary(p$marks$birth_dmin)
dminlulbd <- function(npts, mean, sd = 0, lower = 0, upper = -1,
                      field = c(0, 1, 0, 1), nsim = 1, cores = 1,
                      cluster = NULL) {
  npts <- check_count(npts, "npts")
  d <- check_distance_law(mean, sd, lower, upper)
  field <- check_field(field)
  simulations(function() {
    out <- .C("dminlulbd", field, npts, d$mean, d$sd, d$lower, d$upper,
              xpts = na_double(npts), ypts = na_double(npts),
              dmins = na_double(npts), NAOK = TRUE, PACKAGE = "rovimal")
    relocation_pattern(out, npts, "dminlulbd", params = d, window = field,
                       marks = list(birth_dmin = out$dmins))
  }, nsim, cores, cluster)
}

#' Relocating acceptance-probability simulation
#'
#' The birth-and-death form of [dminacc()]. The run starts from `npts`
#' points scattered uniformly over `[0, width] x [0, height]` and makes
#' `40 * npts + 1` relocation steps. Each step removes a point chosen
#' uniformly at random and proposes uniform positions until one is kept:
#' a proposal whose nearest other point lies at distance `r` is kept
#' certainly when r > `dmax`, and otherwise with the probability the table
#' `acc` gives at `r` (as in [dminacc()]). With a single point, `r` is 0.
#' Nothing is printed.
#'
#' @section Mark `running_rejects`:
#' The library counts rejected proposals over the whole run, and each
#' step records the count so far in the slot of the point it removed
#' (where the point that stood in the first slot, the newest, moves). So
#' `running_rejects[i]` is the run's total of rejections when the last
#' step that chose slot `i` ended, not a count of point `i`'s own
#' proposals; slots that no step chose hold `NA`. The largest value is
#' the run's total, given as `info$total_rejects` (a total beyond
#' `.Machine$integer.max` is held at that value).
#'
#' @section Retry limit:
#' A birth whose proposals are rejected 10,000,000 times in a row (no
#' position left with a positive probability) stops the run; the library
#' prints a line on the console. The result then holds the `npts - 1`
#' points other than the birth in progress, `success` is `FALSE` and a
#' warning says so; `info$total_rejects` leaves out the rejections of
#' that birth.
#'
#' @inheritParams dminacc
#' @return A [`rovimal_pattern`][rovimal_pattern] with mark
#'   `running_rejects` (see below) and `info$total_rejects`.
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(5)
#' acc <- c(0, 0, 0.5, 1, 1)   # distances 0..4, in units of the window
#' p <- dminacc_bd(50, acc = acc, dmax = 3, width = 40, height = 40)
#' p$info$total_rejects
dminacc_bd <- function(npts, acc, dmax, dstep = 1, width = 1, height = 1,
                       nsim = 1, cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  a <- check_acc_table(acc, dmax, dstep)
  width <- check_positive(width, "width")
  height <- check_positive(height, "height")
  simulations(function() {
    out <- .C("dminacc_bd", width, height, npts, a$acc, a$dmax, a$dstep,
              xpts = na_double(npts), ypts = na_double(npts),
              nrejects = na_integer(npts), NAOK = TRUE, PACKAGE = "rovimal")
    written <- out$nrejects[!is.na(out$nrejects)]
    relocation_pattern(out, npts, "dminacc_bd", params = a,
                       window = c(0, width, 0, height),
                       marks = list(running_rejects = out$nrejects),
                       info = list(total_rejects =
                                     if (length(written)) max(written) else 0L))
  }, nsim, cores, cluster)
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
#' `field`, until no other point lies strictly closer than the distance
#' for the pair's types. The starting pattern is not checked itself: in
#' the first sweep each point is tested against the new positions of the
#' points before it and the starting positions of those after it.
#'
#' The starting pattern is `start`: an earlier two-type result (such as a
#' previous `bdmin_bd()` run, to continue it), or a list or data frame
#' with `x`, `y` and either `type` (values 1 and 2) or, in the arguments,
#' the counts `n1` and `n2`, the first `n1` points being of type 1. The
#' result lists the points of type 1 first, each type in the order given.
#'
#' @section Reject cap and retry limit:
#' A point whose attempts are rejected 100,001 times stops the run: the
#' library prints `egg 100001` on the console, the rest of the run is
#' abandoned, and the pattern is returned as it stands (the failing point
#' at its last rejected position, so closer to another point than allowed;
#' the points after it where the previous sweep left them). A distance
#' draw that misses its bounds 10,000,000 times in a row stops the run the
#' same way, with a line on the console. Then `success` is `FALSE`, a
#' warning says so and the same-type reject total is lost (`NA`).
#'
#' @param start the starting pattern (see Details).
#' @param d1,d2,d12 `c(mean, sd)` of the normal distribution of each
#'   inhibition distance.
#' @param lower lower bound of every drawn distance.
#' @param upper upper bound of the drawn `d1` and `d2` (not of `d12`); a
#'   negative value means none.
#' @param nsweeps number of sweeps.
#' @param field the window, `c(xmin, xmax, ymin, ymax)`; by default the
#'   window of `start` when it is a pattern, else the unit square.
#' @param n1,n2 numbers of points of type 1 and 2, when `start` gives no
#'   types.
#' @param verbose `TRUE` to trace the run on the console: a header, one
#'   line per sweep and per attempt, and the reject totals.
#' @return A two-type [`rovimal_pattern`][rovimal_pattern] (`type` a
#'   factor with levels `"1"` and `"2"`), with `info$rejects`, the
#'   rejected attempts of the run: `same_type`, by a point of the same
#'   type, and `cross_type`, by a point of the other type.
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(6)
#' start <- list(x = runif(60), y = runif(60), type = rep(1:2, c(40, 20)))
#' p <- bdmin_bd(start, d1 = c(0.06, 0.01), d2 = c(0.08, 0.01),
#'               d12 = c(0.04, 0), lower = 0.02, nsweeps = 5)
#' p$info$rejects
#' p <- bdmin_bd(p, d1 = c(0.06, 0.01), d2 = c(0.08, 0.01),
#'               d12 = c(0.04, 0), lower = 0.02, nsweeps = 5)
#' plot(p)
bdmin_bd <- function(start, d1, d2, d12, lower = 0, upper = -1, nsweeps = 1,
                     field = NULL, n1 = NULL, n2 = NULL, verbose = FALSE,
                     nsim = 1, cores = 1, cluster = NULL) {
  s <- check_two_type_start(start, n1, n2)
  if (is.null(field)) field <- start_window(s)
  field <- check_field(field)
  lower <- check_number(lower, "lower")
  upper <- check_number(upper, "upper")
  if (upper >= 0 && upper <= lower) {
    arg_error("upper", "negative (no upper bound) or greater than `lower`")
  }
  d1 <- check_type_law(d1, "d1", lower, upper)
  d2 <- check_type_law(d2, "d2", lower, upper)
  d12 <- check_type_law(d12, "d12")
  nsweeps <- check_count(nsweeps, "nsweeps")
  verbose <- check_flag(verbose, "verbose")
  simulations(function() {
    out <- .C("bdmin_bd", field, s$n1, s$n2, c(d1, d2, d12, lower, upper),
              nsweeps, verbose, xpts = s$x, ypts = s$y, rejects = c(0L, 0L),
              PACKAGE = "rovimal")
    failed <- out$rejects[1] == -1L
    p <- new_pattern(
      x = out$xpts, y = out$ypts,
      type = factor(rep(c("1", "2"), c(s$n1, s$n2)), levels = c("1", "2")),
      window = field, model = "bdmin_bd",
      params = list(d1 = d1, d2 = d2, d12 = d12, lower = lower, upper = upper,
                    nsweeps = nsweeps),
      info = list(rejects = c(same_type = if (failed) NA_integer_ else out$rejects[1],
                              cross_type = out$rejects[2])))
    if (failed) {
      p <- fail_pattern(p, paste(
        "stopped early: a point's attempts were rejected 100,001 times (reject",
        "cap), or a distance draw missed its bounds 10,000,000 times (see the",
        "console); the pattern is returned as the run left it"))
    }
    p
  }, nsim, cores, cluster)
}

# c(mean, sd) of one inhibition distance of the two-type model. A drawn
# distance (given its bounds) with sd 0 needs a mean within them, or no
# draw could end; d12 with sd 0 is not drawn but used as it is.
check_type_law <- function(v, name, lower = NULL, upper = NULL) {
  v <- check_vector(v, name, len = 2L)
  if (v[2] < 0) arg_error(name, "c(mean, sd) with sd >= 0")
  if (!is.null(lower) && v[2] == 0 &&
      !(v[1] > lower && (upper < 0 || v[1] < upper))) {
    arg_error(name, paste("c(mean, sd) whose mean lies strictly between",
                          "`lower` and `upper` when sd = 0"))
  }
  v
}

# The starting pattern of bdmin_bd, sorted type 1 first: coordinates, the
# two counts as the library reads them, and the pattern's window. The
# types come from the pattern, or from n1 and n2 for plain coordinates.
check_two_type_start <- function(start, n1, n2) {
  typed <- if (inherits(start, "ppp")) is.factor(start$marks) else
    is.list(start) && !is.null(start[["type", exact = TRUE]])
  if (typed) {
    if (!is.null(n1) || !is.null(n2)) {
      arg_error("n1", "left out when `start` gives the types")
    }
    s <- as_start_pattern(start, two_type = TRUE)
    return(list(x = s$x, y = s$y, n1 = s$n1, n2 = length(s$x) - s$n1,
                window = s$window))
  }
  s <- as_start_pattern(start)
  if (is.null(n1) || is.null(n2)) {
    arg_error("n1", "given, with `n2`, when `start` has no `type`")
  }
  n1 <- check_count(n1, "n1")
  n2 <- check_count(n2, "n2")
  if (as.double(n1) + n2 != length(s$x)) {
    arg_error("n2", sprintf("such that n1 + n2 is the number of points, %d",
                            length(s$x)))
  }
  list(x = s$x, y = s$y, n1 = n1, n2 = n2, window = s$window)
}
