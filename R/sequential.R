# The d_min family: points placed one after another, each candidate kept
# only when no earlier point lies closer than its inhibition distance.

# sequential_builder() gives the `build` of a sequential simulator, which
# makes the pattern of a run from the vectors `.C` returned and the run's
# console lines (and `info` beside the total of rejects). What the call's
# arguments settle is taken once, for all its runs. The outputs start as
# NA, so the points the library placed are exactly those whose y
# coordinate it wrote; a run that stopped early (reject cap or retry
# limit) has placed fewer than `n`, and its first x coordinate carries
# the library's error signal, not a coordinate. .C copies its arguments,
# so one such vector of NA serves all the runs of a call.
na_double <- function(n) rep(NA_real_, n)
na_integer <- function(n) rep(NA_integer_, n)

sequential_builder <- function(n, model, params, window,
                               marks = c("dmin", "nrejects"), z = FALSE,
                               fixed = NULL, shift = FALSE) {
  dmins <- length(marks) == 2L
  force(n)
  force(z)
  function(out, console, info = NULL) {
    placed <- if (anyNA(out$ypts)) sum(!is.na(out$ypts)) else n
    if (placed < n) {
      per_point <- intersect(c("xpts", "ypts", "zpts", "dmins", "nrejects"), names(out))
      out[per_point] <- lapply(out[per_point], `[`, seq_len(placed))
    }
    frame <- out$frame
    totals <- if (is.null(frame)) {
      list(total_rejects = sum(out$nrejects))
    } else {
      list(total_rejects = frame$rejects, frame_points = frame$points)
    }
    p <- new_pattern(out$xpts, out$ypts, window, model, params,
                     z = if (z) out$zpts,
                     marks = if (dmins) {
                       list(dmin = out$dmins, nrejects = out$nrejects)
                     } else {
                       list(nrejects = out$nrejects)
                     },
                     info = if (is.null(info)) totals else c(totals, info),
                     fixed = fixed, shift = shift, console = console, cut = FALSE)
    if (placed < n) {
      if (placed > 0 && is.null(frame)) p$x[1] <- NA_real_
      p <- stopped(p, if (!is.null(frame)) {
        sprintf("the %d of %d points that fell in the window before it (of %d placed in its frame)",
                placed, n, frame$points)
      } else if (placed == 0) {
        sprintf("none of the %d points: it stopped at the first", n)
      } else {
        sprintf("the %d of %d points placed before it (the first one's x coordinate is lost: NA)",
                placed, n)
      })
    }
    p
  }
}

# The draw of a sequential simulator for `n` points in window `w`, from
# `draw(m, blank, unset)`, the library's run of m points (`blank` and
# `unset` its outputs, of NA; `counted` when the rejects hold one count
# more). In a rectangle it is that run. In a polygon
# or mask the model runs in the frame, and since the first k points of a
# run are the run of k points from the same start, a run of m points in
# the frame whose first n points in the window come among them gives the
# pattern a run stopped at its n-th point in the window would: those n
# points are kept. A run left short is run again from the same start
# with more points, so the pattern never depends on the tries; R's
# generator is left where the last try leaves it, and the console holds
# the lines of every try. A run that stops early (a cap or a limit) has
# lost its first point's x, and is run again to its last placed point,
# which it then completes; it keeps the points of those in the window
# (the stopped try's lines tell what stopped it).
sequential_runs <- function(draw, n, w, shift = FALSE, counted = FALSE,
                            first = sequential_points(n, w)) {
  if (is.null(w$owin)) {
    blank <- na_double(n)
    # (dminlulfix2 counts its fixed points' rejects past the points')
    unset <- if (counted) c(na_integer(n), 0L) else na_integer(n)
    return(function() draw(n, blank, unset))
  }
  offset <- if (shift) w$origin else c(0, 0)
  first <- check_frame_points(first, n, w)
  function() {
    start <- generator_start()
    m <- first
    stopped <- FALSE
    repeat {
      out <- draw(m)
      placed <- if (anyNA(out$ypts)) sum(!is.na(out$ypts)) else m
      if (placed < m && !stopped) {
        stopped <- TRUE
        if (placed == 0L) break
        m <- placed
        restart_from(start)
        next
      }
      inside <- which(in_window(out$xpts[seq_len(placed)] + offset[1],
                                out$ypts[seq_len(placed)] + offset[2], w))
      if (length(inside) >= n || stopped) break
      if (m == .Machine$integer.max) {
        stop(sprintf(paste("`win`: %d points in the frame left only %d of the %d",
                           "points in the window"), m, length(inside), n),
             call. = FALSE)
      }
      m <- more_points(m, n, length(inside), w)
      restart_from(start)
    }
    kept <- if (placed == 0L) integer(0) else inside[seq_len(min(n, length(inside)))]
    done <- length(kept) == n
    used <- if (!done) placed else if (n > 0) kept[n] else 0L
    out$frame <- list(points = used, rejects = sum(out$nrejects[seq_len(used)]))
    for (f in intersect(c("xpts", "ypts", "zpts", "dmins", "nrejects"), names(out))) {
      v <- out[[f]]
      # past the m points' values comes what the run counts in all (the
      # fixed points' rejects of dminlulfix2)
      out[[f]] <- c(v[kept], rep(v[NA_integer_], n - length(kept)), v[-seq_len(m)])
    }
    out
  }
}

