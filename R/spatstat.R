# Conversions to the point-pattern classes of spatstat (spatstat.geom,
# a suggested package): ppp for plane patterns, pp3 for box patterns, and
# a list of them for the `simulate` argument of spatstat's envelope().

#' Patterns as spatstat objects
#'
#' `as.ppp()` turns a plane pattern into a spatstat `ppp` in its
#' window, with the window's units. Its marks are the
#' pattern's per-point values (such as `dmin` and `nrejects`) as a data
#' frame, beside the type of a two-type pattern as its first column
#' `type`; a two-type pattern without per-point values, or any pattern
#' with `type_only = TRUE`, is marked by its type alone, a factor with
#' the pattern's labels (as multitype functions such as
#' `spatstat.explore::Kcross()` need), and a one-type pattern then has no
#' marks. `as.pp3()` turns a pattern in a box into a `pp3`. `as_solist()`
#' converts a list of simulations ([`rovimal_patterns`][rovimal_patterns]):
#' plane patterns give a spatstat `solist` of `ppp`, box patterns an
#' `anylist` of `pp3`; either serves as the `simulate` argument of
#' `spatstat.explore::envelope()`. They need the package spatstat.geom.
#' The fixed points of [dminlulfix2()] are not carried over.
#'
#' A pattern whose run stopped early (`success = FALSE`) is not a pattern
#' of the model and is refused. A list with such runs is refused too,
#' unless `failed = "drop"` leaves them out, with a warning: an envelope
#' of the runs that remain describes the model given that its run
#' succeeded, which is another null hypothesis, and the more so the more
#' runs stopped (see [stopped_early]).
#'
#' Conversely, every simulator takes a `ppp` or an `owin` (a rectangle,
#' a polygon or a mask) as its `win` (the window is used, with its
#' units; see [windows]). The pattern keeps the window and its `unitname`
#' and hands them on: `as.ppp()` gives a `ppp` in the window given.
#'
#' spatstat.geom has no `as.pp3()` generic; rovimal provides one.
#'
#' @param X a [`rovimal_pattern`][rovimal_pattern].
#' @param x a [`rovimal_patterns`][rovimal_patterns] list, or a single
#'   pattern.
#' @param fatal `TRUE` to stop when `X` cannot be converted, `FALSE` to
#'   return `NULL` then.
#' @param type_only `TRUE` to mark the points by their type alone (none
#'   for a one-type pattern), leaving out the per-point values.
#' @param failed what to do with runs that stopped early: `"refuse"` (an
#'   error) or `"drop"` (leave them out, with a warning).
#' @param ... ignored.
#' @return A `ppp`, a `pp3`, or a `solist` / `anylist` of them.
#' @name spatstat
#' @examples
#' set.seed(5)
#' p <- dminsd(50, mean = 0.08)
#' if (requireNamespace("spatstat.geom", quietly = TRUE)) {
#'   spatstat.geom::as.ppp(p)
#' }
#'
#' # A d_min model against a regular data pattern, by the envelope of
#' # its L function.
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   library(spatstat.explore)
#'   cells <- spatstat.data::cells
#'   set.seed(1)
#'   sims <- dminlul(cells$n, mean = 0.09, sd = 0.01, win = cells, nsim = 39)
#'   env <- envelope(cells, Lest, nsim = 39, simulate = as_solist(sims),
#'                   verbose = FALSE)
#'   plot(env, . - r ~ r, main = "cells against a d_min model")
#' }
NULL

# Stops, or returns NULL when not `fatal`, if X cannot be converted.
convertible <- function(X, fatal, dims) {
  problem <- if (!inherits(X, "rovimal_pattern")) {
    "is not a rovimal_pattern"
  } else if (!isTRUE(X$success)) {
    "comes from a run that stopped early: it is not a pattern of the model"
  } else if (dims == 2 && !is.null(X$z)) {
    "lies in a box: use as.pp3()"
  } else if (dims == 3 && is.null(X$z)) {
    "lies in the plane: use as.ppp()"
  }
  if (is.null(problem)) return(TRUE)
  if (fatal) stop(sprintf("`X` %s.", problem), call. = FALSE)
  FALSE
}

need_spatstat <- function() {
  if (!requireNamespace("spatstat.geom", quietly = TRUE)) {
    stop("This needs the package spatstat.geom.", call. = FALSE)
  }
}

#' @rdname spatstat
#' @exportS3Method spatstat.geom::as.ppp
as.ppp.rovimal_pattern <- function(X, ..., fatal = TRUE, type_only = FALSE) {
  type_only <- as.logical(check_flag(type_only, "type_only"))
  if (!convertible(X, fatal, dims = 2)) return(NULL)
  need_spatstat()
  as_spatstat(X, ppp_marks(X, type_only))
}

# The marks of pattern X as its ppp holds them: its type (or none), or a
# list of columns, the type first, for a data frame.
ppp_marks <- function(X, type_only) {
  if (type_only || length(X$marks) == 0L) return(X$type)
  c(if (!is.null(X$type)) list(type = X$type), X$marks)
}

