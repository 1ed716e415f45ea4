# The d_min family: points placed one after another, each candidate kept
# only when no earlier point lies closer than its inhibition distance.

# Builds the pattern of a sequential simulator from the vectors `.C`
# returned. The outputs start as NA, so the points the library placed are
# exactly those whose y coordinate it wrote; a run that stopped early
# (reject cap or retry limit) has placed fewer than `npts`, and its first
# x coordinate carries the library's error signal, not a coordinate.
CAP_REASON <- "reject cap: 1,000,000 candidates were rejected"
CAP_OR_LIMIT_REASON <- paste(
  "stopped early: 1,000,000 candidates were rejected (reject cap), or",
  "a retry limit of 10,000,000 was reached (see the console)")

na_double <- function(n) rep(NA_real_, n)
na_integer <- function(n) rep(NA_integer_, n)

sequential_pattern <- function(out, npts, model, params, window,
                               stop_reason, marks = c("dmins", "nrejects"),
                               z = FALSE, fixed = NULL, info = list()) {
  placed <- sum(!is.na(out$ypts[seq_len(npts)]))
  keep <- seq_len(placed)
  mark_names <- c(dmins = "dmin", nrejects = "nrejects")
  p <- new_pattern(
    x = out$xpts[keep], y = out$ypts[keep],
    z = if (z) out$zpts[keep],
    window = window, model = model, params = params,
    marks = stats::setNames(lapply(marks, function(m) out[[m]][keep]),
                            mark_names[marks]),
    fixed = fixed,
    info = c(if ("nrejects" %in% marks)
               list(total_rejects = sum(out$nrejects[keep])), info))
  if (placed < npts) {
    if (placed > 0) p$x[1] <- NA_real_
    p <- fail_pattern(p, sprintf(
      "%s; %d of %d points were placed (the first x coordinate is lost)",
      stop_reason, placed, npts))
  }
  p
}

#' Sequential inhibition with one distance per point
#'
#' Places `npts` points one after another, uniformly in the rectangle
#' `[0, width] x [0, height]`. Each point first draws its own inhibition
#' distance from a normal distribution with mean `mean` and standard
#' deviation `sd`; its candidate positions are then drawn until one lies
#' at least that far from every point placed before it. The distance is
#' neither bounded nor clamped: a negative one accepts the first
#' candidate.
#'
#' The library prints a closing line on the console after every completed
#' run: the total of rejected candidates and the packing density
#' `npts * pi * mean^2 / (4 * width * height)`.
#'
#' @section Reject cap:
#' A run stops at its 1,000,000th rejected candidate (counted over all
#' points). The result then holds the points placed so far, with the first
#' x coordinate lost (`NA`), `success` is `FALSE`, and a warning says so.
#'
#' @param npts number of points.
#' @param mean,sd mean and standard deviation of the inhibition distances.
#' @param width,height sides of the window.
#' @return A [`rovimal_pattern`][rovimal_pattern] with marks `dmin` (each
#'   point's inhibition distance) and `nrejects` (its rejected candidates),
#'   and `info$total_rejects`.
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(42)
#' p <- dminsd(100, mean = 0.05, sd = 0.005)
#' summary(p)
dminsd <- function(npts, mean, sd = 0, width = 1, height = 1, nsim = 1,
                   cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", min = 0)
  width <- check_positive(width, "width")
  height <- check_positive(height, "height")
  simulations(function() {
    out <- .C("dminsd", width, height, npts, mean, sd,
              xpts = na_double(npts), ypts = na_double(npts),
              dmins = na_double(npts), nrejects = na_integer(npts),
              NAOK = TRUE, PACKAGE = "rovimal")
    sequential_pattern(out, npts, "dminsd",
                       params = list(mean = mean, sd = sd),
                       window = c(0, width, 0, height),
                       stop_reason = CAP_REASON)
  }, nsim, cores, cluster)
}

