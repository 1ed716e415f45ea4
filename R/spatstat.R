# Conversions to the point-pattern classes of spatstat (spatstat.geom,
# a suggested package): ppp for plane patterns, pp3 for box patterns, and
# a list of them for the `simulate` argument of spatstat's envelope().

#' Patterns as spatstat objects
#'
#' `as.ppp()` turns a plane pattern into a spatstat `ppp` in its
#' rectangular window; a two-type pattern becomes a marked `ppp` whose
#' marks are its factor `type` (levels `"1"` and `"2"`). `as.pp3()` turns
#' a pattern in a box into a `pp3`. `as_solist()` converts a list of
#' simulations ([`rovimal_patterns`][rovimal_patterns]): plane patterns give
#' a spatstat `solist` of `ppp`, box patterns an `anylist` of `pp3`; either
#' serves as the `simulate` argument of `spatstat.explore::envelope()`.
#' They need the package spatstat.geom. The per-point values in `marks`
#' and the fixed points of [dminlulfix2()] are not carried over.
#'
#' A pattern whose run stopped early (`success = FALSE`) has lost its
#' first x coordinate and is refused.
#'
#' Conversely, the simulators take a `ppp` or a rectangular `owin` as
#' their `field` (the window is used), and a non-rectangular window is
#' refused.
#'
#' spatstat.geom has no `as.pp3()` generic; rovimal provides one.
#'
#' @param X a [`rovimal_pattern`][rovimal_pattern].
#' @param x a [`rovimal_patterns`][rovimal_patterns] list, or a single
#'   pattern.
#' @param fatal `TRUE` to stop when `X` cannot be converted, `FALSE` to
#'   return `NULL` then.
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
#'   sims <- dminlul(cells$n, mean = 0.09, sd = 0.01, field = cells,
#'                   quiet = TRUE, nsim = 39)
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
    "comes from a run that stopped early (its first x coordinate is lost)"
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
as.ppp.rovimal_pattern <- function(X, ..., fatal = TRUE) {
  if (!convertible(X, fatal, dims = 2)) return(NULL)
  need_spatstat()
  w <- X$window
  spatstat.geom::ppp(X$x, X$y, window = spatstat.geom::owin(w[1:2], w[3:4]),
                     marks = X$type)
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
  w <- X$window
  spatstat.geom::pp3(X$x, X$y, X$z, spatstat.geom::box3(w[1:2], w[3:4], w[5:6]))
}

#' @rdname spatstat
#' @export
as_solist <- function(x) {
  if (inherits(x, "rovimal_pattern")) x <- list(x)
  else if (!inherits(x, "rovimal_patterns")) {
    arg_error("x", "a rovimal_patterns list or a rovimal_pattern")
  }
  failed <- which(!vapply(x, function(p) isTRUE(p$success), logical(1)))
  if (length(failed) > 0) {
    stop(sprintf(paste("`x`: simulation%s %s stopped early and cannot be",
                       "converted; leave %s out with x[-c(...)]"),
                 if (length(failed) > 1) "s" else "",
                 paste(failed, collapse = ", "),
                 if (length(failed) > 1) "them" else "it"), call. = FALSE)
  }
  need_spatstat()
  if (length(x) > 0 && !is.null(x[[1]]$z)) {
    return(spatstat.geom::as.anylist(lapply(x, as.pp3.rovimal_pattern)))
  }
  spatstat.geom::as.solist(lapply(x, as.ppp.rovimal_pattern))
}
