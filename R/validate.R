# Argument checks shared by every R function. Each helper checks one kind
# of argument, names it in its error, and returns the value converted to
# the type the library reads (double or integer). `name` is the argument's
# name as the user wrote it.

arg_error <- function(name, what) {
  stop(sprintf("`%s` must be %s.", name, what), call. = FALSE)
}

is_plain_number <- function(x) {
  is.numeric(x) && is.null(dim(x)) && !is.object(x)
}

# A single finite number, optionally with bounds (inclusive unless
# `strict`).
check_number <- function(x, name, min = -Inf, max = Inf, strict = FALSE) {
  if (!is_plain_number(x) || length(x) != 1L || !is.finite(x)) {
    arg_error(name, "a single finite number")
  }
  below <- if (strict) x <= min else x < min
  above <- if (strict) x >= max else x > max
  if (below || above) {
    bounds <- c(
      if (is.finite(min)) sprintf("%s %s", if (strict) ">" else ">=", format(min)),
      if (is.finite(max)) sprintf("%s %s", if (strict) "<" else "<=", format(max))
    )
    arg_error(name, sprintf("a single finite number %s", paste(bounds, collapse = " and ")))
  }
  as.double(x)
}

check_positive <- function(x, name) check_number(x, name, min = 0, strict = TRUE)

# A single whole number in [min, max], returned as an integer.
check_count <- function(x, name, min = 0L, max = .Machine$integer.max) {
  if (!is_plain_number(x) || length(x) != 1L || !is.finite(x) ||
      x != round(x) || x < min || x > max) {
    arg_error(name, sprintf("a single whole number between %s and %s",
                            format(min), format(max)))
  }
  as.integer(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_error(name, "TRUE or FALSE")
  }
  as.integer(x)
}

# A numeric vector of finite values, of a given length when `len` is set.
check_vector <- function(x, name, len = NULL, min_len = 0L) {
  if (!is_plain_number(x) || any(!is.finite(x))) {
    arg_error(name, "a numeric vector of finite values")
  }
  if (!is.null(len) && length(x) != len) {
    arg_error(name, sprintf("of length %d (it has %d)", len, length(x)))
  }
  if (length(x) < min_len) {
    arg_error(name, sprintf("of length at least %d", min_len))
  }
  as.double(x)
}

# A rectangular window c(xmin, xmax, ymin, ymax) of positive area, given
# as such or as a spatstat window (owin) or pattern (ppp, its window).
check_field <- function(field, name = "field") {
  if (inherits(field, "ppp")) field <- field$window
  if (inherits(field, "owin")) {
    if (!identical(field$type, "rectangle")) {
      arg_error(name, sprintf(paste(
        "a rectangular window (this owin is of type \"%s\"); take its",
        "bounding rectangle with spatstat.geom::Frame() if that is meant"),
        field$type))
    }
    field <- c(field$xrange, field$yrange)
  }
  field <- check_vector(field, name, len = 4L)
  if (!(field[2] > field[1]) || !(field[4] > field[3])) {
    arg_error(name, "c(xmin, xmax, ymin, ymax) with xmax > xmin and ymax > ymin")
  }
  if (!is.finite(field[2] - field[1]) || !is.finite(field[4] - field[3])) {
    arg_error(name, "a window whose sides are finite numbers (these overflow)")
  }
  field
}

# Bounds of the bounded normal draw: some draw must be able to pass
# lower < d and (upper < 0 or d < upper), or the draw would never end.
check_bounds <- function(mean, sd, lower, upper) {
  if (upper >= 0 && upper <= lower) {
    stop(sprintf(paste0("`upper` (%s) must be negative (no upper bound) or ",
                        "greater than `lower` (%s): no distance can be drawn ",
                        "between them."), format(upper), format(lower)),
         call. = FALSE)
  }
  if (sd == 0 && !(mean > lower && (upper < 0 || mean < upper))) {
    stop(sprintf(paste0("With `sd` = 0 every distance equals `mean` (%s), ",
                        "which must lie strictly between `lower` and `upper`."),
                 format(mean)), call. = FALSE)
  }
  invisible(TRUE)
}

