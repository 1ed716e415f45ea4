# The summary functions of a fit, computed from patterns held as plain
# coordinates.

# A data or simulated pattern as list(x, y, z, type, window), from a
# rovimal_pattern, a ppp or a pp3; `name` names the argument in errors.
fit_points <- function(X, name = "X") {
  p <- read_pattern(X)
  if (is.null(p)) arg_error(name, "a ppp, a pp3 or a rovimal_pattern")
  if (!p$success) arg_error(name, "a completed pattern (this run stopped early)")
  type <- if (inherits(X, "rovimal_pattern")) p$type else if (is.factor(p$marks)) p$marks
  list(x = p$x, y = p$y, z = p$z, type = type, window = p$window$bounds,
       unitname = p$window$unitname, owin = p$window$owin)
}

# What keeps a pattern's points from being summarised, as a phrase, or
# NULL: coordinates that are not finite, or points outside the window (a
# ppp made with check = FALSE may hold both).
points_fault <- function(pts) {
  w <- pts$window
  finite <- is.finite(pts$x) & is.finite(pts$y)
  inside <- pts$x >= w[1] & pts$x <= w[2] & pts$y >= w[3] & pts$y <= w[4]
  if (!is.null(pts$z)) {
    finite <- finite & is.finite(pts$z)
    inside <- inside & pts$z >= w[5] & pts$z <= w[6]
  }
  if (!all(finite)) {
    return(sprintf("%s a coordinate that is not finite",
                   count_points(sum(!finite), "has", "have")))
  }
  if (!is.null(pts$owin)) inside <- inside & spatstat.geom::inside.owin(pts$x, pts$y, pts$owin)
  if (!all(inside)) return(sprintf("%s outside its window", count_points(sum(!inside), "lies", "lie")))
  NULL
}

# Pairs of points closer than rmax, each once: their distance and the
# inverse of the area (volume) of the window shifted by their difference,
# which weights them in the translation correction. In a polygon or mask
# that area is the set covariance of the window's mask, looked up as
# spatstat's edge.Trans() does (which digitises a polygon first), the
# weight relative to the window's area capped at spatstat's "maxedgewt".
close_pairs <- function(pts, rmax) {
  w <- pts$window
  X <- as_spatstat_points(utils::modifyList(pts, list(type = NULL)))
  cp <- spatstat.geom::closepairs(X, rmax, twice = FALSE, what = "ijd")
  if (!is.null(pts$owin)) {
    g <- window_geometry(pts)
    cover <- spatstat.geom::lookup.im(g$setcov, pts$x[cp$j] - pts$x[cp$i],
                                      pts$y[cp$j] - pts$y[cp$i], naok = TRUE, strict = FALSE)
    relative <- pmin(g$mask_area / cover, spatstat.geom::spatstat.options("maxedgewt"))
    return(list(i = cp$i, j = cp$j, d = cp$d, weight = relative / g$area))
  }
  overlap <- (w[2] - w[1] - abs(pts$x[cp$i] - pts$x[cp$j])) *
    (w[4] - w[3] - abs(pts$y[cp$i] - pts$y[cp$j]))
  if (!is.null(pts$z)) overlap <- overlap * (w[6] - w[5] - abs(pts$z[cp$i] - pts$z[cp$j]))
  list(i = cp$i, j = cp$j, d = cp$d, weight = 1 / overlap)
}

# What the edge corrections of a polygon or mask window need, computed
# once per window: its area, its mask (spatstat's digital form, 128
# pixels a side) and the mask's area and set covariance. A pattern may
# carry it as `geometry` (the data's, handed to its simulations).
window_geometry <- function(pts) {
  if (!is.null(pts$geometry)) return(pts$geometry)
  mask <- spatstat.geom::as.mask(pts$owin)
  list(area = spatstat.geom::area.owin(pts$owin), mask_area = spatstat.geom::area.owin(mask),
       setcov = spatstat.geom::setcov(mask))
}

# `pts` with its window's geometry, where it is a polygon or mask.
with_geometry <- function(pts) {
  if (!is.null(pts$owin)) pts$geometry <- window_geometry(pts)
  pts
}