#' Sequential inhibition with a fresh distance for every candidate
#'
#' Place `npts` points one after another. Every candidate position draws a
#' fresh inhibition distance from a normal distribution with mean `mean`
#' and standard deviation `sd`, and is kept when no earlier point lies
#' closer than that distance; otherwise a new distance and a new position
#' are drawn for the same point.
#'
#' `dminl()` works in `[0, width] x [0, height]` and clamps a negative
#' distance to 0 (so such a candidate is always kept). `dminlul()` works in
#' a `field` and redraws the distance until it lies strictly between
#' `lower` and `upper` (a negative `upper` means no upper bound).
#'
#' Unless `quiet`, the library prints a closing line with the total of
#' rejected candidates and the packing density `npts * pi * mean^2 / (4 *
#' area)`.
#'
#' @section Reject cap and retry limit:
#' A run stops at its 1,000,000th rejected candidate, counted over all
#' points. A bounded draw that misses the bounds 10,000,000 times in a row
#' also stops the run (bounds that no draw can meet at all are refused
#' before anything is drawn). The result then holds the points placed so
#' far, with the first x coordinate lost (`NA`), `success` is `FALSE` and
#' a warning says so.
#'
#' @inheritParams dminsd
#' @inheritParams simulations
#' @param lower,upper bounds of the inhibition distance: a draw is kept
#'   when `lower < d` and (`upper < 0` or `d < upper`).
#' @param field the window, `c(xmin, xmax, ymin, ymax)`.
#' @param quiet `TRUE` to suppress the closing line.
#' @return A [`rovimal_pattern`][rovimal_pattern] with marks `dmin` (the
#'   distance of each point's accepted candidate) and `nrejects` (its
#'   rejected candidates), and `info$total_rejects`.
#' @export
#' @examples
#' set.seed(1)
#' p <- dminlul(150, mean = 0.05, sd = 0.01, lower = 0.03, upper = 0.07,
#'              quiet = TRUE)
#' summary(p$marks$dmin)
#' q <- dminl(100, mean = 0.05, sd = 0.02, width = 2)
dminl <- function(npts, mean, sd = 0, width = 1, height = 1, quiet = FALSE,
                  nsim = 1, cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", min = 0)
  width <- check_positive(width, "width")
  height <- check_positive(height, "height")
  quiet <- check_flag(quiet, "quiet")
  simulations(function() {
    out <- .C("dminl", width, height, npts, mean, sd, quiet,
              xpts = na_double(npts), ypts = na_double(npts),
              dmins = na_double(npts), nrejects = na_integer(npts),
              NAOK = TRUE, PACKAGE = "rovimal")
    sequential_pattern(out, npts, "dminl", params = list(mean = mean, sd = sd),
                       window = c(0, width, 0, height), stop_reason = CAP_REASON)
  }, nsim, cores, cluster)
}

#' @rdname dminl
#' @export
dminlul <- function(npts, mean, sd = 0, lower = 0, upper = -1,
                    field = c(0, 1, 0, 1), quiet = FALSE, nsim = 1,
                    cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  d <- check_distance_law(mean, sd, lower, upper)
  field <- check_field(field)
  quiet <- check_flag(quiet, "quiet")
  simulations(function() {
    out <- .C("dminlul", field, npts, d$mean, d$sd, d$lower, d$upper, quiet,
              xpts = na_double(npts), ypts = na_double(npts),
              dmins = na_double(npts), nrejects = na_integer(npts),
              NAOK = TRUE, PACKAGE = "rovimal")
    sequential_pattern(out, npts, "dminlul", params = d, window = field,
                       stop_reason = CAP_OR_LIMIT_REASON)
  }, nsim, cores, cluster)
}

# mean, sd, lower and upper of a bounded normal draw, checked together.
check_distance_law <- function(mean, sd, lower, upper) {
  d <- list(mean = check_number(mean, "mean"),
            sd = check_number(sd, "sd", min = 0),
            lower = check_number(lower, "lower"),
            upper = check_number(upper, "upper"))
  check_bounds(d$mean, d$sd, d$lower, d$upper)
  d
}