# ---- Interaction tables, choices and starting patterns -------------------
# (used by the pairwise interaction simulators)

# One of a few words, for an argument documented as c("a", "b", ...) whose
# first word is the default.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !(x %in% choices)) {
    arg_error(name, sprintf("one of %s",
                            paste(sprintf("\"%s\"", choices), collapse = ", ")))
  }
  x
}

# A LUT from its two vectors: at least one entry, finite values, as many
# values as distances, and distances in non-decreasing order (a distance
# may repeat, which makes a jump). Returns list(vals, dists).
check_lut <- function(vals, dists, vals_name, dists_name) {
  dists <- check_vector(dists, dists_name, min_len = 1L)
  vals <- check_vector(vals, vals_name, len = length(dists))
  if (is.unsorted(dists)) {
    arg_error(dists_name, "in non-decreasing order (the table is out of order)")
  }
  list(vals = vals, dists = dists)
}

# A LUT given as one object: a data frame or list with numeric columns
# `dist` and `value`.
check_lut_table <- function(lut, name) {
  if (!is.list(lut) || is.null(lut[["dist", exact = TRUE]]) ||
      is.null(lut[["value", exact = TRUE]])) {
    arg_error(name, "a LUT: a data frame or list with columns `dist` and `value`")
  }
  check_lut(lut[["value"]], lut[["dist"]], paste0(name, "$value"), paste0(name, "$dist"))
}

# The starting pattern of a simulator that refines a given pattern, read
# from a rovimal_pattern, a spatstat ppp, a data frame or list with
# columns x and y (and type), a two-column matrix, or coordinates `x` and
# `y`. For a two-type
# pattern the types come from `type` when given, else from the pattern's
# type, the ppp's factor marks or the type column: a factor of two levels
# (the first is type 1) or values 1 and 2; the points are then put type 1
# first, each type in its own order, as the two-type simulators hold
# them. Returns list(x, y, type (factor "1", "2" or NULL), n1 (number of
# type 1 points or NULL), window (c(xmin, xmax, ymin, ymax) of a pattern
# or ppp, else NULL), and for two types `order`, the given points' order
# type 1 first); `name` is the argument's name for errors.
as_start_pattern <- function(x, y = NULL, type = NULL, two_type = FALSE,
                             name = "start") {
  window <- NULL
  if (inherits(x, "rovimal_pattern")) {
    if (!is.null(x$z)) arg_error(name, "a pattern in the plane")
    if (!isTRUE(x$success)) {
      arg_error(name, "a pattern from a completed run (this one stopped early)")
    }
    window <- x$window
    x <- list(x = x$x, y = x$y, type = x$type)
  } else if (inherits(x, "ppp")) {
    window <- check_field(x$window, name)
    x <- list(x = x$x, y = x$y, type = if (is.factor(x$marks)) x$marks)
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
  if (!two_type) return(list(x = px, y = py, type = NULL, n1 = NULL,
                             window = window))
  types <- start_types(if (!is.null(type)) type else x$type, length(px), name)
  o <- order(types)
  list(x = px[o], y = py[o], type = types[o], n1 = sum(types == "1"),
       window = window, order = o)
}

# The window of a starting pattern in the plane, or the unit square.
start_window <- function(s) {
  if (length(s$window) == 4L) s$window else c(0, 1, 0, 1)
}

# The types of a two-type starting pattern as a factor with levels "1"
# and "2".
start_types <- function(type, n, name) {
  what <- sprintf(paste("%d types of a two-type pattern: a factor of two",
                        "levels or values 1 and 2"), n)
  if (is.null(type) || length(type) != n || anyNA(type)) {
    arg_error(sprintf("%s$type", name), what)
  }
  if (is.factor(type)) {
    if (nlevels(type) != 2L) arg_error(sprintf("%s$type", name), what)
    return(factor(as.integer(type), levels = 1:2, labels = c("1", "2")))
  }
  if (!all(as.character(type) %in% c("1", "2"))) {
    arg_error(sprintf("%s$type", name), what)
  }
  factor(as.character(type), levels = c("1", "2"))
}