# The area of a pattern's window (the volume of its box).
points_area <- function(pts) {
  if (is.null(pts$owin)) window_volume(pts$window) else window_geometry(pts)$area
}

# Sum of `weight` over the pairs at distance <= r, for each r.
cumulative_at <- function(d, weight, r) {
  o <- order(d)
  c(0, cumsum(weight[o]))[findInterval(r, d[o]) + 1L]
}

# L (or its 3-D form) with translation correction, between the points
# `from` and `to` (logical vectors); the same set gives the one-type L.
# The squared intensity is estimated as spatstat's Lest() and K3est() do
# (n (n - 1) / area^2 in the plane, n^2 / volume^2 in a box), so the
# values are theirs.
l_translate <- function(pts, pairs, r, from, to) {
  volume <- points_area(pts)
  keep <- (from[pairs$i] & to[pairs$j]) | (from[pairs$j] & to[pairs$i])
  same <- identical(from, to)
  nf <- sum(from)
  nt <- if (!same) sum(to) else if (is.null(pts$z)) nf - 1 else nf
  k <- volume^2 / (nf * nt) * (if (same) 2 else 1) *
    cumulative_at(pairs$d[keep], pairs$weight[keep], r)
  if (is.null(pts$z)) sqrt(k / pi) else (3 * k / (4 * pi))^(1 / 3)
}

# The nearest-neighbour distance function G, reduced-sample (border)
# estimate: the points at least r from the edge, and of those the share
# whose nearest neighbour lies within r.
g_border <- function(pts, r) {
  nn <- nn_distances(pts)
  edge <- edge_distances(pts)
  vapply(r, function(s) {
    inside <- edge >= s
    if (any(inside)) mean(nn[inside] <= s) else NA_real_
  }, numeric(1))
}

FIT_SUMMARIES <- c("L", "G")

# The summary functions of a fit: built-in names ("L", "G") or a function
# of (X, r) returning numbers, evaluated over r in (0, rmax] at `nr`
# values, for the data's patterns (a list, from fit_data(), or one
# pattern). Returns the
# r values, the function that maps a simulation's patterns to one vector
# (all summaries end to end, each scaled to be free of units, for each
# pattern in turn; or with `pool` "summaries" their average weighted by
# the patterns' points), each value's weight in the contrast (`weight`:
# the pattern's share over nr), and the labels of one pattern's parts.
summary_spec <- function(summary, data, rmax, nr, pool = "points") {
  if (!is.null(data$x)) data <- list(data)
  data <- lapply(data, with_geometry)
  custom <- is.function(summary)
  pts <- data[[1]]
  if (!custom) {
    if (!is.character(summary) || length(summary) < 1L || anyNA(summary) ||
        !all(summary %in% FIT_SUMMARIES) || anyDuplicated(summary)) {
      arg_error("summary", sprintf("a function of (X, r), or one or more of %s",
                                   paste(sprintf("\"%s\"", FIT_SUMMARIES), collapse = ", ")))
    }
    if (!is.null(pts$type) && !identical(summary, "L")) {
      arg_error("summary", "\"L\" (the cross-type L functions) or a function for a two-type pattern")
    }
  }
  if (!custom && "L" %in% summary) for (p in data) check_squared_volume(p$window)
  r <- rmax * seq_len(nr) / nr
  one <- function(p) {
    if (custom) {
      # spatstat's estimators want r from 0 (pcf: "First r value must be 0")
      v <- summary(as_spatstat_points(p), c(0, r))
      return(as.double(v))
    }
    pairs <- close_pairs(p, rmax)
    unlist(lapply(summary, function(s) {
      if (s == "G") return(g_border(p, r))
      if (is.null(p$type)) {
        all_pts <- rep(TRUE, length(p$x))
        return(l_translate(p, pairs, r, all_pts, all_pts) / rmax)
      }
      # By position: a simulator may label the types its own way.
      one <- as.integer(p$type) == 1L
      two <- !one
      c(l_translate(p, pairs, r, one, one), l_translate(p, pairs, r, two, two),
        l_translate(p, pairs, r, one, two)) / rmax
    }), use.names = FALSE)
  }
  share <- pattern_weights(data, pool)
  pooled <- identical(pool, "summaries")
  values <- function(ps) {
    # A simulation of pattern k lies in pattern k's window.
    parts <- lapply(seq_along(ps), function(k) one(with_data_geometry(ps[[k]], data[[k]])))
    if (pooled) Reduce(`+`, Map(`*`, share, parts)) else unlist(parts)
  }
  labels <- if (custom) "custom" else if (!is.null(pts$type)) {
    sprintf("L%s", c("11", "22", "12"))
  } else summary
  parts <- lapply(data, one)
  data_values <- if (pooled) Reduce(`+`, Map(`*`, share, parts)) else unlist(parts)
  if (custom) {
    check_custom_values(data_values)
  } else {
    check_informative(parts, labels, data, rmax)
  }
  weight <- if (pooled) rep(1 / nr, length(data_values)) else
    rep(share / nr, lengths(parts))
  list(r = r, rmax = rmax, values = values, data = data_values, weight = weight,
       labels = labels, custom = custom, summary = summary,
       window = pts$window, windows = lapply(data, `[[`, "window"),
       owins = lapply(data, `[[`, "owin"), typed = !is.null(pts$type), pool = pool)
}

