# The d_min family: points placed one after another, each candidate kept
# only when no earlier point lies closer than its inhibition distance.

# Builds the pattern of a sequential simulator from the vectors `.C`
# returned. The outputs start as NA, so the points the library placed are
# exactly those whose y coordinate it wrote; a run that stopped early
# (reject cap or retry limit) has placed fewer than `npts`, and its first
# x coordinate carries the library's error signal, not a coordinate.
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
#' @export
#' @examples
#' set.seed(42)
#' p <- dminsd(100, mean = 0.05, sd = 0.005)
#' summary(p)
dminsd <- function(npts, mean, sd = 0, width = 1, height = 1) {
  npts <- check_count(npts, "npts")
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", min = 0)
  width <- check_positive(width, "width")
  height <- check_positive(height, "height")
  out <- .C("dminsd", width, height, npts, mean, sd,
            xpts = rep(NA_real_, npts), ypts = rep(NA_real_, npts),
            dmins = rep(NA_real_, npts), nrejects = rep(NA_integer_, npts),
            NAOK = TRUE, PACKAGE = "rovimal")
  sequential_pattern(out, npts, "dminsd",
                     params = list(mean = mean, sd = sd),
                     window = c(0, width, 0, height),
                     stop_reason = "reject cap: 1,000,000 candidates were rejected")
}
