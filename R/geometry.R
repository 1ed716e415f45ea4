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
  # An index outside the set would silently skip nothing.
  if (!(is_plain_number(skip) || (is.logical(skip) && all(is.na(skip)))) ||
      !length(skip) %in% c(1L, length(qx)) ||
      !all(is.na(skip) | (skip == round(skip) & skip >= 1 & skip <= length(x)))) {
    arg_error("skip", sprintf(
      "NA or whole-number indices from 1 to %d, one per query point or one for all",
      length(x)))
  }
  skip <- rep_len(skip, length(qx))
  skip <- ifelse(is.na(skip), -1L, as.integer(skip) - 1L)
  n <- length(x)
  out <- vapply(seq_along(qx), function(i) {
    r <- .C("rovnndp", x, y, n, qx[i], qy[i], skip[i],
            nearest = integer(1), dist = double(1), PACKAGE = "rovimal")
    c(r$nearest, r$dist)
  }, numeric(2))
  none <- out[1, ] < 0
  data.frame(nearest = ifelse(none, NA_integer_, as.integer(out[1, ]) + 1L),
             dist = ifelse(none, NA_real_, out[2, ]))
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
# installed, else nn_grid().
nn_dist <- function(x, y) {
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    spatstat.geom::nndist(x, y)
  } else {
    nn_grid(x, y)
  }
}

# The same from a grid of square cells, in R's vector arithmetic: each
# point is compared with the points of its cell and the eight around it.
# Any point beyond lies more than a cell's side away, so a nearest
# distance found within a side is final; the points left are searched
# again on a grid of cells four times larger. A point that another one
# duplicates is at distance 0, and only distinct locations are binned,
# so a heap of copies costs nothing. Squared distances are those of the
# library's rule, (x_k - x)^2 + (y_k - y)^2, so the roots are the same.
nn_grid <- function(x, y) {
  n <- length(x)
  at <- complex(real = x, imaginary = y)
  copied <- duplicated(at) | duplicated(at, fromLast = TRUE)
  best <- ifelse(copied, 0, Inf)
  distinct <- which(!duplicated(at))
  todo <- which(!copied)
  if (length(todo) == 0L) return(best)
  ux <- x[distinct]
  uy <- y[distinct]
  width <- max(diff(range(ux)), diff(range(uy)))
  area <- diff(range(ux)) * diff(range(uy))
  side <- if (area > 0) sqrt(2 * area / length(ux)) else width / length(ux)
  first <- TRUE
  while (length(todo) > 0L) {
    cells <- grid_cells(ux, uy, side)
    blocks <- lapply(block_offsets, block_cells, cells = cells,
                     qx = x[todo], qy = y[todo])
    # the first grid is made finer until no block holds too many points
    pairs <- sum(vapply(blocks, function(b) sum(cells$count[b$cell]), numeric(1)))
    if (first && pairs > 16 * n && side > width * 2^-40) {
      side <- side / 2
      next
    }
    first <- FALSE
    for (b in blocks) {
      count <- cells$count[b$cell]
      q <- todo[rep(b$q, count)]
      k <- distinct[cells$order[sequence(count, from = cells$start[b$cell])]]
      s <- (x[k] - x[q])^2 + (y[k] - y[q])^2
      s[k == q] <- Inf
      best <- pmin(best, group_min(q, s, n))
    }
    # with a margin for the rounding of the cell numbers
    todo <- todo[!(best[todo] < (side * 0.999)^2)]
    side <- side * 4
  }
  sqrt(best)
}

block_offsets <- list(c(-1, -1), c(-1, 0), c(-1, 1), c(0, -1), c(0, 0),
                      c(0, 1), c(1, -1), c(1, 0), c(1, 1))

# Points (x, y) binned in cells of `side` from the lower left corner:
# their cell numbers, sorted, with where each cell starts and how many it
# holds.
grid_cells <- function(x, y, side) {
  x0 <- min(x)
  y0 <- min(y)
  ix <- floor((x - x0) / side)
  iy <- floor((y - y0) / side)
  rows <- max(iy) + 1
  key <- ix * rows + iy
  o <- order(key)
  sorted <- key[o]
  keys <- unique(sorted)
  start <- match(keys, sorted)
  list(x0 = x0, y0 = y0, side = side, rows = rows, cols = max(ix) + 1,
       order = o, keys = keys, start = start,
       count = diff(c(start, length(key) + 1L)))
}

# For query points (qx, qy), the occupied cells at offset `o` from each
# one's cell: the queries that have one, q, and its index, cell.
block_cells <- function(o, cells, qx, qy) {
  ix <- floor((qx - cells$x0) / cells$side) + o[1]
  iy <- floor((qy - cells$y0) / cells$side) + o[2]
  inside <- ix >= 0 & ix < cells$cols & iy >= 0 & iy < cells$rows
  cell <- rep(NA_integer_, length(qx))
  cell[inside] <- match(ix[inside] * cells$rows + iy[inside], cells$keys)
  q <- which(!is.na(cell))
  list(q = q, cell = cell[q])
}

# The least s of each group g (whole numbers 1 to n), Inf for a group
# without values: in decreasing order, the last value written is the
# least.
group_min <- function(g, s, n) {
  out <- rep(Inf, n)
  o <- order(s, decreasing = TRUE)
  out[g[o]] <- s[o]
  out
}
