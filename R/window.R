# The one reader of windows and patterns. A window is read from numbers
# c(xmin, xmax, ymin, ymax) (six for a box), a spatstat owin (rectangle,
# polygon with holes, mask) or box3, or the window of a ppp or pp3. The
# library works in rectangles: a polygon or mask is simulated in its
# frame (its bounding rectangle) and the points that fall in it are kept,
# so that the window is a view of a field that goes on beyond it.

#' Simulation in polygon and mask windows
#'
#' Every simulator takes any spatstat window as its `win`: a rectangle, a
#' polygon (with holes) or a mask (an `owin`, or the window of a `ppp`),
#' as well as `c(xmin, xmax, ymin, ymax)`; [dminlul3d()] takes boxes. The
#' library works in rectangles, so the model runs in the window's frame,
#' its bounding rectangle (`spatstat.geom::Frame()`), and the pattern is
#' the part of that run that falls in the window (by
#' `spatstat.geom::inside.owin()`): the window is a view of a field that
#' goes on beyond it, as spatstat treats a stationary model in a
#' subwindow. The pattern records the window (its `owin`, beside `window`,
#' the frame's bounds), so [as.ppp()][spatstat] gives a `ppp` in it.
#'
#' This fits a sampling window cut from a larger field: a survey plot, a
#' field of view of a tissue, a map sheet. It does not fit a hard
#' physical boundary (the wall of a dish, the edge of an organ), which the
#' points would feel: points near it would pack as near a rectangle's
#' edge, with no neighbours beyond. For those the window itself is the
#' field, and only a rectangle can be simulated so.
#'
#' @section Exactly n points, for the sequential models:
#' [dminsd()], [dminl()], [dminlul()], [dminlulfix2()] and [dminacc()]
#' place their points one after another, and the first k points of a run
#' are the run of k points from the same start (a point's draws do not
#' depend on how many follow). So they return exactly `n` points in the
#' window: those a run in the frame, stopped once `n` of its points lie in
#' the window, places there. It is done by a run of
#' `ceiling((n + 2 * sqrt(n * (1 - s)) + 1) / s)` points in the frame,
#' `s` being the share of the frame the window covers, enough that the
#' count falling in the window falls short in about one run in forty
#' (fewer: inhibition makes the count less variable); a try left short is
#' run again from the same start with more points, scaled by the share it
#' found. The pattern is the same whatever the tries; R's generator is
#' left where the last try leaves it (after a run of that many points in
#' the frame), and `info$frame_points` says how many points of the frame
#' the pattern took, up to its n-th in the window, whose rejected
#' candidates `info$total_rejects` counts. R keeps a pending Box-Muller
#' normal (`normal.kind = "Box-Muller"`) outside `.Random.seed`, so such
#' a pending value is given up before the run. A run that stops early (a
#' cap or a limit) keeps the points it placed in the window, all of them
#' known (it is run again to its last placed point). The console holds the
#' lines of every try in the frame (a closing line each).
#'
#' @section A count that varies, for the others:
#' [dminlulbd()], [dminacc_bd()] and [pairwise_amac()] run in the frame
#' with `round(n / s)` points, the window's intensity, and keep those that
#' fall in the window: their count varies from run to run about `n`.
#' [bdmin_bd()], [pipp_lookup()] and [pipp2_lookup()], which move a
#' starting pattern in the window, first complete it in the frame at its
#' own intensity: for the points of each type, `round(n_t / s) - n_t`
#' points uniform in the frame outside the window, drawn from R's
#' generator before the run (type 1 first, by blocks of x coordinates
#' then y coordinates, each point that falls outside the window kept).
#' They move as the others do (with `fix`, the points of the type held
#' stay where they were drawn), and the pattern is what lies in the window
#' at the end: the starting points still there, in their order, then the
#' added points that came in. With `torus`, distances wrap on the frame.
#'
#' @section Cost:
#' A run in the frame costs what a run of its points costs in a rectangle,
#' about frame area / window area times the run in the window's area,
#' plus the inside test of its points; a sequential run left short costs
#' another run. For `spatstat.data::ants` (68% of its frame) see the
#' README.
#'
#' @section Feasibility:
#' The warning of [infeasible] requests takes the density in the window
#' and the edges of the frame: the window's own edges are no edges of the
#' field, so a thin or holed window packs no more than the frame's
#' interior, fewer points than a rectangle of its area would. A window of
#' no area (an empty polygon, a mask of no pixels), and one that covers so
#' small a share of its frame that the run there would need more than
#' 2^31 points, are refused.
#'
#' @name windows
#' @seealso [dminsd()] and the other simulators, [rovimal_pattern],
#'   [as.ppp()][spatstat].
#' @examples
#' if (requireNamespace("spatstat.data", quietly = TRUE)) {
#'   ants <- spatstat.data::ants
#'   set.seed(1)
#'   p <- dminsd(ants$n, mean = 30, sd = 5, win = ants)
#'   p
#'   plot(p)
#' }
NULL

