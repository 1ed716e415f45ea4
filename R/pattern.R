# The result class shared by every simulator: a point pattern in a
# window (a rectangle, polygon or mask) or a box, with per-point values,
# the model and its parameters, and whether the run succeeded.

#' Point patterns simulated by rovimal
#'
#' Every simulator of the package returns an object of class
#' `"rovimal_pattern"`: a list with
#' \describe{
#'   \item{`x`, `y`, `z`}{coordinates (`z` is `NULL` in the plane).}
#'   \item{`type`}{for two-type patterns a factor of two levels, the labels
#'     of the starting pattern's types (`"1"` and `"2"` for values 1 and
#'     2), else `NULL`.}
#'   \item{`marks`}{a named list of per-point values, such as `dmin` (the
#'     inhibition distance drawn for each point) and `nrejects` (how many
#'     candidates of each point were rejected).}
#'   \item{`window`}{`c(xmin, xmax, ymin, ymax)`, with `zmin, zmax`
#'     appended for a box; for a polygon or mask window, the bounds of its
#'     frame, where the model ran (see [windows]).}
#'   \item{`owin`}{for a polygon or mask window, the spatstat `owin`
#'     itself, which the points lie in; absent (`NULL`) for a rectangle.}
#'   \item{`unitname`}{the units of the window it was given (spatstat's
#'     `unitname`), or `NULL`; [as.ppp()][spatstat] and [as.pp3()] hand
#'     them on.}
#'   \item{`model`, `params`}{the simulator's name and its arguments.}
#'   \item{`success`, `message`}{`FALSE` and a description when the run
#'     stopped early (a reject cap or a retry limit, see [stopped_early]);
#'     the pattern then holds what the run had placed.}
#'   \item{`info`}{further results of the run, such as `total_rejects`,
#'     and for a stopped run `stopped_by`.}
#'   \item{`fixed`}{fixed points the run kept away from, or `NULL`.}
#'   \item{`console`}{the lines the run wrote on R's console (reports and,
#'     with `verbose = TRUE`, traces), which a call prints only with
#'     `verbose = TRUE`.}
#' }
#'
#' @param x a `"rovimal_pattern"`.
#' @param object a `"rovimal_pattern"`.
#' @param ... for `plot()`, graphical parameters: those of the frame
#'   (`main`, `xlab`, `xlim`, ...) go to [graphics::plot()], the others
#'   (`pch`, `cex`, `col`, ...) to [graphics::points()]; for a two-type
#'   pattern `col` and `pch` may give one value per type. Ignored by the
#'   other methods.
#' @param add `TRUE` to draw the points over the current plot (no new
#'   frame, no window).
#' @param legend whether to draw a key: the type labels of a two-type
#'   pattern, the colours of z for a pattern in a box (whose plot shows
#'   its x-y projection).
#' @return `print()` and `plot()` return `x` invisibly; `summary()` an
#'   object of class `"summary.rovimal_pattern"`; `as.data.frame()` one row
#'   per point with the coordinates, the type and the marks.
#' @name rovimal_pattern
#' @examples
#' set.seed(1)
#' p <- dminsd(50, mean = 0.08)
#' p
#' summary(p)
#' head(as.data.frame(p))
#' plot(p)
NULL

# The pattern of a run in `window`, as check_win() returns it, with the
# lines the run wrote on the console: the one builder of every
# simulator's result. A routine that works from the origin drew its
# points in [0, sides]; `shift` moves them by the window's lower corner.
# A run in the frame of a polygon or mask keeps what falls in the window
# (in_window_part()), unless `cut` is FALSE (its points are in it).
new_pattern <- function(x, y, window, model, params, z = NULL, type = NULL,
                        marks = list(), info = list(), fixed = NULL,
                        shift = FALSE, console = character(), cut = TRUE) {
  if (shift && any(window$origin != 0)) {
    x <- x + window$origin[1]
    y <- y + window$origin[2]
    if (!is.null(z)) z <- z + window$origin[3]
  }
  p <- list(x = x, y = y, z = z, type = type, marks = marks,
            window = window$bounds, unitname = window$unitname, model = model,
            params = params, success = TRUE, message = NULL, info = info,
            fixed = fixed, console = console)
  # a polygon or a mask is kept beside its frame; a rectangle is its frame
  if (!is.null(window$owin)) {
    p$owin <- window$owin
    if (cut) p <- in_window_part(p, window)
  }
  class(p) <- "rovimal_pattern"
  p
}