#' Sequential inhibition in a box
#'
#' The three-dimensional form of [dminlul()]: `npts` points placed one
#' after another in `[0, width] x [0, height] x [0, depth]`, every
#' candidate with a fresh distance drawn between `lower` and `upper`.
#' Unless `quiet`, the library prints the total of rejected candidates and
#' the packing density `npts * pi * mean^3 / (6 * volume)`.
#'
#' @inheritSection dminl Reject cap and retry limit
#' @inheritParams dminl
#' @inheritParams simulations
#' @param depth side of the box along z.
#' @return A [`rovimal_pattern`][rovimal_pattern] with `z` coordinates;
#'   its plot shows the x-y projection coloured by z.
#' @export
#' @examples
#' set.seed(3)
#' p <- dminlul3d(200, mean = 0.1, sd = 0.01, lower = 0.05, quiet = TRUE)
#' plot(p)
dminlul3d <- function(npts, mean, sd = 0, lower = 0, upper = -1, width = 1,
                      height = 1, depth = 1, quiet = FALSE, nsim = 1,
                      cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  d <- check_distance_law(mean, sd, lower, upper)
  width <- check_positive(width, "width")
  height <- check_positive(height, "height")
  depth <- check_positive(depth, "depth")
  quiet <- check_flag(quiet, "quiet")
  simulations(function() {
    out <- .C("dminlul3d", width, height, depth, npts, d$mean, d$sd, d$lower,
              d$upper, quiet, xpts = na_double(npts), ypts = na_double(npts),
              zpts = na_double(npts), dmins = na_double(npts),
              nrejects = na_integer(npts), NAOK = TRUE, PACKAGE = "rovimal")
    sequential_pattern(out, npts, "dminlul3d", params = d,
                       window = c(0, width, 0, height, 0, depth), z = TRUE,
                       stop_reason = CAP_OR_LIMIT_REASON)
  }, nsim, cores, cluster)
}

#' Sequential inhibition beside fixed points
#'
#' [dminlul()] in a field that already holds fixed points: a candidate
#' must also lie more than `dfix` away from every fixed point (a candidate
#' at exactly `dfix` is rejected, while one at exactly its own inhibition
#' distance from a placed point is kept). The fixed points may lie inside
#' the field or outside it; they are not part of the pattern.
#'
#' Candidates rejected by the fixed points are counted apart, in
#' `info$fixed_rejects`; they do not count towards the reject cap nor the
#' closing line's total.
#'
#' @section Reject cap and retry limits:
#' As for [dminlul()]; moreover a point whose candidates the fixed points
#' reject 10,000,000 times stops the run the same way.
#'
#' @inheritParams dminl
#' @inheritParams simulations
#' @param xfix,yfix coordinates of the fixed points (possibly none).
#' @param dfix exclusion distance around each fixed point.
#' @return A [`rovimal_pattern`][rovimal_pattern] whose `fixed` holds the
#'   fixed points (shown as crosses by its plot).
#' @export
#' @examples
#' set.seed(7)
#' p <- dminlulfix2(80, mean = 0.06, sd = 0.01, lower = 0.03,
#'                  xfix = c(0.3, 0.7), yfix = c(0.5, 0.5), dfix = 0.15,
#'                  quiet = TRUE)
#' p$info$fixed_rejects
#' plot(p)
dminlulfix2 <- function(npts, mean, sd = 0, lower = 0, upper = -1,
                        field = c(0, 1, 0, 1), xfix = numeric(0),
                        yfix = numeric(0), dfix = 0, quiet = FALSE,
                        nsim = 1, cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  d <- check_distance_law(mean, sd, lower, upper)
  field <- check_field(field)
  xfix <- check_vector(xfix, "xfix")
  yfix <- check_vector(yfix, "yfix", len = length(xfix))
  dfix <- check_number(dfix, "dfix")
  quiet <- check_flag(quiet, "quiet")
  simulations(function() {
    out <- .C("dminlulfix2", field, npts, d$mean, d$sd, d$lower, d$upper, quiet,
              xpts = na_double(npts), ypts = na_double(npts),
              dmins = na_double(npts), nrejects = c(na_integer(npts), 0L),
              xfix, yfix, length(xfix), dfix, NAOK = TRUE, PACKAGE = "rovimal")
    fixed_rejects <- out$nrejects[npts + 1L]
    out$nrejects <- out$nrejects[seq_len(npts)]
    sequential_pattern(out, npts, "dminlulfix2", params = c(d, list(dfix = dfix)),
                       window = field, fixed = data.frame(x = xfix, y = yfix),
                       info = list(fixed_rejects = fixed_rejects),
                       stop_reason = CAP_OR_LIMIT_REASON)
  }, nsim, cores, cluster)
}