# The window of a simulation, checked: list(bounds (the frame's, c(xmin,
# xmax, ymin, ymax) or six numbers for a box), origin, sides, unitname
# (spatstat's record of the units, or NULL for plain numbers), owin (the
# spatstat window for a polygon or a mask, NULL for a rectangle or box),
# area (of the window itself; the volume of a box)).
check_win <- function(win, name = "win", box = FALSE) {
  what <- if (box) {
    "c(xmin, xmax, ymin, ymax, zmin, zmax), a box3 or a pp3"
  } else {
    "c(xmin, xmax, ymin, ymax), an owin (rectangle, polygon or mask) or a ppp"
  }
  unitname <- NULL
  shape <- NULL
  area <- NULL
  if (inherits(win, "ppp")) win <- win$window
  if (inherits(win, "pp3")) win <- win$domain
  if (inherits(win, "owin") && !box) {
    unitname <- win$units
    if (!identical(win$type, "rectangle")) {
      area <- spatstat.geom::area.owin(win)
      check_window_area(area, win$type, name)
      shape <- win
    }
    win <- c(win$xrange, win$yrange)
  } else if (inherits(win, "box3") && box) {
    unitname <- win$units
    win <- c(win$xrange, win$yrange, win$zrange)
  } else if (is.object(win)) {
    arg_error(name, what)
  }
  k <- if (box) 3L else 2L
  if (!is_plain_number(win) || length(win) != 2L * k || any(!is.finite(win))) {
    arg_error(name, what)
  }
  win <- as.double(win)
  lo <- win[c(1, 3, 5)[seq_len(k)]]
  hi <- win[c(2, 4, 6)[seq_len(k)]]
  if (!all(hi > lo)) {
    arg_error(name, sprintf("%s with each max greater than its min", what))
  }
  if (!all(is.finite(hi - lo))) {
    arg_error(name, "a window whose sides are finite numbers (these overflow)")
  }
  check_scale(hi - lo, name)
  w <- list(bounds = win, origin = lo, sides = hi - lo, unitname = unitname,
            area = if (is.null(area)) prod(hi - lo) else area)
  if (!is.null(shape)) w$owin <- shape
  check_resolved(stats::setNames(w$sides, rep(name, k)), w, "a side")
  w
}

# The share of its frame that a window covers (1 for a rectangle).
window_share <- function(w) {
  if (is.null(w$owin)) 1 else min(1, w$area / prod(w$sides))
}

# Which of the points (x, y) lie in window `w` (all of them in a
# rectangle, whose frame is the window: the library places nothing
# outside it).
in_window <- function(x, y, w) {
  if (is.null(w$owin)) return(rep(TRUE, length(x)))
  spatstat.geom::inside.owin(x, y, w$owin)
}

# The parts of a spatstat window (an owin or a box3) that a pattern
# keeps, unchecked: the bounds of its frame, its units and, for a polygon
# or a mask, the owin itself.
spatstat_window_parts <- function(win) {
  if (inherits(win, "box3")) {
    return(list(bounds = c(win$xrange, win$yrange, win$zrange),
                unitname = win$units, owin = NULL))
  }
  list(bounds = c(win$xrange, win$yrange), unitname = win$units,
       owin = if (!identical(win$type, "rectangle")) win)
}

