# The reference transcription of fixtures/reference.c, compiled once per
# test run like the scripted generator (fixture_library() in
# helper-fixture.R), and the harness that runs one
# entry point of the library and its reference on the same call.

reference <- fixture_library("reference")

# One .C call of `name` in the library ("rovimal") or of ref_<name> in the
# reference ("reference"), with everything it leaves behind: the argument
# vectors, the console text and R's random state. With `script`, a list
# of with_script() arguments, the generator is scripted instead of seeded
# and the draws it took are counted.
run_entry <- function(name, args, pkg, seed = NULL, script = NULL) {
  sym <- if (pkg == "reference") paste0("ref_", name) else name
  if (pkg == "reference") reference()
  call <- function() do.call(.C, c(list(sym), args, list(NAOK = TRUE, PACKAGE = pkg)))
  if (is.null(script)) {
    set.seed(seed)
    text <- capture_output(out <- call())
    return(list(out = out, text = text, state = .Random.seed))
  }
  r <- with_script({
    text <- capture_output(out <- call())
    list(out = out, text = text)
  }, unif = script$unif, unif_times = script$unif_times %||% rep(1, length(script$unif)),
     norm = script$norm %||% 0, norm_times = script$norm_times %||% rep(1, length(script$norm %||% 0)))
  c(r$value, list(draws = c(unif = r$unif, norm = r$norm)))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The library and the reference agree bit for bit on one call: every
# output vector (signed zeros and NaN against NA told apart), the printed
# text, and R's random state after (or the draws taken, when scripted).
expect_as_reference <- function(name, args, seed = NULL, script = NULL, label = "") {
  force(args)  # built before either run seeds the generator
  lib <- run_entry(name, args, "rovimal", seed, script)
  ref <- run_entry(name, args, "reference", seed, script)
  what <- sprintf("%s %s (seed %s)", name, label, format(seed %||% "scripted"))
  for (v in names(args)[names(args) != ""]) {
    expect_true(identical(lib$out[[v]], ref$out[[v]], num.eq = FALSE),
                label = paste(what, v))
  }
  expect_identical(lib$out, ref$out, label = what)
  expect_identical(lib$text, ref$text, label = paste(what, "text"))
  expect_identical(lib$state, ref$state, label = paste(what, "random state"))
  expect_identical(lib$draws, ref$draws, label = paste(what, "draws"))
  invisible(lib)
}

# ---- the comparisons' shared cases --------------------------------------
# The reference comparisons (test-reference-*.R, one file per family of
# the library's sources) run every simulator against its plain reference
# transcription (fixtures/reference.c), bit for bit: outputs, printed
# text and the random state after, over seeds and parameter sets that
# reach the corners where a faster way of reaching the same decision
# could go wrong: dense and sparse patterns, torus on and off, exact ties,
# distances whose squares underflow or overflow, and NaN or infinite
# values in windows, starting patterns and tables.  Each family's last
# tests take the sizes where the neighbour index acts: thousands of
# points, dense and sparse, distances that now and then reach across most
# of the field, and ties on cell boundaries.

seeds <- 1:10

na_real <- function(n) rep(NA_real_, max(n, 0))
na_int <- function(n) rep(NA_integer_, max(n, 0))

# Runs every row of a table of cases over the seeds; `make_args` turns a
# row (a list) into the .C argument list.
compare_cases <- function(name, cases, make_args, seeds = get("seeds", parent.frame())) {
  for (cs in cases) {
    for (s in seeds) {
      expect_as_reference(name, make_args(cs), seed = s, label = cs$what)
    }
  }
}

big_seeds <- 1:2
spacing_for <- function(n, density, area = 1) sqrt(4 * density * area / (pi * n))

# ---- the float screen's bounds ------------------------------------------
# The index's one float screen (FloatScreen, src/float_screen.h;
# invariant 9 of src/EXACTNESS.md) as the library bounds a distance d,
# given as distances, so that the boundary tests place candidates at the
# margins the library takes: a float distance beyond `far` is passed
# over on the floats, one below `near` taken as nearer than d, in a field
# whose largest side is `side`. `a` is the margin allowed the floats'
# rounding; a = 0 gives the bounds of a screen that took the floats for
# the doubles. as_float() rounds to the nearest float (values away from
# exact halves).
screen_bounds <- function(d, side = 1, a = 5 * 2^-22 * side) {
  h <- d * (1 - 2^-48) - a
  list(a = a, near = sqrt(max(h^2 * (1 - 2^-20) - 2^-140, 0)),
       far = sqrt((d * (1 + 2^-48) + a)^2 * (1 + 2^-20) + 2^-140))
}
as_float <- function(x) {
  step <- 2^(floor(log2(abs(x))) - 23)
  round(x / step) * step
}
