# Replicated patterns: one model fitted to several patterns of the same
# process, each in its own window with its own number of points. A fit
# always holds its data as a list of patterns (one for a single
# pattern); simulation i of a parameter point is one pattern per data
# pattern, pattern k drawn from substream k - 1 of stream i, so that
# pattern 1 draws from the stream itself and a list of one pattern is
# fitted exactly as the pattern alone.

# Whether `X` is a list of patterns rather than one pattern: a spatstat
# solist or anylist, a simulator's list of runs, or a plain list.
is_pattern_list <- function(X) {
  inherits(X, c("solist", "anylist", "rovimal_patterns")) ||
    (is.list(X) && !is.object(X))
}

# The data of a fit as a list of checked patterns (check_fit_data() on
# each, named `X[[k]]` in errors when `X` is a list); `dims` and
# `two_type` as check_fit_data() takes them. A list must hold patterns of
# one dimension and one kind of marks.
fit_data <- function(X, dims = 2L, two_type = FALSE) {
  if (!is_pattern_list(X)) {
    return(list(check_fit_data(X, dims = dims, two_type = two_type)))
  }
  if (length(X) == 0L) arg_error("X", "a pattern or a list of at least one pattern (it is an empty list)")
  data <- lapply(seq_along(X), function(k) {
    check_fit_data(X[[k]], dims = dims, two_type = two_type,
                   name = element_name(k), least = 2L)
  })
  first <- data[[1]]
  for (k in seq_along(data)[-1]) {
    pts <- data[[k]]
    if (is.null(pts$z) != is.null(first$z)) {
      arg_error(element_name(k), sprintf(
        "a pattern %s, as `X[[1]]` is: the patterns of a list share their dimension",
        if (is.null(first$z)) "in the plane (a ppp)" else "in a box (a pp3)"))
    }
    if (!identical(levels(pts$type), levels(first$type))) {
      arg_error(element_name(k), sprintf(
        "a pattern with the marks of `X[[1]]` (%s; it has %s): the patterns of a list share their types",
        type_words(first$type), type_words(pts$type)))
    }
  }
  total <- sum(vapply(data, function(p) length(p$x), numeric(1)))
  if (total < 5L) arg_error("X", sprintf("a list of patterns of at least 5 points in all (it has %d)", total))
  data
}

# The name of pattern k of the list `X` in errors, which name the
# argument too: arg_error() puts it between backticks, giving "`X[[2]]`
# in `X` must be ...".
element_name <- function(k) sprintf("X[[%d]]` in `X", k)

# "types a, b" or "no types", for the messages on mixed marks.
type_words <- function(type) {
  if (is.null(type)) "no types" else sprintf("types %s", paste(levels(type), collapse = ", "))
}

# The windows the simulations of each data pattern use.
data_windows <- function(X) {
  if (is_pattern_list(X)) lapply(X, data_window) else list(data_window(X))
}

# The nearest-neighbour distances of the data, each pattern's own, end to
# end: the fit takes its grid and range from them.
pooled_nn <- function(data) unlist(lapply(data, nn_distances), use.names = FALSE)

# The numbers of points of the data's patterns.
pattern_counts <- function(data) vapply(data, function(p) length(p$x), integer(1))

# One simulation at `theta`: a pattern for each data pattern, pattern k
# from substream k - 1 of the current stream, or NULL as soon as one run
# stopped early (the simulation is then left out whole). With several
# data patterns, a simulator's error names the pattern it was making.
one_replicate <- function(model, theta) {
  k_all <- if (is.null(model$patterns)) 1L else model$patterns
  out <- vector("list", k_all)
  stream <- get(".Random.seed", envir = globalenv())
  for (k in seq_len(k_all)) {
    if (k > 1L) {
      stream <- parallel::nextRNGSubStream(stream)
      assign(".Random.seed", stream, envir = globalenv())
    }
    p <- if (k_all == 1L) one_pattern(model, theta, k) else
      tryCatch(one_pattern(model, theta, k), error = function(e) {
        stop(sprintf("for `X[[%d]]`: %s", k, conditionMessage(e)), call. = FALSE)
      })
    if (is.null(p)) return(NULL)
    out[[k]] <- p
  }
  out
}

# The points of a simulation's patterns (one_replicate()), as fit_points()
# gives them.
replicate_points <- function(patterns) lapply(patterns, fit_points)

# The share of the contrast each pattern takes: its share of the points
# ("points", and the pooled summaries, "summaries"), or an equal share.
# One pattern takes all of it, exactly 1.
pattern_weights <- function(data, pool) {
  n <- pattern_counts(data)
  if (identical(pool, "equal")) rep(1 / length(n), length(n)) else n / sum(n)
}

FIT_POOLS <- c("summaries", "points", "equal")

# The settings of a fit with how it pools a list of patterns (`pool`) and
# whether the data came as a list (`replicated`: its simulations are then
# one list per pattern).
replicate_settings <- function(settings, X, pool) {
  settings$pool <- check_choice(pool, "pool", FIT_POOLS)
  settings$replicated <- is_pattern_list(X)
  settings
}

# Complete spatial randomness with the data's numbers of points in their
# windows, from the current stream (pattern k from its substream k - 1,
# as one_replicate() draws), as plain coordinates.
uniform_replicate <- function(data) {
  stream <- get(".Random.seed", envir = globalenv())
  lapply(seq_along(data), function(k) {
    if (k > 1L) {
      stream <<- parallel::nextRNGSubStream(stream)
      assign(".Random.seed", stream, envir = globalenv())
    }
    uniform_points(data[[k]])
  })
}

# `pts`'s number of points uniform in its window: x, then y, then z.
uniform_points <- function(pts) {
  w <- pts$window
  n <- length(pts$x)
  p <- c(uniform_in(n, pts), list(window = w, unitname = pts$unitname, owin = pts$owin,
                                  geometry = pts$geometry))
  if (length(w) == 6L) p$z <- w[5] + stats::runif(n) * (w[6] - w[5])
  p
}

# `n` points uniform in the window of `pts`: in a rectangle n x
# coordinates, then n y coordinates; in a polygon or mask, blocks of
# points in the frame (x coordinates, then y), each some 20 % larger than
# the share of the frame the window covers asks for, keeping those in the
# window, until n are kept.
uniform_in <- function(n, pts) {
  w <- pts$window
  across <- function(m, lo, hi) lo + stats::runif(m) * (hi - lo)
  if (is.null(pts$owin)) return(list(x = across(n, w[1], w[2]), y = across(n, w[3], w[4])))
  share <- spatstat.geom::area.owin(pts$owin) / window_volume(w)
  x <- y <- numeric(0)
  while (length(x) < n) {
    m <- ceiling(1.2 * (n - length(x)) / share) + 10
    bx <- across(m, w[1], w[2])
    by <- across(m, w[3], w[4])
    keep <- spatstat.geom::inside.owin(bx, by, pts$owin)
    x <- c(x, bx[keep])
    y <- c(y, by[keep])
  }
  list(x = x[seq_len(n)], y = y[seq_len(n)])
}

# simulate(fit) as one list of simulations per data pattern, also for a
# fit to a single pattern.
simulations_by_pattern <- function(fit, ...) {
  sims <- stats::simulate(fit, ...)
  if (isTRUE(fit$replicated)) sims else list(sims)
}