#' Sequential inhibition by acceptance probability
#'
#' Places `npts` points one after another, uniformly in `[0, width] x
#' [0, height]`; a candidate whose nearest earlier point lies at distance
#' `r` is kept with a probability read from the table `acc`: certainly when
#' r > `dmax`, otherwise with probability `p = acc[k] + (r - k) *
#' (acc[k + 1] - acc[k]) / dstep`, where `k = trunc(r)` and `acc[k]` (from
#' 0) is the probability at distance `k`. Nothing is printed.
#'
#' @section Retry limit:
#' A point whose candidates are rejected 10,000,000 times (no position left
#' with a positive probability) stops the run: the result holds the points
#' placed so far, with the first x coordinate lost (`NA`), `success` is
#' `FALSE` and a warning says so.
#'
#' @inheritParams dminsd
#' @inheritParams simulations
#' @param acc acceptance probabilities at distances 0, 1, 2, ...; it needs
#'   at least `trunc(dmax) + 2` entries when `dmax >= 0`.
#' @param dmax distance beyond which a candidate is kept without a draw.
#' @param dstep divisor of the slope between neighbouring entries.
#' @return A [`rovimal_pattern`][rovimal_pattern] with mark `nrejects`.
#' @export
#' @examples
#' set.seed(2)
#' acc <- c(0, 0, 0.5, 1, 1)   # distances 0..4, in units of the window
#' p <- dminacc(100, acc = acc, dmax = 3, width = 50, height = 50)
#' p
dminacc <- function(npts, acc, dmax, dstep = 1, width = 1, height = 1,
                    nsim = 1, cores = 1, cluster = NULL) {
  npts <- check_count(npts, "npts")
  a <- check_acc_table(acc, dmax, dstep)
  width <- check_positive(width, "width")
  height <- check_positive(height, "height")
  simulations(function() {
    out <- .C("dminacc", width, height, npts, a$acc, a$dmax, a$dstep,
              xpts = na_double(npts), ypts = na_double(npts),
              nrejects = na_integer(npts), NAOK = TRUE, PACKAGE = "rovimal")
    sequential_pattern(out, npts, "dminacc", params = a,
                       window = c(0, width, 0, height), marks = "nrejects",
                       stop_reason = paste(
                         "retry limit: 10,000,000 candidates of one point",
                         "were rejected"))
  }, nsim, cores, cluster)
}

# An acceptance table acc, dmax, dstep, checked together: the test reads
# entry trunc(r) + 1 for every r up to dmax, and divides by dstep.
check_acc_table <- function(acc, dmax, dstep) {
  a <- list(acc = check_vector(acc, "acc"), dmax = check_number(dmax, "dmax"),
            dstep = check_number(dstep, "dstep"))
  if (a$dstep == 0) arg_error("dstep", "a non-zero number")
  if (a$dmax >= 0 && length(a$acc) < trunc(a$dmax) + 2) {
    arg_error("acc", sprintf(
      "a vector of at least trunc(dmax) + 2 = %.0f entries (it has %d)",
      trunc(a$dmax) + 2, length(a$acc)))
  }
  a
}