#' Sequential inhibition with one distance per point
#'
#' Places `n` points one after another, uniformly in the window `win`. Each point first draws its own inhibition
#' distance from a normal distribution with mean `mean` and standard
#' deviation `sd`; its candidate positions are then drawn until one lies
#' at least that far from every point placed before it. The distance is
#' neither bounded nor clamped: a negative one accepts the first
#' candidate.
#'
#' Every completed run writes a closing line, kept in the result's
#' `console` (and printed with `verbose = TRUE`): the total of rejected
#' candidates and the packing density `n * pi * mean^2 / (4 * area)`,
#' the share of the window that discs of diameter `mean` around the
#' points would cover if they did not overlap.
#'
#' @section Reject cap:
#' A run stops at its 1,000,000th rejected candidate (counted over all
#' points). The result then holds the points placed so far, with the first
#' x coordinate lost (`NA`), `success` is `FALSE`, and a warning of class
#' `"rovimal_reject_cap"` says so ([stopped_early]). A request that packs
#' the points beyond what runs reach before the cap is warned before
#' anything is drawn ([infeasible]).
#'
#' @section Units:
#' The first point has no earlier point to measure against, and the
#' library gives it the distance 9,999,999 instead: a first point whose
#' inhibition distance is larger is rejected, so a model whose distances
#' lie above it places nothing. A `mean` above 9,999,999 (or a `lower`
#' bound at or above it) is refused; so are lengths whose squares would
#' leave the range of doubles (window sides and distances outside 1e-150
#' to 1e150, roughly). Measure in other units: kilometres, not metres.
#' A window so far from the origin for its size that a side spans fewer
#' than 2^20 (about a million) steps of the doubles at its coordinates is
#' refused as well, and so is an inhibition distance spanning fewer: the
#' coordinates would quantise the pattern (a side of 1 at 1e15 holds 8
#' doubles) and shift its distances. Measure from a nearer origin.
#'
#' @param n number of points. A number whose patterns cannot be had in
#'   memory (about 96 bytes a point for one run, and 32 for each further
#'   simulation) is refused before anything is drawn.
#' @param mean,sd mean and standard deviation of the inhibition distances.
#' @section Windows:
#' `win` may be a polygon or a mask: the model runs in its frame (its
#' bounding rectangle) and the pattern is exactly the first `n` points that
#' fall in the window, the window being a view of a larger field, not a
#' boundary the points feel. R's generator is left where the run in the
#' frame leaves it; the run costs about frame area / window area times a
#' run in a rectangle of the window's area. See [windows].
#'
#' @param win the window: `c(xmin, xmax, ymin, ymax)`, a spatstat `owin`
#'   (a rectangle, a polygon or a mask), or a `ppp` (its window). The
#'   result keeps the window and its units.
#' @return A [`rovimal_pattern`][rovimal_pattern] with marks `dmin` (each
#'   point's inhibition distance) and `nrejects` (its rejected candidates),
#'   and `info$total_rejects`.
#' @references
#' Diggle, P. J., Besag, J. and Gleaves, J. T. (1976). Statistical analysis
#' of spatial point patterns by means of distance methods. *Biometrics*,
#' 32, 659--667.
#'
#' Galli-Resta, L., Novelli, E., Kryger, Z., Jacobs, G. H. and Reese, B. E.
#' (1999). Modelling the mosaic organization of rod and cone
#' photoreceptors with a minimal-spacing rule. *European Journal of
#' Neuroscience*, 11, 1461--1469.
#'
#' Diggle, P. J. (2013). *Statistical Analysis of Spatial and
#' Spatio-Temporal Point Patterns*, 3rd edition. Chapman and Hall/CRC.
#'
#' Illian, J., Penttinen, A., Stoyan, H. and Stoyan, D. (2008).
#' *Statistical Analysis and Modelling of Spatial Point Patterns*. Wiley.
#'
#' Baddeley, A., Rubak, E. and Turner, R. (2015). *Spatial Point Patterns:
#' Methodology and Applications with R*. Chapman and Hall/CRC.
#' @seealso [dminsd()], [dminl()], [dminlul()], [dminlul3d()], [dminlulfix2()] and
#'   [dminacc()] for the sequential models, [dminlulbd()] for the
#'   birth-and-death form; [rovimal_pattern] for the result,
#'   [simulations] for many runs, [stopped_early], [infeasible], and
#'   [as_solist()] for spatstat's envelopes.
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(42)
#' p <- dminsd(100, mean = 0.05, sd = 0.005)
#' summary(p)
dminsd <- function(n, mean, sd = 0, win = c(0, 1, 0, 1), ...,
                   verbose = FALSE, nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", min = 0)
  check_inhibition(mean, sd)
  w <- check_win(win)
  check_resolved(c(mean = mean), w)
  check_room(n, nsim)
  check_feasible("dminsd", n, mean, sd, w, per_point = TRUE)
  build <- sequential_builder(n, "dminsd", list(mean = mean, sd = sd), w,
                              shift = TRUE)
  simulations(sequential_runs(function(m, blank = na_double(m), unset = na_integer(m)) {
    .C("dminsd", w$sides[1], w$sides[2], m, mean, sd,
       xpts = blank, ypts = blank, dmins = blank, nrejects = unset,
       NAOK = TRUE, PACKAGE = "rovimal")
  }, n, w, shift = TRUE), nsim, cores, cluster, verbose, build = build)
}