# A pattern read as it is, unchecked: list(x, y, z, marks, type (a
# rovimal_pattern's), window (as spatstat_window_parts() gives it),
# success), from a rovimal_pattern, a ppp or a pp3; NULL for anything
# else.
read_pattern <- function(X) {
  if (inherits(X, "rovimal_pattern")) {
    return(list(x = X$x, y = X$y, z = X$z, marks = X$marks, type = X$type,
                window = list(bounds = X$window, unitname = X$unitname,
                              owin = X$owin),
                success = isTRUE(X$success)))
  }
  if (inherits(X, "ppp")) {
    return(list(x = X$x, y = X$y, z = NULL, marks = X$marks, type = NULL,
                window = spatstat_window_parts(X$window), success = TRUE))
  }
  if (inherits(X, "pp3")) {
    co <- spatstat.geom::coords(X)
    return(list(x = co$x, y = co$y, z = co$z, marks = NULL, type = NULL,
                window = spatstat_window_parts(X$domain), success = TRUE))
  }
  NULL
}

# The window of a pattern read by read_pattern(), checked as a `win` is.
pattern_win <- function(parts, name) {
  w <- parts$window
  if (!is.null(w$owin)) return(check_win(w$owin, name))
  got <- check_win(w$bounds, name, box = length(w$bounds) == 6L)
  got["unitname"] <- list(w$unitname)
  got
}

# The starting pattern of a simulator that refines a given pattern, read
# from a rovimal_pattern, a spatstat ppp, a data frame or list with
# columns x and y (and type), a two-column matrix, or coordinates `x` and
# `y`. For a two-type pattern the types come from `type` when given, else
# from the pattern's type, the ppp's marks or the type column: a factor
# of two levels (the first is type 1) or values 1 and 2; the points are
# then put type 1 first, each type in its own order, as the two-type
# simulators hold them. Returns list(x, y, type (a factor of two levels,
# the given labels or "1" and "2", or NULL), n1 (number of type 1 points
# or NULL), window (as check_win() returns it, of a pattern or ppp, else
# NULL), and for two types `order`, the given points' order type 1
# first); `name` is the argument's name for errors.
as_start_pattern <- function(x, y = NULL, type = NULL, two_type = FALSE,
                             name = "start") {
  window <- NULL
  parts <- read_pattern(x)
  if (!is.null(parts)) {
    if (!is.null(parts$z) || inherits(x, "pp3")) {
      arg_error(name, "a pattern in the plane")
    }
    if (!parts$success) {
      arg_error(name, "a pattern from a completed run (this one stopped early)")
    }
    window <- pattern_win(parts, name)
    x <- list(x = parts$x, y = parts$y,
              type = if (inherits(x, "ppp")) ppp_types(parts$marks) else parts$type)
  } else if (is.data.frame(x) || is.list(x)) {
    if (is.null(x[["x"]]) || is.null(x[["y"]])) {
      arg_error(name, "a pattern, a ppp, or a data frame or list with `x` and `y`")
    }
    x <- list(x = x[["x"]], y = x[["y"]], type = x[["type"]])
  } else if (is.matrix(x) && ncol(x) == 2L && is.null(y)) {
    x <- list(x = x[, 1], y = x[, 2])
  } else if (is_plain_number(x) && !is.null(y)) {
    x <- list(x = x, y = y)
  } else {
    arg_error(name, paste("a pattern, a ppp, a data frame or list with `x` and",
                          "`y`, a two-column matrix, or x coordinates with `y`"))
  }
  px <- check_vector(unname(x$x), sprintf("%s$x", name))
  py <- check_vector(unname(x$y), sprintf("%s$y", name), len = length(px))
  if (!two_type) {
    # (a table's `type` column is one column among others a reader ignores)
    if (!is.null(window)) warn_types_dropped(x$type, name, "the simulator takes it as one pattern of")
    return(list(x = px, y = py, type = NULL, n1 = NULL, window = window))
  }
  types <- start_types(if (!is.null(type)) type else x$type, length(px), name)
  o <- order(as.integer(types))
  list(x = px[o], y = py[o], type = types[o], n1 = sum(as.integer(types) == 1L),
       window = window, order = o)
}

# The types that a ppp's marks give, or NULL: factor marks, or marks of
# values 1 and 2.
ppp_types <- function(marks) {
  if (is.factor(marks) ||
      (is.atomic(marks) && length(marks) > 0 && !anyNA(marks) &&
       all(as.character(marks) %in% c("1", "2")))) marks
}

