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

# Room for `nsim` patterns of `n` points, asked for before any draw so
# that a count too large to hold is refused with nothing drawn (`name`,
# the argument the points come from, refused for one run, `nsim` for
# more). A run holds about eight doubles a
# point in R: its vectors for the library, the copies .C hands it and
# the pattern built from them (dminsd peaks at 64 bytes a point, its
# index included; the relocation models' indexes take up to 110 bytes
# more, which the library does without where it cannot have them).
# Every pattern kept takes about four doubles a point more. The block is
# asked for by readBin() from an empty raw vector, which takes the whole
# of it and fills none: where it cannot be had the request fails, and
# where it can it takes no page. Beyond 2^52 bytes no machine answers.
# R still counts the block until its next collection, which it brings
# forward (10 ms on a run of 10^6 points, 100 ms long), so needs below
# ROOM_ASKED are not asked for: the run's own vectors, of that size, are
# refused as cleanly by R where they cannot be had, and a run that needs
# 2^30 bytes lasts seconds.
ROOM_ASKED <- 2^30

check_room <- function(n, nsim, name = "n") {
  runs <- check_count(nsim, "nsim", min = 1L)
  need <- 8 * as.double(n) * (8 + 4 * runs)
  if (need < ROOM_ASKED) return(invisible(TRUE))
  tryCatch(invisible(readBin(raw(0), "raw", min(need, 2^52))),
           error = function(e) {
    arg_error(if (runs > 1L) "nsim" else name, sprintf(paste(
      "small enough for the patterns to fit in memory (%s point%s in %d",
      "simulation%s need about %s GB, which cannot be had: %s)"),
      format(n), if (n == 1) "" else "s", runs, if (runs == 1L) "" else "s",
      format(signif(need / 2^30, 3)), conditionMessage(e)))
  })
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

# A window other than a rectangle must cover some area: an empty owin (a
# polygon of no area, a mask of no pixels) holds no point to simulate.
check_window_area <- function(area, type, name) {
  if (!(area > 0)) {
    arg_error(name, sprintf(paste(
      "a window of positive area (this %s owin has none: it is empty",
      "or degenerate)"), type))
  }
  invisible(TRUE)
}

# Starting points `out` (indices) lie outside window `w`, which `name`
# gave.
check_start_inside <- function(s, out, w, name) {
  if (length(out) == 0L) return(invisible(TRUE))
  stop(sprintf(paste("`%s`: point %d of `start`, at (%s, %s), lies outside",
                     "the window %s; every starting point must lie in it."),
               name, out[1], format(s$x[out[1]]), format(s$y[out[1]]),
               describe_window(w$bounds, w$owin)), call. = FALSE)
}

# The `...` of a simulator only separates the model's arguments from the
# run's (verbose, nsim, cores, cluster), which must be named in full; an
# argument that lands in it is a mistake.
check_dots <- function(...) {
  if (...length() == 0L) return(invisible(TRUE))
  given <- ...names()
  if (is.null(given)) given <- character(...length())
  moved <- c(field = "win", width = "win", height = "win", depth = "win",
             npts = "n", quiet = "verbose")
  hint <- ifelse(given %in% names(moved),
                 sprintf(" (use `%s`)", moved[given]), "")
  shown <- ifelse(given == "", "an unnamed argument",
                  sprintf("`%s`", given))
  stop(sprintf("Unused argument%s: %s.", if (length(given) > 1) "s" else "",
               paste0(shown, hint, collapse = ", ")), call. = FALSE)
}

# Lengths whose squares stay normal doubles: the library's distance tests
# compare squared distances, which overflow to Inf or fall to 0 beyond
# these (and an inhibition distance is drawn a few sd beyond its mean, a
# squared distance sums three squares: the bounds leave room for both).
MIN_LENGTH <- 2^-500
MAX_LENGTH <- 2^500

# Refuses lengths (window sides, distances, zero excepted) outside
# MIN_LENGTH to MAX_LENGTH in magnitude; only those above it unless
# `small` (for offsets, which may be as small as they like).
check_scale <- function(x, name, small = TRUE) {
  bad <- !(abs(x) <= MAX_LENGTH) | (small & x != 0 & abs(x) < MIN_LENGTH)
  if (any(bad)) {
    stop(sprintf(paste(
      "`%s` holds a length of %s, too %s for the distance tests: squared",
      "distances would %s the range of doubles and the tests go wrong.",
      "Measure in other units, in which lengths lie between 1e-150 and 1e150."),
      name, format(x[bad][1]), if (abs(x[bad][1]) > 1) "large" else "small",
      if (abs(x[bad][1]) > 1) "overflow" else "underflow"), call. = FALSE)
  }
  invisible(x)
}

# The fewest doubles a length of the model must span at the window's
# coordinates. A point of the pattern is a double as far out as the
# window, so it lies on the grid of doubles there: spacing 2^-52 of the
# binary order of the window's largest coordinate. Drawn there, or
# translated there from the origin, a point moves by up to half a step,
# and a distance between two points by up to a step (times the root of
# the dimension). At 2^20 steps across a side that is a millionth of it,
# and of an inhibition distance, below anything a model's distances
# decide; with fewer the coordinates quantise the pattern visibly (a side
# of 1 at 1e15 holds 8 doubles), and a distance of a step or less cannot
# be honoured at all. Windows off the origin in ordinary units (UTM
# metres, degrees) and their distances span 2^30 steps and more.
MIN_STEPS <- 2^20

# The spacing of doubles at the window's largest coordinate (a normal
# double: check_scale() holds the sides, so the window's extent, above
# 2^-500). log2() may round up just below a power of two; the step is
# then halved back.
coordinate_step <- function(bounds) {
  top <- max(abs(bounds))
  e <- floor(log2(top))
  if (2^e > top) e <- e - 1
  2^(e - 52)
}

# Refuses positive lengths (sides of window `w` as check_win() returns
# it, or the model's distances), named by their arguments, that span
# fewer than MIN_STEPS doubles at the window's coordinates; `what` says
# what the length is in the message.
check_resolved <- function(x, w, what = "a distance") {
  step <- coordinate_step(w$bounds)
  bad <- which(x > 0 & x / step < MIN_STEPS)
  if (length(bad) > 0) {
    short <- x[bad[1]]
    stop(sprintf(paste(
      "`%s`: %s of %s spans only %s steps of the doubles at the window's",
      "coordinates, which lie %s apart at %s; at least 2^20 (1048576) are",
      "needed, or the rounding of the coordinates changes the pattern's",
      "distances. Measure the coordinates from an origin nearer the window",
      "(its lower corner, say, keeping the offset apart), or take larger",
      "lengths."),
      names(x)[bad[1]], what, format(unname(short)),
      format(unname(short) / step, digits = 3), format(step),
      format(max(abs(w$bounds)))), call. = FALSE)
  }
  invisible(TRUE)
}

# The distance the library gives the first point of a sequential
# simulator, which has no earlier point: a candidate whose inhibition
# distance exceeds it is rejected, so distances above it place nothing.
NO_NEIGHBOUR_DIST <- 9999999

# Refuses inhibition distances that the first point could not meet: a
# mean above NO_NEIGHBOUR_DIST, or a lower bound at or above it.
check_placeable <- function(mean, lower = -Inf) {
  name <- if (lower >= NO_NEIGHBOUR_DIST) "lower" else if (mean > NO_NEIGHBOUR_DIST) "mean"
  if (!is.null(name)) {
    stop(sprintf(paste(
      "`%s` (%s) puts the inhibition distances above 9999999, the distance",
      "the library gives the first point (which has no earlier neighbour):",
      "no point could be placed. Measure in larger units (km instead of m)."),
      name, format(if (name == "lower") lower else mean)), call. = FALSE)
  }
  invisible(TRUE)
}

# The inhibition distance of dminsd() and dminl(), a normal draw of its
# own: lengths in scale, and a first point that can be placed.
check_inhibition <- function(mean, sd) {
  check_scale(mean, "mean")
  check_scale(sd, "sd")
  check_placeable(mean)
}

# The fixed points of dminlulfix2() and their distance. A candidate is
# kept only when its nearest fixed point lies farther than `dfix`; with no
# fixed points that distance is NO_NEIGHBOUR_DIST.
check_fixed <- function(d, field, xfix, yfix, dfix) {
  check_placeable(d$mean, d$lower)
  check_scale(dfix, "dfix")
  if (length(xfix) == 0L && dfix >= NO_NEIGHBOUR_DIST) {
    stop(sprintf(paste(
      "`dfix` (%s) must be below 9999999 when there are no fixed points: a",
      "candidate is kept when its nearest fixed point lies farther than",
      "`dfix`, and with none that distance is 9999999. Measure in larger",
      "units (km instead of m)."), format(dfix)), call. = FALSE)
  }
  check_scale(c(xfix - field[1], xfix - field[2]), "xfix", small = FALSE)
  check_scale(c(yfix - field[3], yfix - field[4]), "yfix", small = FALSE)
}

# The parametric interaction function: lengths in scale, and values no
# greater than 1. With kappa < 0 the rise ((d - delta) / (phi - delta))^kappa
# from delta to phi exceeds 1 (see check_interaction()).
check_rise <- function(delta, phi, kappa) {
  check_scale(delta, "delta")
  check_scale(phi, "phi")
  if (kappa < 0 && phi > delta) {
    stop(sprintf(paste(
      "`kappa` (%s) must be >= 0 when `phi` > `delta`: with kappa < 0 the",
      "interaction ((d - delta) / (phi - delta))^kappa exceeds 1 between",
      "delta and phi, a newborn is accepted with the product of its values",
      "as probability, and a product above 1 makes the run simulate another",
      "model than the one asked for."), format(kappa)), call. = FALSE)
  }
  invisible(TRUE)
}

# Bounds of the bounded normal draw: some draw must be able to pass
# lower < d and (upper < 0 or d < upper), or the draw would never end.
check_bounds <- function(mean, sd, lower, upper) {
  check_upper(lower, upper)
  if (sd == 0 && !(mean > lower && (upper < 0 || mean < upper))) {
    stop(sprintf(paste0("With `sd` = 0 every distance equals `mean` (%s), ",
                        "which must lie strictly between `lower` and `upper`."),
                 format(mean)), call. = FALSE)
  }
  invisible(TRUE)
}

# An upper bound of drawn distances: negative (none) or above `lower`.
check_upper <- function(lower, upper) {
  if (upper >= 0 && upper <= lower) {
    stop(sprintf(paste0("`upper` (%s) must be negative (no upper bound) or ",
                        "greater than `lower` (%s): no distance can be drawn ",
                        "between them."), format(upper), format(lower)),
         call. = FALSE)
  }
  invisible(TRUE)
}

# mean, sd, lower and upper of a bounded normal draw, checked together.
check_distance_law <- function(mean, sd, lower, upper) {
  d <- list(mean = check_number(mean, "mean"),
            sd = check_number(sd, "sd", min = 0),
            lower = check_number(lower, "lower"),
            upper = check_number(upper, "upper"))
  check_bounds(d$mean, d$sd, d$lower, d$upper)
  for (b in c("mean", "sd", "lower", "upper")) {
    if (b %in% c("mean", "sd") || d[[b]] > 0) check_scale(d[[b]], b)
  }
  d
}

# An acceptance table acc, dmax, dstep, checked together: the test reads
# entry trunc(r) + 1 for every r up to dmax, and divides by dstep.
check_acc_table <- function(acc, dmax, dstep) {
  a <- list(acc = check_vector(acc, "acc"), dmax = check_number(dmax, "dmax"),
            dstep = check_number(dstep, "dstep"))
  if (a$dstep == 0) arg_error("dstep", "a non-zero number")
  if (a$dmax >= 0 && length(a$acc) < trunc(a$dmax) + 2) {
    arg_error("acc", sprintf(
      "a vector of at least trunc(dmax) + 2 = %.0f entries (it has %d)",
      trunc(a$dmax) + 2, length(a$acc)))
  }
  a
}

# c(mean, sd) of one inhibition distance of the two-type model. A drawn
# distance (given its bounds) with sd 0 needs a mean within them, or no
# draw could end; d12 with sd 0 is not drawn but used as it is.
check_type_law <- function(v, name, lower = NULL, upper = NULL) {
  v <- check_vector(v, name, len = 2L)
  if (v[2] < 0) arg_error(name, "c(mean, sd) with sd >= 0")
  check_scale(v, name)
  if (!is.null(lower) && v[2] == 0 &&
      !(v[1] > lower && (upper < 0 || v[1] < upper))) {
    arg_error(name, paste("c(mean, sd) whose mean lies strictly between",
                          "`lower` and `upper` when sd = 0"))
  }
  v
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

# The LUT argument of hlookup() and pipp_lookup(): two vectors, or one
# data frame in `hvals` with `hdists` left out.
lut_arg <- function(hvals, hdists) {
  if (is.null(hdists)) check_lut_table(hvals, "hvals")
  else check_lut(hvals, hdists, "hvals", "hdists")
}

# A LUT given as one object: a data frame or list with numeric columns
# `dist` and `value`; with `interaction`, values that a simulator can
# take as probabilities (check_interaction()).
check_lut_table <- function(lut, name, interaction = FALSE) {
  if (!is.list(lut) || is.null(lut[["dist", exact = TRUE]]) ||
      is.null(lut[["value", exact = TRUE]])) {
    arg_error(name, "a LUT: a data frame or list with columns `dist` and `value`")
  }
  lut <- check_lut(lut[["value"]], lut[["dist"]], paste0(name, "$value"),
                   paste0(name, "$dist"))
  if (interaction) check_interaction(lut$vals, paste0(name, "$value"))
  lut
}

# Interaction values must be probabilities. A candidate is accepted when
# a uniform draw falls below the product of its values: a value above 1
# lets the product exceed 1 (and two negative values make a positive
# one), and rejection sampling against it then simulates another model
# than the one the values describe.
check_interaction <- function(vals, name) {
  bad <- which(!(vals >= 0 & vals <= 1))
  if (length(bad) > 0) {
    stop(sprintf(paste(
      "`%s` must hold interaction values between 0 and 1 (entry %d is %s):",
      "a candidate is accepted with the product of its values as",
      "probability, and values outside [0, 1] make that product no",
      "probability, so the sweeps would simulate another model than the one",
      "asked for."), name, bad[1], format(vals[bad[1]])), call. = FALSE)
  }
  invisible(TRUE)
}

# The types of a two-type starting pattern as a factor of two levels:
# its own, or "1" and "2" for values 1 and 2.
start_types <- function(type, n, name) {
  what <- sprintf(paste("%d types of a two-type pattern: a factor of two",
                        "levels or values 1 and 2"), n)
  if (is.null(type) || length(type) != n || anyNA(type)) {
    arg_error(sprintf("%s$type", name), what)
  }
  if (is.factor(type)) {
    if (nlevels(type) != 2L) arg_error(sprintf("%s$type", name), what)
    return(factor(as.character(type), levels = levels(type)))
  }
  if (!all(as.character(type) %in% c("1", "2"))) {
    arg_error(sprintf("%s$type", name), what)
  }
  factor(as.character(type), levels = c("1", "2"))
}

# A pattern of two types or more read by what takes one: its types are
# dropped, with a warning of class "rovimal_types_dropped" that says what
# it becomes (`becomes`, followed by its number of points).
warn_types_dropped <- function(type, name, becomes) {
  kinds <- unique(as.character(type[!is.na(type)]))
  if (length(kinds) < 2L) return(invisible(NULL))
  classed_warning("rovimal_types_dropped", sprintf(
    "`%s` has %d types (%s), which are dropped: %s %d points.", name, length(kinds),
    paste(utils::head(kinds, 5L), collapse = ", "), becomes, length(type)))
}

# The points of a set of `n` that nnd()'s `nq` queries leave out: NA
# (none) or an index from 1, one for all or one per query; returned from
# 0, -1 for none. An index outside the set would silently skip nothing.
check_skip <- function(skip, n, nq) {
  if (!(is_plain_number(skip) || (is.logical(skip) && all(is.na(skip)))) ||
      !length(skip) %in% c(1L, nq) ||
      !all(is.na(skip) | (skip == round(skip) & skip >= 1 & skip <= n))) {
    arg_error("skip", sprintf(
      "NA or whole-number indices from 1 to %d, one per query point or one for all", n))
  }
  skip <- rep_len(skip, nq)
  ifelse(is.na(skip), -1L, as.integer(skip) - 1L)
}

# An R warning of the classes `class` (a documented family, such as
# "rovimal_runs_dropped"), whose handlers can catch it by class.
classed_warning <- function(class, message) {
  warning(structure(class = c(class, "warning", "condition"),
                    list(message = message, call = NULL)))
}

# The points a run in the frame of window `w` must hold for `n` in the
# window: a window that covers too small a share of its frame has no room
# for them in one run of the library.
check_frame_points <- function(m, n, w) {
  if (!(sum(m) <= .Machine$integer.max)) {
    arg_error("win", sprintf(paste(
      "a window that covers more of its frame (this one covers %s of it, so",
      "%d points in it need about %s in the frame, where the model runs,",
      "beyond the %d a run can hold)"),
      format(signif(window_share(w), 3)), n, format(signif(sum(m), 3)),
      .Machine$integer.max))
  }
  as.integer(m)
}