#' Sequential inhibition with a fresh distance for every candidate
#'
#' Place `n` points one after another. Every candidate position draws a
#' fresh inhibition distance from a normal distribution with mean `mean`
#' and standard deviation `sd`, and is kept when no earlier point lies
#' closer than that distance; otherwise a new distance and a new position
#' are drawn for the same point.
#'
#' `dminl()` clamps a negative distance to 0 (so such a candidate is
#' always kept). `dminlul()` redraws the distance until it lies strictly
#' between `lower` and `upper` (a negative `upper` means no upper bound).
#'
#' A completed run writes a closing line, kept in the result's `console`:
#' the total of rejected candidates and the packing density `n * pi *
#' mean^2 / (4 * area)`.
#'
#' @section Reject cap and retry limit:
#' A run stops at its 1,000,000th rejected candidate, counted over all
#' points. A bounded draw that misses the bounds 10,000,000 times in a row
#' also stops the run (bounds that no draw can meet at all are refused
#' before anything is drawn). The result then holds the points placed so
#' far, with the first x coordinate lost (`NA`), `success` is `FALSE` and
#' a warning of class `"rovimal_reject_cap"` or `"rovimal_retry_limit"`
#' says which stopped it ([stopped_early]). A request that packs the
#' points beyond what runs reach before the cap is warned before anything
#' is drawn ([infeasible]).
#'
#' @inheritSection dminsd Units
#' @inheritSection dminsd Windows
#' @inheritParams dminsd
#' @inheritParams simulations
#' @param lower,upper bounds of the inhibition distance: a draw is kept
#'   when `lower < d` and (`upper < 0` or `d < upper`).
#' @return A [`rovimal_pattern`][rovimal_pattern] with marks `dmin` (the
#'   distance of each point's accepted candidate) and `nrejects` (its
#'   rejected candidates), and `info$total_rejects`.
#' @inherit dminsd references seealso
#' @export
#' @examples
#' set.seed(1)
#' p <- dminlul(150, mean = 0.05, sd = 0.01, lower = 0.03, upper = 0.07)
#' summary(p$marks$dmin)
#' q <- dminl(100, mean = 0.05, sd = 0.02, win = c(0, 2, 0, 1))
dminl <- function(n, mean, sd = 0, win = c(0, 1, 0, 1), ..., verbose = FALSE,
                  nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", min = 0)
  check_inhibition(mean, sd)
  w <- check_win(win)
  check_resolved(c(mean = mean), w)
  check_room(n, nsim)
  check_feasible("dminl", n, mean, sd, w)
  build <- sequential_builder(n, "dminl", list(mean = mean, sd = sd), w,
                              shift = TRUE)
  simulations(sequential_runs(function(m, blank = na_double(m), unset = na_integer(m)) {
    .C("dminl", w$sides[1], w$sides[2], m, mean, sd, 0L,
       xpts = blank, ypts = blank, dmins = blank, nrejects = unset,
       NAOK = TRUE, PACKAGE = "rovimal")
  }, n, w, shift = TRUE), nsim, cores, cluster, verbose, build = build)
}

