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
  dminsd = entry(list(npts = 20, mean = 0.05, sd = 0.01, width = 1, height = 1), work = "npts"),
  dminl = entry(list(npts = 20, mean = 0.05, sd = 0.01, width = 1, height = 1, quiet = TRUE), work = "npts"),
  dminlul = entry(list(npts = 20, mean = 0.05, sd = 0.01, lower = 0.02, upper = 0.08, field = c(0, 1, 0, 1), quiet = TRUE), linked = list(c("mean", "sd", "lower", "upper")), work = "npts"),
  dminlul3d = entry(list(npts = 20, mean = 0.1, sd = 0.01, lower = 0.05, upper = -1, width = 1, height = 1, depth = 1, quiet = TRUE), linked = list(c("mean", "sd", "lower", "upper")), work = "npts"),
  dminlulfix2 = entry(list(npts = 20, mean = 0.05, sd = 0.01, lower = 0.02, upper = -1, field = c(0, 1, 0, 1), xfix = c(0.3, 0.7), yfix = c(0.5, 0.5), dfix = 0.1, quiet = TRUE), linked = list(c("mean", "sd", "lower", "upper"), c("xfix", "yfix")), work = "npts"),
  dminacc = entry(list(npts = 20, acc = c(0, 0.5, 1, 1), dmax = 2, dstep = 1, width = 10, height = 10), linked = list(c("acc", "dmax", "dstep")), work = "npts"),
  dminlulbd = entry(list(npts = 10, mean = 0.05, sd = 0.01, lower = 0.02, upper = -1, field = c(0, 1, 0, 1)), linked = list(c("mean", "sd", "lower", "upper")), work = "npts"),
  dminacc_bd = entry(list(npts = 10, acc = c(0, 0.5, 1, 1), dmax = 2, dstep = 1, width = 10, height = 10), linked = list(c("acc", "dmax", "dstep")), work = "npts"),
  bdmin_bd = entry(list(start = list(x = c(0.2, 0.4, 0.6, 0.8), y = c(0.2, 0.8, 0.2, 0.8), type = c(1, 1, 2, 2)), d1 = c(0.1, 0.01), d2 = c(0.1, 0.01), d12 = c(0.05, 0), lower = 0.01, upper = -1, nsweeps = 2), linked = list(c("d1", "d2", "d12", "lower", "upper")), work = "nsweeps"),
  h_amac = entry(list(dist = c(0, 0.05, 0.2), delta = 0.02, phi = 0.1, kappa = 1)),
  hlookup = entry(list(dist = c(0, 0.05, 0.2), hvals = c(0, 0.5, 1), hdists = c(0.02, 0.06, 0.1)), linked = list(c("hvals", "hdists"))),
  plot_interaction = entry(list(h = data.frame(dist = c(0.02, 0.1), value = c(0, 1)))),
  pairwise_amac = entry(list(npts = 8, delta = 0.02, phi = 0.06, kappa = 1, width = 1, height = 1), work = "npts"),
  pipp_lookup = entry(list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9)), hvals = c(0, 1), hdists = c(0.02, 0.05), nsweeps = 2, field = c(0, 1, 0, 1), torus = TRUE), linked = list(c("hvals", "hdists")), work = "nsweeps"),
  pipp2_lookup = entry(list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9), type = c(1, 2, 1)), h1 = data.frame(dist = 0.02, value = 1), h2 = data.frame(dist = 0.02, value = 1), h12 = data.frame(dist = c(0.02, 0.05), value = c(0, 1)), nsweeps = 2, fix = "type1", torus = FALSE), work = "nsweeps"),
  simulation_streams = entry(list(nsim = 3), work = "nsim"),
  as_solist = entry(list(x = (structure(list(x = 0.5, y = 0.5, z = NULL, type = NULL, marks = list(), window = c(0, 1, 0, 1), model = "dminsd", params = list(), success = TRUE, message = NULL, info = list(), fixed = NULL), class = "rovimal_pattern")))),
  as.pp3 = entry(list(X = structure(list(x = 0.5, y = 0.5, z = 0.5, type = NULL, marks = list(), window = c(0, 1, 0, 1, 0, 1), model = "dminlul3d", params = list(), success = TRUE, message = NULL, info = list(), fixed = NULL), class = "rovimal_pattern")))
)