# The part of pattern `p`, run in the frame of window `w`, that falls in
# the window: its points there, with their types and marks, in their
# order (points whose place the run lost, NA, are kept as they are).
in_window_part <- function(p, w) {
  if (is.null(w$owin)) return(p)
  known <- is.finite(p$x) & is.finite(p$y)
  keep <- !known
  keep[known] <- in_window(p$x[known], p$y[known], w)
  p$x <- p$x[keep]
  p$y <- p$y[keep]
  if (!is.null(p$type)) p$type <- p$type[keep]
  p$marks <- lapply(p$marks, `[`, keep)
  p
}

npoints_of <- function(p) length(p$x)

format_window <- function(w) {
  sides <- sprintf("[%s, %s]", format(w[c(1, 3, 5)], trim = TRUE),
                   format(w[c(2, 4, 6)], trim = TRUE))
  paste(sides[seq_len(length(w) / 2)], collapse = " x ")
}

# A window in words: its bounds, or for a polygon or mask `owin`, its
# kind and frame.
describe_window <- function(bounds, owin = NULL) {
  if (is.null(owin)) return(format_window(bounds))
  sprintf("%s in %s", if (identical(owin$type, "mask")) "a mask" else "a polygon",
          format_window(bounds))
}

# The area of a pattern's window (the volume of its box).
pattern_area <- function(p) {
  if (is.null(p$owin)) window_volume(p$window) else spatstat.geom::area.owin(p$owin)
}

window_volume <- function(w) prod(w[c(2, 4, 6)[seq_len(length(w) / 2)]] -
                                    w[c(1, 3, 5)[seq_len(length(w) / 2)]])

#' @rdname rovimal_pattern
#' @export
print.rovimal_pattern <- function(x, ...) {
  cat(sprintf("rovimal pattern from %s: %d points in %s\n", x$model,
              npoints_of(x), describe_window(x$window, x$owin)))
  if (!is.null(x$type)) {
    counts <- table(x$type)
    cat(sprintf("  types: %s\n",
                paste(sprintf("%s (%d)", names(counts), counts), collapse = ", ")))
  }
  if (!is.null(x$fixed)) {
    cat(sprintf("  beside %d fixed points\n", nrow(x$fixed)))
  }
  if (!x$success) cat(sprintf("  FAILED: %s\n", x$message))
  invisible(x)
}

#' @rdname rovimal_pattern
#' @export
summary.rovimal_pattern <- function(object, ...) {
  n <- npoints_of(object)
  volume <- pattern_area(object)
  placed <- is.finite(object$x) & is.finite(object$y)
  nn <- if (is.null(object$z) && sum(placed) >= 2) {
    nn_dist(object$x[placed], object$y[placed])
  }
  s <- structure(list(model = object$model, n = n, window = object$window,
                 intensity = n / volume, type = object$type,
                 marks = lapply(object$marks, summary),
                 nearest = if (!is.null(nn)) summary(nn),
                 info = object$info, success = object$success,
                 message = object$message),
            class = "summary.rovimal_pattern")
  if (!is.null(object$owin)) s$owin <- object$owin
  s
}