# Simulated pattern `p` with the geometry of the data pattern `pts`
# whose window it shares.
with_data_geometry <- function(p, pts) {
  if (!is.null(p$owin)) p$geometry <- pts$geometry
  p
}

# The translation-corrected L divides by the window's squared area (or
# volume), which must be a normal double for the values to mean anything.
check_squared_volume <- function(w) {
  v <- window_volume(w)
  if (is.finite(v^2) && v^2 >= .Machine$double.xmin) return(invisible(v))
  what <- if (length(w) == 6L) "volume" else "area"
  sides <- if (length(w) == 6L) 50L else 70L
  arg_error("X", sprintf(paste(
    "in a window whose %s squared is a double (its %s is %s, whose square",
    "%s in L's translation correction): measure in other units, in which",
    "its sides lie between 1e-%d and 1e%d"), what, what, format(v),
    if (v > 1) "overflows" else "underflows to 0", sides, sides))
}

# A built-in summary of the data that is 0 over all of (0, rmax] is 0 for
# every model whose inhibition reaches beyond rmax, so the contrast
# cannot tell those models apart (for a list, when it is so in every
# pattern); G is missing where no point lies r from the edge, in any
# pattern. `parts` holds each pattern's values.
check_informative <- function(parts, labels, data, rmax) {
  flat <- labels
  for (k in seq_along(parts)) {
    values <- parts[[k]]
    pieces <- split(values, rep(labels, each = length(values) / length(labels)))
    if (anyNA(values)) {
      edge <- edge_distances(data[[k]])
      arg_error("rmax", sprintf(paste(
        "at most %s, the largest distance of a data point from the window's",
        "edge%s (it is %s): G's border correction counts only the points at",
        "least r from the edge"), format(signif(max(edge), 4)),
        if (length(data) > 1L) sprintf(" in `X[[%d]]`", k) else "", format(rmax)))
    }
    flat <- intersect(names(pieces)[vapply(pieces, function(v) all(v == 0), logical(1))], flat)
  }
  if (length(flat)) {
    arg_error("rmax", sprintf(paste(
      "larger (it is %s): the data's %s is 0 for every r in (0, rmax], no",
      "pair of points it counts lying within rmax (the closest pair is %s",
      "apart), as for every pattern whose inhibition distance exceeds rmax,",
      "so the fit could not tell such parameters apart"),
      format(rmax), flat[1], format(signif(min(pooled_nn(data)), 4))))
  }
  invisible(parts)
}

as_spatstat_points <- function(p) as_spatstat(p, p$type, check = FALSE)

nn_distances <- function(pts) {
  spatstat.geom::nndist(as_spatstat_points(list(x = pts$x, y = pts$y, z = pts$z,
                                                window = pts$window)))
}

