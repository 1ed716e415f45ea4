# Nearest neighbours and toroidal distances for users, on the library's
# own rules.

#' Nearest neighbours in a planar point set
#'
#' For each query point, the nearest point of the set `(x, y)`, by the
#' rule every simulator of the package uses: squared distances are
#' compared, and of several points at the same distance the one with the
#' lowest index wins.
#'
#' @param x,y coordinates of the point set, or a `"rovimal_pattern"` as `x`
#'   (its coordinates are used and `y` is left out).
#' @param qx,qy coordinates of the query points; by default the set
#'   itself.
#' @param skip for each query point the index (from 1) of one point of the
#'   set to leave out, or `NA` to leave none out; one value is used for
#'   every query point. By default, when the
#'   queries are the set itself, each point skips itself; otherwise
#'   nothing is skipped.
#' @return A data frame with one row per query point: `nearest`, the index
#'   (from 1) of the nearest point, and `dist`, its distance; both `NA`
#'   when no point was left to compare.
#' @export
#' @examples
#' nnd(c(0, 1, 3), c(0, 0, 0))
#' nnd(c(0, 1, 3), c(0, 0, 0), qx = 2, qy = 0)  # a tie: the lower index wins
nnd <- function(x, y, qx = x, qy = y, skip = NULL) {
  self <- missing(qx) && missing(qy)
  if (inherits(x, "rovimal_pattern")) {
    y <- x$y
    x <- x$x
  }
  x <- check_vector(x, "x")
  y <- check_vector(y, "y", len = length(x))
  qx <- check_vector(qx, "qx")
  qy <- check_vector(qy, "qy", len = length(qx))
  if (is.null(skip)) skip <- if (self) seq_along(qx) else NA
  skip <- check_skip(skip, length(x), length(qx))
  out <- nearest_batch(x, y, qx, qy, skip)
  none <- out$nearest < 0
  data.frame(nearest = ifelse(none, NA_integer_, out$nearest + 1L),
             dist = ifelse(none, NA_real_, out$dist))
}

# The library's nearest point of (x, y) to each query (qx, qy), query i
# leaving out point skip[i] (from 0; -1 for none), in one call: indices
# from 0 (-1 where no point was left) and distances.
nearest_batch <- function(x, y, qx, qy, skip) {
  r <- .C("rovnndp_batch", x, y, length(x), qx, qy, length(qx), skip,
          nearest = integer(length(qx)), dist = double(length(qx)),
          PACKAGE = "rovimal")
  list(nearest = r$nearest, dist = r$dist)
}

#' Distance on a torus
#'
#' Distance between points, measured on the torus that identifies
#' opposite sides of the rectangle `win` (each axis takes the shorter of
#' the direct and the wrapped difference, the periods being the sides of
#' `win`), or plain Euclidean distance when `torus` is `FALSE`. Arguments
#' are recycled.
#'
#' @param x1,y1,x2,y2 coordinates of the two points of each pair.
#' @param win the rectangle, as the simulators take it:
#'   `c(xmin, xmax, ymin, ymax)`, a rectangular `owin` or a `ppp`
#'   (ignored without `torus`).
#' @param torus `TRUE` to wrap around, `FALSE` for Euclidean distance.
#' @return A numeric vector of distances.
#' @export
#' @examples
#' dist2d_tor(1, 0, 9, 0, win = c(0, 10, 0, 10))                 # 2
#' dist2d_tor(1, 0, 9, 0, win = c(0, 10, 0, 10), torus = FALSE)  # 8
dist2d_tor <- function(x1, y1, x2, y2, win = c(0, 1, 0, 1), torus = TRUE) {
  x1 <- check_vector(x1, "x1")
  y1 <- check_vector(y1, "y1")
  x2 <- check_vector(x2, "x2")
  y2 <- check_vector(y2, "y2")
  torus <- check_flag(torus, "torus")
  if (torus) {
    sides <- check_win(win)$sides
    width <- sides[1]
    height <- sides[2]
  } else {
    width <- height <- 0
  }
  n <- max(length(x1), length(y1), length(x2), length(y2))
  if (min(length(x1), length(y1), length(x2), length(y2)) == 0L) return(double(0))
  x1 <- rep_len(x1, n); y1 <- rep_len(y1, n)
  x2 <- rep_len(x2, n); y2 <- rep_len(y2, n)
  # the library's rule, written with the same operations in R's vector
  # arithmetic, which gives the same bits
  if (torus) {
    dx <- torus_diff(x1, x2, width)
    dy <- torus_diff(y1, y2, height)
  } else {
    dx <- x1 - x2
    dy <- y1 - y2
  }
  sqrt(dx * dx + dy * dy)
}

# |a - b| on a circle of length `period`: the wrapped difference where it
# is not longer than the direct one, not reduced by whole periods first.
torus_diff <- function(a, b, period) {
  d <- abs(a - b)
  wrap <- period - d <= d
  d[wrap] <- period - d[wrap]
  d
}

# Nearest-neighbour distances of a set of at least two points, each to
# the others, as nnd() gives them: spatstat.geom's nndist() where it is
# installed, else the library's.
nn_dist <- function(x, y) {
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    spatstat.geom::nndist(x, y)
  } else {
    nearest_batch(x, y, x, y, seq_along(x) - 1L)$dist
  }
}
