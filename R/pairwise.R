# Pairwise interaction point processes: the interaction functions, a plot
# of them, and the simulators built on them.

lut_frame <- function(lut) data.frame(dist = lut$dists, value = lut$vals)

#' Interaction functions of pairwise interaction processes
#'
#' The interaction value h(d) of a pair of points at distance `d`, by the
#' rules every simulator of the package uses: 0 forbids the pair, 1 means
#' no interaction.
#'
#' `h_amac()` is the parametric function: 0 for `d < delta`, 1 for
#' `d > phi`, and `((d - delta) / (phi - delta))^kappa` between. Where
#' `phi` equals `delta`, a distance equal to both gets 1, the value just
#' above it. With `delta > phi` there is no rising stretch: 0 below
#' `delta`, 1 from `delta` upward.
#'
#' `hlookup()` reads a lookup table (a LUT) of distances and values: 0 below the
#' first distance, 1 above the last, whatever the first and last values;
#' the first value at the first distance; linear interpolation between
#' neighbouring entries otherwise. A distance that appears twice in a row
#' makes a jump: exactly at it the value comes from the interval that
#' ends there, just above it from the one that starts there. Values are
#' used as given, without clamping to `[0, 1]`.
#'
#' @param dist a numeric vector of distances.
#' @param delta hard-core distance.
#' @param phi interaction range.
#' @param kappa shape exponent of the rise from `delta` to `phi`.
#' @param hvals the LUT's values, or the whole LUT as a data frame (or
#'   list) with columns `dist` and `value`, `hdists` then left out.
#' @param hdists the LUT's distances, in non-decreasing order, as many as
#'   values.
#' @return A numeric vector, h at each distance.
#' @seealso [plot_interaction()], [pairwise_amac()], [pipp_lookup()].
#' @export
#' @examples
#' h_amac(c(0.05, 0.1, 0.15, 0.2, 0.3), delta = 0.1, phi = 0.2, kappa = 2)
#' lut <- data.frame(dist = c(0, 1, 1, 2), value = c(0, 0.2, 0.8, 1))
#' hlookup(c(0.5, 1, 1.5, 3), lut)
#' hlookup(c(0.5, 1, 1.5, 3), lut$value, lut$dist)
h_amac <- function(dist, delta, phi, kappa = 1) {
  dist <- check_vector(dist, "dist")
  delta <- check_number(delta, "delta")
  phi <- check_number(phi, "phi")
  kappa <- check_number(kappa, "kappa")
  # the library's rule in R's vector arithmetic, which gives the same bits
  h <- as.double(dist >= delta & dist > phi)
  rising <- which(dist >= delta & dist <= phi)
  if (phi == delta) {
    h[rising] <- 1
  } else if (kappa != 2) {
    h[rising] <- ((dist[rising] - delta) / (phi - delta))^kappa
  } else {
    # R squares by multiplying where the library calls pow(), whose
    # result may differ in the last bit: here the library evaluates h
    h[rising] <- vapply(dist[rising], function(d) {
      .C("h_amac", d, delta, phi, kappa, hval = double(1), PACKAGE = "rovimal")$hval
    }, numeric(1))
  }
  h
}

#' @rdname h_amac
#' @export
hlookup <- function(dist, hvals, hdists = NULL) {
  dist <- check_vector(dist, "dist")
  lut <- lut_arg(hvals, hdists)
  v <- lut$vals
  d <- lut$dists
  nh <- length(d)
  # the library's rule in R's vector arithmetic, which gives the same bits
  h <- as.double(dist > d[nh])
  h[dist == d[1]] <- v[1]
  inner <- which(dist > d[1] & dist <= d[nh])
  # the first entry l with d[l] >= dist: one past those below it
  l <- findInterval(dist[inner], d, left.open = TRUE) + 1L
  slope <- (v[l] - v[l - 1L]) / (d[l] - d[l - 1L])
  h[inner] <- v[l - 1L] + (dist[inner] - d[l - 1L]) * slope
  h
}