#' @rdname dminl
#' @export
dminlul <- function(n, mean, sd = 0, lower = 0, upper = -1,
                    win = c(0, 1, 0, 1), ..., verbose = FALSE, nsim = 1,
                    cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  d <- check_distance_law(mean, sd, lower, upper)
  check_placeable(d$mean, d$lower)
  w <- check_win(win)
  check_resolved(c(mean = d$mean), w)
  check_room(n, nsim)
  check_feasible("dminlul", n, d$mean, d$sd, w)
  build <- sequential_builder(n, "dminlul", d, w)
  simulations(sequential_runs(function(m, blank = na_double(m), unset = na_integer(m)) {
    .C("dminlul", w$bounds, m, d$mean, d$sd, d$lower, d$upper, 0L,
       xpts = blank, ypts = blank, dmins = blank, nrejects = unset,
       NAOK = TRUE, PACKAGE = "rovimal")
  }, n, w), nsim, cores, cluster, verbose, build = build)
}


#' Sequential inhibition in a box
#'
#' The three-dimensional form of [dminlul()]: `n` points placed one
#' after another in the box `win`, every candidate with a fresh distance
#' drawn between `lower` and `upper`. A completed run writes the total of
#' rejected candidates and the packing density `n * pi * mean^3 / (6 *
#' volume)` in its `console`.
#'
#' @inheritSection dminl Reject cap and retry limit
#' @inheritSection dminsd Units
#' @inheritParams dminl
#' @inheritParams simulations
#' @param win the box: `c(xmin, xmax, ymin, ymax, zmin, zmax)`, a spatstat
#'   `box3`, or a `pp3` (its box). The result keeps the box's units.
#' @return A [`rovimal_pattern`][rovimal_pattern] with `z` coordinates;
#'   its plot shows the x-y projection coloured by z.
#' @inherit dminsd references seealso
#' @export
#' @examples
#' set.seed(3)
#' p <- dminlul3d(200, mean = 0.1, sd = 0.01, lower = 0.05)
#' plot(p)
dminlul3d <- function(n, mean, sd = 0, lower = 0, upper = -1,
                      win = c(0, 1, 0, 1, 0, 1), ..., verbose = FALSE,
                      nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  d <- check_distance_law(mean, sd, lower, upper)
  check_placeable(d$mean, d$lower)
  w <- check_win(win, box = TRUE)
  check_resolved(c(mean = d$mean), w)
  check_room(n, nsim)
  check_feasible("dminlul3d", n, d$mean, d$sd, w)
  blank <- na_double(n)
  unset <- na_integer(n)
  build <- sequential_builder(n, "dminlul3d", d, w, z = TRUE, shift = TRUE)
  simulations(function() {
    .C("dminlul3d", w$sides[1], w$sides[2], w$sides[3], n, d$mean, d$sd,
       d$lower, d$upper, 0L, xpts = blank, ypts = blank, zpts = blank,
       dmins = blank, nrejects = unset, NAOK = TRUE, PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = build)
}

#' Sequential inhibition beside fixed points
#'
#' [dminlul()] in a window that already holds fixed points: a candidate
#' must also lie more than `dfix` away from every fixed point (a candidate
#' at exactly `dfix` is rejected, while one at exactly its own inhibition
#' distance from a placed point is kept). The fixed points may lie inside
#' the window or outside it; they are not part of the pattern.
#'
#' Candidates rejected by the fixed points are counted apart, in
#' `info$fixed_rejects`; they do not count towards the reject cap nor the
#' closing line's total.
#'
#' @section Reject cap and retry limits:
#' As for [dminlul()]; moreover a point whose candidates the fixed points
#' reject 10,000,000 times stops the run the same way.
#'
#' @inheritSection dminsd Windows
#' @section Units:
#' As for [dminsd()]; moreover, without fixed points the nearest one
#' counts as 9,999,999 away, so a `dfix` at or above it is then refused.
#'
#' @inheritParams dminl
#' @inheritParams simulations
#' @param xfix,yfix coordinates of the fixed points (possibly none).
#' @param dfix exclusion distance around each fixed point.
#' @return A [`rovimal_pattern`][rovimal_pattern] whose `fixed` holds the
#'   fixed points (shown as crosses by its plot).
#' @inherit dminsd references seealso
#' @export
#' @examples
#' set.seed(7)
#' p <- dminlulfix2(80, mean = 0.06, sd = 0.01, lower = 0.03,
#'                  xfix = c(0.3, 0.7), yfix = c(0.5, 0.5), dfix = 0.15)
#' p$info$fixed_rejects
#' plot(p)
dminlulfix2 <- function(n, mean, sd = 0, lower = 0, upper = -1,
                        xfix = numeric(0), yfix = numeric(0), dfix = 0,
                        win = c(0, 1, 0, 1), ..., verbose = FALSE, nsim = 1,
                        cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  d <- check_distance_law(mean, sd, lower, upper)
  xfix <- check_vector(xfix, "xfix")
  yfix <- check_vector(yfix, "yfix", len = length(xfix))
  dfix <- check_number(dfix, "dfix")
  w <- check_win(win)
  check_fixed(d, w$bounds, xfix, yfix, dfix)
  check_resolved(c(mean = d$mean, dfix = dfix), w)
  check_room(n, nsim)
  check_feasible("dminlulfix2", n, d$mean, d$sd, w)
  pattern_of <- sequential_builder(n, "dminlulfix2", c(d, list(dfix = dfix)), w,
                                   fixed = data.frame(x = xfix, y = yfix))
  simulations(sequential_runs(function(m, blank = na_double(m),
                                       counts = c(na_integer(m), 0L)) {
    .C("dminlulfix2", w$bounds, m, d$mean, d$sd, d$lower, d$upper, 0L,
       xpts = blank, ypts = blank, dmins = blank, nrejects = counts,
       xfix, yfix, length(xfix), dfix, NAOK = TRUE, PACKAGE = "rovimal")
  }, n, w, counted = TRUE), nsim, cores, cluster, verbose, build = function(out, console) {
    # the count past the points' is that of the fixed points' rejects
    fixed_rejects <- out$nrejects[n + 1L]
    out$nrejects <- out$nrejects[seq_len(n)]
    pattern_of(out, console, info = list(fixed_rejects = fixed_rejects))
  })
}

#' Sequential inhibition by acceptance probability
#'
#' Places `n` points one after another, uniformly in `win`; a candidate
#' whose nearest earlier point lies at distance `r` is kept with a
#' probability `p` read from the table `acc`: certainly when r > `dmax`,
#' otherwise with `p = acc[k + 1] + (r - k) * (acc[k + 2] - acc[k + 1]) /
#' dstep`, where `k = trunc(r)` (so `acc[1]` is the probability at
#' distance 0, `acc[2]` at distance 1, and so on). A probability of 1 or
#' more keeps the candidate, one of 0 or less rejects it.
#'
#' @section The table in a small window:
#' The table is indexed by whole distances, in the units of the window.
#' In the unit square every distance is below 1.5, and those that matter
#' are below 1, where `k` is 0 and `p = acc[1] + r * (acc[2] - acc[1]) /
#' dstep`: a straight line from `acc[1]` at distance 0 whose slope
#' `dstep` sets. For example, `acc = c(0, 1)`, `dstep = 0.05` and `dmax =
#' 0.05` give a probability rising from 0 at distance 0 to 1 at distance
#' 0.05, and certain acceptance beyond:
#' \preformatted{
#' dminacc(100, acc = c(0, 1), dmax = 0.05, dstep = 0.05)
#' }
#' A curve with more steps is easier to give at the table's own scale:
#' simulate in a window measured in smaller units, `win = c(0, 100, 0,
#' 100)` with the table in hundredths, and divide the coordinates by 100.
#'
#' @inheritSection dminsd Windows
#' @section Retry limit:
#' A point whose candidates are rejected 10,000,000 times (no position left
#' with a positive probability) stops the run: the result holds the points
#' placed so far, with the first x coordinate lost (`NA`), `success` is
#' `FALSE`, and a warning of class `"rovimal_retry_limit"` says so
#' ([stopped_early]).
#'
#' @inheritParams dminsd
#' @inheritParams simulations
#' @param acc acceptance probabilities at distances 0, 1, 2, ... (in the
#'   window's units); it needs at least `trunc(dmax) + 2` entries when
#'   `dmax >= 0`.
#' @param dmax distance beyond which a candidate is kept without a draw.
#' @param dstep the distance over which the probability moves from one
#'   entry to the next (the divisor of the slope between neighbouring
#'   entries); 1 reads the table as it is.
#' @return A [`rovimal_pattern`][rovimal_pattern] with mark `nrejects`.
#' @inherit dminsd references seealso
#' @export
#' @examples
#' set.seed(2)
#' acc <- c(0, 0, 0.5, 1, 1)   # distances 0..4, in units of the window
#' p <- dminacc(100, acc = acc, dmax = 3, win = c(0, 50, 0, 50))
#' p
dminacc <- function(n, acc, dmax, dstep = 1, win = c(0, 1, 0, 1), ...,
                    verbose = FALSE, nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  a <- check_acc_table(acc, dmax, dstep)
  w <- check_win(win)
  check_room(n, nsim)
  build <- sequential_builder(n, "dminacc", a, w,
                              marks = "nrejects", shift = TRUE)
  simulations(sequential_runs(function(m, blank = na_double(m), unset = na_integer(m)) {
    .C("dminacc", w$sides[1], w$sides[2], m, a$acc, a$dmax, a$dstep,
       xpts = blank, ypts = blank, nrejects = unset, NAOK = TRUE,
       PACKAGE = "rovimal")
  }, n, w, shift = TRUE), nsim, cores, cluster, verbose, build = build)
}

