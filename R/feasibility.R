# The up-front warning for d_min requests that pack more points than the
# model reaches within its reject cap. The figures are measured by
# bench/feasibility.R: the packing density that 95% of runs got past
# before the cap stopped them, by the window's edge term (edges leave
# more room, so small windows reach more), and for dminsd how a spread of
# distances lowers it.

#' Requests that pack the points too densely
#'
#' Sequential inhibition cannot place points at a fixed distance beyond a
#' certain packing density: the free room runs out ("jamming") when the
#' discs of diameter `mean` around the points cover about 0.547 of a large
#' window in the plane, and about 0.38 of a large box, long before they
#' could touch all round. Near that limit the candidates of each new point
#' are mostly rejected, and the run stops at its reject cap (1,000,000
#' rejected candidates in all) with only part of the pattern placed.
#'
#' Before anything is drawn, [dminsd()], [dminl()], [dminlul()],
#' [dminlulfix2()] and [dminlul3d()] therefore compare the packing density
#' of the request, `n * pi * mean^2 / 4` over the window's area (`n * pi *
#' mean^3 / 6` over the box's volume), with the density that 95% of runs
#' of the same size reached in simulation before their reject cap, and
#' warn (class `"rovimal_infeasible"`) when it lies beyond: runs will then
#' stop early, more of them the further beyond it lies, until none
#' succeeds. The measured density depends on the edge
#' term, the window's perimeter times half of `mean` over its area (its
#' surface in a box): edges leave room, so small windows reach more, from
#' about 0.54 in a large square to 0.77 for eight points in the plane, and
#' from 0.41 to 0.76 in a box. For [dminsd()], whose points each draw
#' one distance, a spread of distances lowers it: to 83% of the fixed
#' distance's figure at `sd = 0.1 * mean`, 70% at `0.2 * mean` and 55% at
#' `0.3 * mean`. The simulators that draw a fresh distance for every
#' candidate pack more densely with a spread, and are only checked for
#' `sd = 0`.
#'
#' The check warns and then simulates as asked: the limit is statistical,
#' and a run may still succeed.
#'
#' @name infeasible
#' @seealso [stopped_early] for what a run that stops returns.
#' @examples
#' # 42 points of distance 0.125 +- 0.03 in the unit square: a packing
#' # density of 0.515, beyond what most runs reach
#' set.seed(1)
#' sims <- suppressWarnings(dminsd(42, 0.125, 0.03, nsim = 20))
#' summary(sims)
NULL

# The measured density (5% quantile over the runs) by edge term, for one
# fixed distance; between the points, linear in the edge term, beyond
# them the nearest value.
FEASIBLE_PLANE <- list(
  edge = c(0.0373, 0.0528, 0.0746, 0.118, 0.167, 0.258, 0.373, 0.528, 0.746),
  density = c(0.540, 0.548, 0.556, 0.569, 0.585, 0.599, 0.629, 0.656, 0.766))
FEASIBLE_BOX <- list(
  edge = c(0.270, 0.340, 0.461, 0.581, 0.776, 0.993, 1.25, 1.58),
  density = c(0.412, 0.435, 0.469, 0.502, 0.552, 0.608, 0.684, 0.760))
# dminsd: the share of that density reached with sd = ratio * mean.
SPREAD_RATIO <- c(0, 0.1, 0.2, 0.3)
SPREAD_SHARE <- c(1, 0.825, 0.695, 0.555)

# Linear interpolation in a table of increasing `x`, the nearest value
# beyond its ends (stats::approx() costs more than a small simulation).
interpolate <- function(x, y, at) {
  k <- findInterval(at, x)
  if (k == 0L) return(y[1])
  if (k == length(x)) return(y[k])
  y[k] + (at - x[k]) * (y[k + 1L] - y[k]) / (x[k + 1L] - x[k])
}

# Warns before the draw when `n` points of distance `mean` (and `sd`,
# for a model that draws one distance per point) pack `win` beyond the
# measured density.
check_feasible <- function(model, n, mean, sd, w, per_point = FALSE) {
  if (n < 2 || !(mean > 0) || (sd > 0 && !per_point)) return(invisible(TRUE))
  box <- length(w$sides) == 3L
  # the run fills the frame at the window's intensity: its density is the
  # window's, its edges the frame's (a thin or holed window keeps no room
  # at its own edges, which are no edges of the field)
  size <- prod(w$sides)
  density <- if (box) n * pi * mean^3 / 6 / w$area else n * pi * mean^2 / 4 / w$area
  edge <- mean / 2 * (if (box) {
    2 * (w$sides[1] * w$sides[2] + w$sides[1] * w$sides[3] +
           w$sides[2] * w$sides[3])
  } else {
    2 * (w$sides[1] + w$sides[2])
  }) / size
  table <- if (box) FEASIBLE_BOX else FEASIBLE_PLANE
  limit <- interpolate(table$edge, table$density, edge)
  if (sd > 0) limit <- limit * interpolate(SPREAD_RATIO, SPREAD_SHARE, sd / mean)
  if (density <= limit) return(invisible(TRUE))
  classed_warning("rovimal_infeasible", sprintf(paste(
    "%s: %d points of distance %s%s ask for a packing density of %.3f",
    "in this %s, beyond %.3f, which 95%% of such runs reach before their",
    "reject cap; expect runs to stop early, the more the further beyond",
    "(see ?infeasible)"),
    model, n, format(signif(mean, 4)),
    if (sd > 0) sprintf(" (sd %s)", format(signif(sd, 4))) else "",
    density, if (box) "box" else "window", limit))
  invisible(FALSE)
}