#' Plot an interaction function
#'
#' Draws h(d) against the distance d, for the parametric function of
#' [h_amac()] or a LUT of [hlookup()].
#'
#' @param h either a LUT, a data frame (or list) with columns `dist` and
#'   `value`, or the parametric function as a list (or named vector) with
#'   `delta`, `phi` and optionally `kappa` (1 when left out).
#' @param to the largest distance shown; by default a quarter beyond the
#'   last tabulated distance, or beyond `phi`.
#' @param n number of distances evaluated, spread evenly over `[0, to]`;
#'   the tabulated distances, `delta` and `phi` are added to them.
#' @param ... further arguments passed on to [graphics::plot()].
#' @return The distances and values drawn, invisibly, as a data frame with
#'   columns `dist` and `h`.
#' @export
#' @examples
#' plot_interaction(list(delta = 0.1, phi = 0.3, kappa = 2))
#' plot_interaction(data.frame(dist = c(0, 1, 1, 2), value = c(0, 0.2, 0.8, 1)))
plot_interaction <- function(h, to = NULL, n = 401, ...) {
  n <- check_count(n, "n", min = 2L)
  check_room(n, 1)
  if (is.list(h) && !is.null(h[["dist", exact = TRUE]])) {
    lut <- check_lut_table(h, "h")
    knots <- lut$dists
    label <- sprintf("LUT of %d entries", length(knots))
    fun <- function(d) hlookup(d, lut$vals, lut$dists)
  } else if ((is.list(h) || is.numeric(h)) && !is.null(names(h)) &&
             all(c("delta", "phi") %in% names(h))) {
    delta <- check_number(h[["delta"]], "h$delta")
    phi <- check_number(h[["phi"]], "h$phi")
    kappa <- if ("kappa" %in% names(h)) check_number(h[["kappa"]], "h$kappa") else 1
    knots <- c(delta, phi)
    label <- sprintf("delta = %s, phi = %s, kappa = %s", format(delta),
                     format(phi), format(kappa))
    fun <- function(d) h_amac(d, delta, phi, kappa)
  } else {
    arg_error("h", "a LUT (columns `dist` and `value`) or a list with `delta` and `phi`")
  }
  if (is.null(to)) {
    to <- 1.25 * max(knots, 0)
    if (!(to > 0)) to <- 1
  }
  to <- check_positive(to, "to")
  d <- sort(unique(c(seq(0, to, length.out = n), knots[knots >= 0 & knots <= to])))
  curve <- data.frame(dist = d, h = fun(d))
  args <- utils::modifyList(
    list(x = curve$dist, y = curve$h, type = "l", xlab = "distance d",
         ylab = "h(d)", main = label),
    list(...))
  do.call(graphics::plot, args)
  graphics::abline(h = c(0, 1), col = "grey70", lty = 3)
  invisible(curve)
}