#' @export
print.summary.rovimal_pattern <- function(x, ...) {
  cat(sprintf("rovimal pattern from %s\n", x$model))
  cat(sprintf("  %d points in %s, intensity %s\n", x$n, describe_window(x$window, x$owin),
              format(signif(x$intensity, 4))))
  if (!is.null(x$type)) {
    counts <- table(x$type)
    cat(sprintf("  types: %s\n",
                paste(sprintf("%s (%d)", names(counts), counts), collapse = ", ")))
  }
  if (!is.null(x$nearest)) {
    cat("  nearest-neighbour distance:\n")
    print(x$nearest)
  }
  for (m in names(x$marks)) {
    cat(sprintf("  %s:\n", m))
    print(x$marks[[m]])
  }
  for (i in names(x$info)) {
    v <- x$info[[i]]
    shown <- if (is.null(names(v))) format(v) else paste(names(v), v)
    cat(sprintf("  %s: %s\n", i, paste(shown, collapse = ", ")))
  }
  cat(if (x$success) "  run completed\n" else sprintf("  FAILED: %s\n", x$message))
  invisible(x)
}

#' @rdname rovimal_pattern
#' @export
as.data.frame.rovimal_pattern <- function(x, ...) {
  cols <- c(list(x = x$x, y = x$y), if (!is.null(x$z)) list(z = x$z),
            if (!is.null(x$type)) list(type = x$type), x$marks)
  as.data.frame(cols, stringsAsFactors = FALSE)
}

#' @rdname rovimal_pattern
#' @export
plot.rovimal_pattern <- function(x, ..., add = FALSE, legend = !add) {
  add <- as.logical(check_flag(add, "add"))
  legend <- as.logical(check_flag(legend, "legend"))
  w <- x$window
  dots <- list(...)
  frame <- names(dots) %in% FRAME_ARGS
  if (!add) {
    do.call(graphics::plot, utils::modifyList(
      list(x = NA, y = NA, type = "n", xlim = w[1:2], ylim = w[3:4], asp = 1,
           xlab = "x", ylab = "y",
           main = sprintf("%s, %d points", x$model, npoints_of(x))),
      dots[frame]))
    if (is.null(x$owin)) {
      graphics::rect(w[1], w[3], w[2], w[4], border = "grey50")
    } else {
      for (b in spatstat.geom::as.polygonal(x$owin)$bdry) {
        graphics::polygon(b$x, b$y, border = "grey50")
      }
    }
  }
  look <- utils::modifyList(list(pch = 19, cex = 0.6, col = "black"), dots[!frame])
  key <- NULL
  if (!is.null(x$type)) {
    # one colour (and symbol) per type, in the order of the labels
    if (is.null(dots$col)) look$col <- TYPE_COLOURS
    key <- list(legend = levels(x$type), col = rep_len(look$col, 2),
                pch = rep_len(look$pch, 2))
    look$col <- key$col[as.integer(x$type)]
    look$pch <- key$pch[as.integer(x$type)]
  } else if (!is.null(x$z) && is.null(dots$col)) {
    ramp <- grDevices::hcl.colors(64, "viridis")
    look$col <- ramp[1L + floor(63 * (x$z - w[5]) / (w[6] - w[5]))]
    at <- pretty(w[5:6], n = 4)
    at <- at[at >= w[5] & at <= w[6]]
    key <- list(legend = paste0(c("z ", rep("", length(at) - 1L)), format(at)),
                pch = 15, pt.cex = 1.5,
                col = ramp[1L + floor(63 * (at - w[5]) / (w[6] - w[5]))])
  }
  do.call(graphics::points, c(list(x = x$x, y = x$y), look))
  if (!is.null(x$fixed)) {
    graphics::points(x$fixed$x, x$fixed$y, pch = 4, col = "#d1495b")
  }
  if (legend && !is.null(key)) {
    # The key goes in the margin above the plot region, where no point of
    # the window can be hidden under it.
    usr <- graphics::par("usr")
    do.call(graphics::legend, c(list(x = mean(usr[1:2]), y = usr[4], xjust = 0.5,
                                     yjust = 0, horiz = TRUE, xpd = NA, bty = "n",
                                     cex = 0.8), key))
  }
  invisible(x)
}

# Arguments of a plot that shape its frame rather than its points.
FRAME_ARGS <- c("xlim", "ylim", "xlab", "ylab", "main", "sub", "asp", "axes",
                "frame.plot", "ann", "log")
TYPE_COLOURS <- c("#1b6ca8", "#d1495b")