# The ppp (or pp3, in a box) of rovimal pattern X in spatstat window `w`
# (its own by default), marked by `marks` (a vector, or a list of
# columns); `check` as spatstat.geom::ppp() takes it.
as_spatstat <- function(X, marks = NULL, check = TRUE,
                        w = as_spatstat_window(X$window, X$unitname, X$owin)) {
  if (!is.null(X$z)) return(spatstat.geom::pp3(X$x, X$y, X$z, w))
  if (is.list(marks) && length(marks) == 1L) marks <- marks[[1]]
  if (plain_ppp(X$x, X$y, w)) return(made_ppp(X$x, X$y, marks, w))
  if (is.list(marks)) marks <- as.data.frame(marks)
  spatstat.geom::ppp(X$x, X$y, marks = marks, window = w, check = check)
}

# Whether spatstat.geom::ppp() would take the points (x, y) in window w
# as they are, with nothing to warn of: finite, inside a rectangle, no
# two at one place. Its checks cost more than a small simulation.
plain_ppp <- function(x, y, w) {
  xr <- w$xrange
  yr <- w$yrange
  identical(w$type, "rectangle") && is.null(names(x)) && is.null(names(y)) &&
    isTRUE(all(x >= xr[1] & x <= xr[2] & y >= yr[1] & y <= yr[2])) &&
    anyDuplicated(complex(real = x, imaginary = y)) == 0L
}

# The ppp that spatstat.geom::ppp() makes of points that plain_ppp()
# passed, with marks NULL, a vector or factor, or a list of at least two
# columns (a data frame).
made_ppp <- function(x, y, marks, w) {
  p <- list(window = w, n = length(x), x = x, y = y)
  if (is.null(marks)) {
    p$markformat <- "none"
  } else if (is.list(marks)) {
    p$markformat <- "dataframe"
    p$marks <- structure(marks, class = "data.frame",
                         row.names = .set_row_names(length(x)))
  } else {
    if (!is.factor(marks)) attributes(marks) <- NULL
    p$markformat <- "vector"
    p$marks <- marks
  }
  class(p) <- "ppp"
  p
}

# spatstat's list of patterns `x`: a solist of ppp, an anylist of pp3.
spatstat_list <- function(x, box = length(x) > 0 && inherits(x[[1]], "pp3")) {
  if (box) spatstat.geom::as.anylist(x) else spatstat.geom::as.solist(x)
}

# The spatstat window of bounds `w` (a box for six numbers) with units
# `unitname`, or the polygon or mask `owin` a pattern keeps.
as_spatstat_window <- function(w, unitname = NULL, owin = NULL) {
  if (!is.null(owin)) return(owin)
  if (length(w) == 6L) {
    return(spatstat.geom::box3(w[1:2], w[3:4], w[5:6], unitname = unitname))
  }
  spatstat.geom::owin(w[1:2], w[3:4], unitname = unitname)
}

#' @rdname spatstat
#' @export
as.pp3 <- function(X, ...) UseMethod("as.pp3")

#' @rdname spatstat
#' @export
as.pp3.default <- function(X, ...) {
  arg_error("X", "a rovimal_pattern in a box (from dminlul3d())")
}

#' @rdname spatstat
#' @export
as.pp3.rovimal_pattern <- function(X, ..., fatal = TRUE) {
  if (!convertible(X, fatal, dims = 3)) return(NULL)
  need_spatstat()
  as_spatstat(X)
}

#' @rdname spatstat
#' @export
as_solist <- function(x, failed = c("refuse", "drop"), type_only = FALSE) {
  if (inherits(x, "rovimal_pattern")) x <- list(x)
  else if (!inherits(x, "rovimal_patterns")) {
    arg_error("x", "a rovimal_patterns list or a rovimal_pattern")
  }
  failed <- check_choice(failed, "failed", c("refuse", "drop"))
  type_only <- as.logical(check_flag(type_only, "type_only"))
  # the kind of list is the runs' own, also when none of them is left
  box <- length(x) > 0 && !is.null(x[[1]]$z)
  stopped <- which(!vapply(x, function(p) isTRUE(p$success), logical(1)))
  if (length(stopped) > 0 && failed == "refuse") {
    stop(sprintf(paste(
      "`x`: simulation%s %s of %d stopped early and %s no pattern of the",
      "model; failed = \"drop\" leaves such runs out (the envelope is then",
      "conditional on a run's success)"),
      plural(stopped), number_list(stopped), length(x),
      if (length(stopped) > 1) "are" else "is"), call. = FALSE)
  }
  if (length(stopped) > 0) {
    classed_warning("rovimal_runs_dropped", sprintf(paste(
      "%d of %d simulations (%.0f%%) stopped early and are left out: what",
      "is built from the %d that remain (an envelope, a test) describes",
      "the model given that its run succeeded, not the model itself"),
      length(stopped), length(x), 100 * length(stopped) / length(x),
      length(x) - length(stopped)))
    x <- unclass(x)[-stopped]
  }
  need_spatstat()
  if (box) {
    return(spatstat.geom::as.anylist(lapply(x, as.pp3.rovimal_pattern)))
  }
  # the runs of a list share their window, made once
  w <- NULL
  last <- NULL
  spatstat.geom::as.solist(lapply(x, function(p) {
    here <- list(p$window, p$unitname, p$owin)
    if (!identical(here, last)) {
      w <<- as_spatstat_window(p$window, p$unitname, p$owin)
      last <<- here
    }
    as_spatstat(p, ppp_marks(p, type_only), w = w)
  }))
}
