# The result class shared by every simulator: a point pattern in a
# rectangular window (or a box), with per-point values, the model and its
# parameters, and whether the run succeeded.

#' Point patterns simulated by rovimal
#'
#' Every simulator of the package returns an object of class
#' `"rovimal_pattern"`: a list with
#' \describe{
#'   \item{`x`, `y`, `z`}{coordinates (`z` is `NULL` in the plane).}
#'   \item{`type`}{for two-type patterns a factor with levels `"1"` and
#'     `"2"`, else `NULL`.}
#'   \item{`marks`}{a named list of per-point values, such as `dmin` (the
#'     inhibition distance drawn for each point) and `nrejects` (how many
#'     candidates of each point were rejected).}
#'   \item{`window`}{`c(xmin, xmax, ymin, ymax)`, with `zmin, zmax`
#'     appended for a box.}
#'   \item{`model`, `params`}{the simulator's name and its arguments.}
#'   \item{`success`, `message`}{`FALSE` and a description when the run
#'     stopped early (a reject cap or a retry limit); the pattern then
#'     holds what the run had placed.}
#'   \item{`info`}{further results of the run, such as `total_rejects`.}
#'   \item{`fixed`}{fixed points the run kept away from, or `NULL`.}
#' }
#'
#' @param x a `"rovimal_pattern"`.
#' @param object a `"rovimal_pattern"`.
#' @param ... further arguments, passed on to [graphics::plot()] by the
#'   plot method and ignored by the others.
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

new_pattern <- function(x, y, window, model, params, z = NULL, type = NULL,
                        marks = list(), success = TRUE, message = NULL,
                        info = list(), fixed = NULL) {
  structure(list(x = x, y = y, z = z, type = type, marks = marks,
                 window = window, model = model, params = params,
                 success = success, message = message, info = info,
                 fixed = fixed),
            class = "rovimal_pattern")
}

# Marks a pattern as failed and warns the user, saying what happened; the
# warning's class lets a list of simulations give one warning for all.
fail_pattern <- function(p, message) {
  p$success <- FALSE
  p$message <- message
  warning(structure(class = c("rovimal_stopped_early", "warning", "condition"),
                    list(message = sprintf("%s: %s", p$model, message),
                         call = NULL)))
  p
}

npoints_of <- function(p) length(p$x)

format_window <- function(w) {
  sides <- sprintf("[%s, %s]", format(w[c(1, 3, 5)], trim = TRUE),
                   format(w[c(2, 4, 6)], trim = TRUE))
  paste(sides[seq_len(length(w) / 2)], collapse = " x ")
}

window_volume <- function(w) prod(w[c(2, 4, 6)[seq_len(length(w) / 2)]] -
                                    w[c(1, 3, 5)[seq_len(length(w) / 2)]])

#' @rdname rovimal_pattern
#' @export
print.rovimal_pattern <- function(x, ...) {
  cat(sprintf("rovimal pattern from %s: %d points in %s\n", x$model,
              npoints_of(x), format_window(x$window)))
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
  volume <- window_volume(object$window)
  placed <- is.finite(object$x) & is.finite(object$y)
  nn <- if (is.null(object$z) && sum(placed) >= 2) {
    nnd(object$x[placed], object$y[placed])$dist
  }
  structure(list(model = object$model, n = n, window = object$window,
                 intensity = n / volume, type = object$type,
                 marks = lapply(object$marks, summary),
                 nearest = if (!is.null(nn)) summary(nn),
                 info = object$info, success = object$success,
                 message = object$message),
            class = "summary.rovimal_pattern")
}

#' @export
print.summary.rovimal_pattern <- function(x, ...) {
  cat(sprintf("rovimal pattern from %s\n", x$model))
  cat(sprintf("  %d points in %s, intensity %s\n", x$n, format_window(x$window),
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
plot.rovimal_pattern <- function(x, ...) {
  w <- x$window
  col <- "black"
  if (!is.null(x$type)) {
    col <- c("#1b6ca8", "#d1495b")[as.integer(x$type)]
  } else if (!is.null(x$z)) {
    ramp <- grDevices::hcl.colors(64, "viridis")
    col <- ramp[1L + floor(63 * (x$z - w[5]) / (w[6] - w[5]))]
  }
  args <- utils::modifyList(
    list(x = x$x, y = x$y, xlim = w[1:2], ylim = w[3:4], asp = 1, pch = 19,
         cex = 0.6, col = col, xlab = "x", ylab = "y",
         main = sprintf("%s, %d points%s", x$model, npoints_of(x),
                        if (!is.null(x$z)) " (colour: z)" else "")),
    list(...))
  do.call(graphics::plot, args)
  graphics::rect(w[1], w[3], w[2], w[4], border = "grey50")
  if (!is.null(x$fixed)) {
    graphics::points(x$fixed$x, x$fixed$y, pch = 4, col = "#d1495b")
  }
  if (!is.null(x$type)) {
    graphics::legend("topright", legend = paste("type", levels(x$type)),
                     col = c("#1b6ca8", "#d1495b"), pch = 19, bg = "white",
                     cex = 0.8)
  }
  invisible(x)
}