#' Pairwise interaction process with a parametric interaction function
#'
#' Simulates `n` points in `win`
#' under the interaction function of [h_amac()], by birth and death: the
#' run scatters `n` uniform points and then takes `40 * n + 1`
#' steps, each removing a point chosen at random and giving birth to a new
#' one. A newborn is drawn uniformly until its acceptance draw `u`
#' satisfies `u <= prod h(d)` over its distances `d` to the other points
#' (plain Euclidean distances, no wrap-around). The product is a
#' probability only while every h(d) is at most 1: a negative `kappa`,
#' whose rise from `delta` to `phi` exceeds 1, is refused when `phi >
#' delta` (the run would simulate another model).
#'
#' @inheritSection dminlulbd Windows
#' @section Retry limit:
#' When the hard cores of the other points cover the window no newborn
#' can be accepted. A step stops after 10,000,000 rejected newborns in a
#' row; the result then has `success = FALSE`, the first point is lost
#' (`NA`: its place held the last rejected newborn), and a warning of
#' class `"rovimal_retry_limit"` says so ([stopped_early]).
#'
#' @inheritParams dminsd
#' @inheritParams h_amac
#' @return A [`rovimal_pattern`][rovimal_pattern].
#' @references
#' Ripley, B. D. (1977). Modelling spatial patterns (with discussion).
#' *Journal of the Royal Statistical Society, Series B*, 39, 172--212.
#'
#' Diggle, P. J., Eglen, S. J. and Troy, J. B. (2006). Modelling the
#' bivariate spatial distribution of amacrine cells. In *Case Studies in
#' Spatial Point Process Modeling*, Lecture Notes in Statistics 185.
#' Springer.
#'
#' Møller, J. and Waagepetersen, R. P. (2004). *Statistical Inference and
#' Simulation for Spatial Point Processes*. Chapman and Hall/CRC.
#'
#' Baddeley, A., Rubak, E. and Turner, R. (2015). *Spatial Point Patterns:
#' Methodology and Applications with R*. Chapman and Hall/CRC.
#' @seealso [h_amac()] and [plot_interaction()] for the interaction
#'   functions, [pairwise_amac()], [pipp_lookup()], [pipp2_lookup()] and
#'   [bdmin_bd()] for the models; [rovimal_pattern] for the result,
#'   [simulations] for many runs, [stopped_early], and [as_solist()] for
#'   spatstat's envelopes.
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(3)
#' p <- pairwise_amac(40, delta = 0.05, phi = 0.1, kappa = 1)
#' plot(p)
pairwise_amac <- function(n, delta, phi, kappa = 1, win = c(0, 1, 0, 1), ...,
                          verbose = FALSE, nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  n <- check_count(n, "n")
  delta <- check_number(delta, "delta")
  phi <- check_number(phi, "phi")
  kappa <- check_number(kappa, "kappa")
  check_rise(delta, phi, kappa)
  w <- check_win(win)
  check_resolved(c(delta = delta, phi = phi), w)
  m <- check_frame_points(frame_points(n, w), n, w)
  check_room(m, nsim)
  params <- list(delta = delta, phi = phi, kappa = kappa)
  zeros <- double(m)
  simulations(function() {
    .C("pairwise_amac", w$sides[1], w$sides[2], m, delta, phi, kappa,
       xpts = zeros, ypts = zeros, PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = function(out, console) {
    # a run stopped by its retry limit holds the rejected newborn first
    failed <- m > 0 && out$xpts[1] == -1.0
    if (failed) out$xpts[1] <- out$ypts[1] <- NA_real_
    p <- new_pattern(x = out$xpts, y = out$ypts, window = w, shift = TRUE,
                     model = "pairwise_amac", params = params, console = console)
    if (failed) {
      p <- stopped(p, sprintf(paste(
        "its %d points, the first one lost (NA): its place held the new",
        "point being tried"), npoints_of(p)))
    }
    p
  })
}

# The pattern of a sweeping simulator from the coordinates it returned.
sweep_pattern <- function(out, ok, model, window, params, type = NULL,
                          console = character()) {
  p <- new_pattern(x = out$xpts, y = out$ypts, window = window, model = model,
                   params = params, type = type, console = console)
  if (ok == 0L) {
    p <- stopped(p, paste(
      "every point, as the run left it: the points before the one that",
      "stopped it at their new positions, that one at its last rejected",
      "candidate, the points after it at their positions of the sweep before"))
  }
  p
}

#' Pairwise interaction process with a tabulated interaction function
#'
#' Moves a starting pattern by sweeps. In each sweep every point in turn
#' gets a new position: candidates are drawn uniformly in `win`, each
#' stored in place at once, until one is accepted with probability
#' `prod h(d)` (strictly greater than a uniform draw), the product over
#' its distances `d` to all other points and h read from the LUT by
#' [hlookup()]'s rule. Points after the one moving hold their positions of
#' the previous sweep. The product is a probability only while every
#' value of the LUT lies in `[0, 1]`; a table with other values is
#' refused (the sweeps would simulate another model than the one it
#' describes).
#'
#' `pipp2_lookup()` does the same for a two-type pattern with three LUTs,
#' `h1` for pairs of type-1 points, `h2` for pairs of type-2 points and
#' `h12` for mixed pairs; `fix` can hold all points of one type in place,
#' while they still take part in every product.
#'
#' With `verbose`, the run prints its traces on the console: the
#' window, the number of points, the first and last entries of each LUT
#' and, at the start of each sweep, the number of sweeps still to come.
#'
#' @inheritSection bdmin_bd Windows
#' @section Reject cap:
#' A point whose 100,001st candidate of one sweep is rejected ends the run
#' (its reject cap): the result has `success = FALSE`, and a warning of
#' class `"rovimal_reject_cap"` says so ([stopped_early]); the points
#' before it hold their new positions, it holds its last rejected
#' candidate, and the points after it their positions from the sweep
#' before.
#'
#' @param start the starting pattern: a [`rovimal_pattern`][rovimal_pattern]
#'   (a previous result), a `ppp`, a data frame or list with `x` and `y`,
#'   or a two-column matrix, its points inside `win` (edges included).
#'   For `pipp2_lookup()` each point needs a type, 1 or 2: a two-type
#'   pattern, a `ppp` whose marks are a factor of two levels or values 1
#'   and 2, or a data frame or list with `x`, `y` and `type`; the points
#'   may come in any order. `pipp_lookup()` takes a pattern of two types
#'   or more as one, with a warning of class `"rovimal_types_dropped"`.
#' @inheritParams h_amac
#' @param nsweeps number of sweeps.
#' @param win the window, as in [dminsd()] (a rectangle, a polygon or a
#'   mask); by default the window of `start`, which must then have one (a
#'   pattern or a `ppp`).
#' @param torus `TRUE` to measure distances on the torus of `win`.
#' @param verbose `TRUE` to print the traces of the run.
#' @return A [`rovimal_pattern`][rovimal_pattern] whose points are those of
#'   `start`, in the same order, at their new positions (in a polygon or
#'   mask, those in the window at the end, see Windows); two-type for
#'   `pipp2_lookup()`.
#' @inherit pairwise_amac references seealso
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(7)
#' start <- data.frame(x = runif(30), y = runif(30))
#' lut <- data.frame(dist = c(0.05, 0.1), value = c(0, 1))
#' p <- pipp_lookup(start, lut, nsweeps = 5, win = c(0, 1, 0, 1))
#' p <- pipp_lookup(p, lut, nsweeps = 5)   # five sweeps more
#' plot(p)
pipp_lookup <- function(start, hvals, hdists = NULL, nsweeps = 1,
                        torus = FALSE, win = NULL, ..., verbose = FALSE,
                        nsim = 1, cores = 1, cluster = NULL) {
  check_dots(...)
  s <- as_start_pattern(start)
  lut <- lut_arg(hvals, hdists)
  check_interaction(lut$vals, if (is.null(hdists)) "hvals$value" else "hvals")
  nsweeps <- check_count(nsweeps, "nsweeps")
  torus <- check_flag(torus, "torus")
  trace <- check_flag(verbose, "verbose")
  w <- start_win(s, win)
  pads <- padding_counts(length(s$x), w)
  check_room(length(s$x) + pads, nsim, "start")
  params <- list(lut = lut_frame(lut), nsweeps = nsweeps, torus = as.logical(torus))
  simulations(function() {
    f <- framed_start(s, w, pads)
    .C("pipp_lookup", w$bounds, length(f$x), lut$vals, lut$dists,
       length(lut$dists), nsweeps, trace, torus, xpts = f$x, ypts = f$y,
       ok = integer(1), PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = function(out, console) {
    sweep_pattern(out, out$ok, "pipp_lookup", w, params = params,
                  console = console)
  })
}

#' @rdname pipp_lookup
#' @param h1,h2,h12 the LUTs of type-1 pairs, type-2 pairs and mixed pairs,
#'   each a data frame (or list) with columns `dist` and `value`.
#' @param fix `"none"` moves every point, `"type1"` holds the type-1
#'   points in place, `"type2"` the type-2 points.
#' @inheritParams simulations
#' @export
#' @examples
#' set.seed(8)
#' start <- data.frame(x = runif(20), y = runif(20), type = rep(1:2, 10))
#' apart <- data.frame(dist = c(0.1, 0.1), value = c(0, 1))
#' free <- data.frame(dist = 0, value = 1)
#' q <- pipp2_lookup(start, h1 = free, h2 = free, h12 = apart,
#'                   nsweeps = 3, fix = "type1", win = c(0, 1, 0, 1))
#' plot(q)
pipp2_lookup <- function(start, h1, h2, h12, nsweeps = 1,
                         fix = c("none", "type1", "type2"), torus = FALSE,
                         win = NULL, ..., verbose = FALSE, nsim = 1, cores = 1,
                         cluster = NULL) {
  check_dots(...)
  s <- as_start_pattern(start, two_type = TRUE)
  h1 <- check_lut_table(h1, "h1", interaction = TRUE)
  h2 <- check_lut_table(h2, "h2", interaction = TRUE)
  h12 <- check_lut_table(h12, "h12", interaction = TRUE)
  nsweeps <- check_count(nsweeps, "nsweeps")
  fix <- check_choice(fix, "fix", c("none", "type1", "type2"))
  torus <- check_flag(torus, "torus")
  trace <- check_flag(verbose, "verbose")
  w <- start_win(s, win)
  n2 <- length(s$x) - s$n1
  pads <- padding_counts(c(s$n1, n2), w)
  counts <- c(s$n1, n2) + pads
  check_room(sum(counts), nsim, "start")
  params <- list(h1 = lut_frame(h1), h2 = lut_frame(h2), h12 = lut_frame(h12),
                 nsweeps = nsweeps, fix = fix, torus = as.logical(torus))
  # the library holds type 1 first, each type's padding after its points;
  # the user's order is restored after, the padding following
  held <- c(seq_len(s$n1), counts[1] + seq_len(n2))
  back <- c(held[order(s$order)], s$n1 + seq_len(pads[1]),
            counts[1] + n2 + seq_len(pads[2]))
  type <- factor(rep(levels(s$type), counts), levels = levels(s$type))[back]
  simulations(function() {
    f <- framed_start(s, w, pads)
    .C("pipp2_lookup", w$bounds, counts[1], counts[2],
       h1$vals, h1$dists, length(h1$dists),
       h2$vals, h2$dists, length(h2$dists),
       h12$vals, h12$dists, length(h12$dists),
       nsweeps, trace, match(fix, c("none", "type1", "type2")) - 1L,
       torus, xpts = f$x, ypts = f$y, ok = integer(1), PACKAGE = "rovimal")
  }, nsim, cores, cluster, verbose, build = function(out, console) {
    out$xpts <- out$xpts[back]
    out$ypts <- out$ypts[back]
    sweep_pattern(out, out$ok, "pipp2_lookup", w, params = params, type = type,
                  console = console)
  })
}
