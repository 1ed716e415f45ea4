# One valid call per exported function, the baseline that the R-layer fuzz
# harness (fuzz-r.R) spoils one argument at a time.  Every exported
# function needs an entry: one line, `name = entry(list(args...))`.
#
# entry(args, linked, work):
#   args    a complete, valid, fast call (keep counts small);
#   linked  groups of arguments checked against each other, so that a
#           spoiled one may be refused under the name of another of its
#           group (a `y` of the wrong length is refused as `y` when `x`
#           was changed);
#   work    arguments that set the amount of work (points, sweeps): their
#           largest accepted values ask for runs no fuzz budget can
#           afford, so only the values the R layer must refuse are tried
#           beyond a few hundred.
entry <- function(args, linked = list(), work = character()) {
  list(args = args, linked = linked, work = work)
}

baselines <- list(
  dist2d_tor = entry(list(x1 = c(0.1, 0.9), y1 = 0.2, x2 = 0.8, y2 = c(0.7, 0.1), width = 1, height = 1, torus = TRUE)),
  nnd = entry(list(x = c(0.1, 0.5, 0.9), y = c(0.2, 0.6, 0.4), qx = c(0.3, 0.7), qy = c(0.3, 0.1), skip = c(NA, 2)), linked = list(c("x", "y"), c("qx", "qy", "skip"))),
  dminsd = entry(list(npts = 20, mean = 0.05, sd = 0.01, width = 1, height = 1), work = "npts")
)
