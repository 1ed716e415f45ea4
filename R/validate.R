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

# A rectangular window c(xmin, xmax, ymin, ymax) of positive area.
check_field <- function(field, name = "field") {
  field <- check_vector(field, name, len = 4L)
  if (!(field[2] > field[1]) || !(field[4] > field[3])) {
    arg_error(name, "c(xmin, xmax, ymin, ymax) with xmax > xmin and ymax > ymin")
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