# The window of a simulator that moves a starting pattern: `win` when
# given, else the window of `start`; plain coordinates carry none. Every
# starting point must lie in it, or a point the run holds in place (or
# one it never moves) would be left outside the window.
start_win <- function(s, win) {
  name <- "win"
  if (!is.null(win)) {
    w <- check_win(win)
  } else if (is.null(s$window)) {
    arg_error("win", paste("given when `start` has no window of its own",
                           "(a data frame, list or matrix carries none)"))
  } else {
    w <- s$window
    name <- "start"
  }
  b <- w$bounds
  out <- which(s$x < b[1] | s$x > b[2] | s$y < b[3] | s$y > b[4] |
                 !in_window(s$x, s$y, w))
  check_start_inside(s, out, w, name)
  w
}

# ---- Runs in the frame of a window ---------------------------------------

# The points a run in the frame of `w` holds for about `n` of them to
# fall in the window, at the window's intensity: n times the frame's area
# over the window's (n itself in a rectangle).
frame_points <- function(n, w) {
  if (is.null(w$owin)) return(n)
  round(n / window_share(w))
}

# The first try of a sequential run in the frame of `w` for `n` points in
# the window: enough that the count falling in it, about binomial, falls
# short in about one run in forty (two of its standard deviations above
# n). Inhibition makes the count less variable, and a short run is run
# again with more (more_points()).
SHORT_SD <- 2

sequential_points <- function(n, w) {
  if (n == 0) return(0)
  share <- window_share(w)
  ceiling((n + SHORT_SD * sqrt(n * (1 - share)) + 1) / share)
}

# The next try after a run of `m` points in the frame left only `inside`
# of the `n` wanted in the window: scaled by the share it found, with
# the same margin, and at least one more.
more_points <- function(m, n, inside, w) {
  share <- max(inside, 1) / m
  want <- ceiling((n + SHORT_SD * sqrt(n * (1 - share)) + 1) / share)
  as.integer(min(max(m + 1, want), .Machine$integer.max))
}

# R's generator as a run in the frame starts from it, to start it again
# from there: .Random.seed, made first where there is none yet. A pending
# Box-Muller normal is kept by R outside .Random.seed, where it cannot be
# put back, so it is given up (RNGkind() drops it): every try of the run
# then starts alike.
generator_start <- function() {
  kinds <- RNGkind()
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE) ||
      identical(kinds[2], "Box-Muller")) {
    RNGkind(normal.kind = kinds[2])
  }
  get(".Random.seed", envir = globalenv())
}

restart_from <- function(seed) {
  assign(".Random.seed", seed, envir = globalenv())
  kind <- RNGkind()[2]
  if (identical(kind, "Box-Muller")) RNGkind(normal.kind = kind)
}

# A starting pattern in a polygon or mask is completed in the frame at
# its own intensity: for the points of each type in the window (`counts`,
# one count per type), the points to add outside it, so that the frame
# holds counts times its area over the window's.
padding_counts <- function(counts, w) {
  if (is.null(w$owin)) return(0L * counts)
  pmax(0L, check_frame_points(frame_points(counts, w), sum(counts), w) - counts)
}

# `k` points uniform in the frame of `w` outside the window, from R's
# generator: blocks of x coordinates then y coordinates, the points of
# each block that fall outside the window kept in turn, until k are had.
outside_points <- function(k, w) {
  x <- y <- double(0)
  outside <- 1 - window_share(w)
  while (length(x) < k) {
    block <- ceiling(1.1 * (k - length(x)) / outside) + 8
    bx <- w$bounds[1] + stats::runif(block) * w$sides[1]
    by <- w$bounds[3] + stats::runif(block) * w$sides[2]
    out <- !in_window(bx, by, w)
    x <- c(x, bx[out])
    y <- c(y, by[out])
  }
  list(x = x[seq_len(k)], y = y[seq_len(k)])
}

# The start `s` in the frame of `w`: each type's points (type 1 first)
# followed by its padding, `pads` points per type drawn by
# outside_points(), type 1's first.
framed_start <- function(s, w, pads) {
  if (all(pads == 0L)) return(list(x = s$x, y = s$y))
  added <- lapply(pads, outside_points, w = w)
  n1 <- if (is.null(s$n1)) length(s$x) else s$n1
  first <- seq_len(n1)
  rest <- seq_along(s$x)[-first]
  list(x = c(s$x[first], added[[1]]$x, if (length(pads) == 2L) c(s$x[rest], added[[2]]$x)),
       y = c(s$y[first], added[[1]]$y, if (length(pads) == 2L) c(s$y[rest], added[[2]]$y)))
}
