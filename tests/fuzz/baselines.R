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

# Eight points for the fits, and a fit of them for the test.
fit_data <- spatstat.geom::ppp(c(0.1, 0.4, 0.8, 0.2, 0.6, 0.9, 0.35, 0.7),
                               c(0.1, 0.2, 0.15, 0.5, 0.45, 0.6, 0.85, 0.9))
set.seed(1)  # one fit every run: at some estimates runs stop early
tiny_fit <- fit_dmin(fit_data, "dminsd", sd = 0.01, nsim = 2, nr = 4)

baselines <- list(
  dist2d_tor = entry(list(x1 = c(0.1, 0.9), y1 = 0.2, x2 = 0.8, y2 = c(0.7, 0.1), win = c(0, 1, 0, 1), torus = TRUE)),
  nnd = entry(list(x = c(0.1, 0.5, 0.9), y = c(0.2, 0.6, 0.4), qx = c(0.3, 0.7), qy = c(0.3, 0.1), skip = c(NA, 2)), linked = list(c("x", "y"), c("qx", "qy", "skip"))),
  dminsd = entry(list(n = 20, mean = 0.05, sd = 0.01, win = c(0, 1, 0, 1)), work = "n"),
  dminl = entry(list(n = 20, mean = 0.05, sd = 0.01, win = c(0, 1, 0, 1), verbose = FALSE), work = "n"),
  dminlul = entry(list(n = 20, mean = 0.05, sd = 0.01, lower = 0.02, upper = 0.08, win = c(0, 1, 0, 1), verbose = FALSE), linked = list(c("mean", "sd", "lower", "upper")), work = "n"),
  dminlul3d = entry(list(n = 20, mean = 0.1, sd = 0.01, lower = 0.05, upper = -1, win = c(0, 1, 0, 1, 0, 1)), linked = list(c("mean", "sd", "lower", "upper")), work = "n"),
  dminlulfix2 = entry(list(n = 20, mean = 0.05, sd = 0.01, lower = 0.02, upper = -1, xfix = c(0.3, 0.7), yfix = c(0.5, 0.5), dfix = 0.1, win = c(0, 1, 0, 1)), linked = list(c("mean", "sd", "lower", "upper"), c("xfix", "yfix")), work = "n"),
  dminacc = entry(list(n = 20, acc = c(0, 0.5, 1, 1), dmax = 2, dstep = 1, win = c(0, 10, 0, 10)), linked = list(c("acc", "dmax", "dstep")), work = "n"),
  dminlulbd = entry(list(n = 10, mean = 0.05, sd = 0.01, lower = 0.02, upper = -1, win = c(0, 1, 0, 1)), linked = list(c("mean", "sd", "lower", "upper")), work = "n"),
  dminacc_bd = entry(list(n = 10, acc = c(0, 0.5, 1, 1), dmax = 2, dstep = 1, win = c(0, 10, 0, 10)), linked = list(c("acc", "dmax", "dstep")), work = "n"),
  bdmin_bd = entry(list(start = list(x = c(0.2, 0.4, 0.6, 0.8), y = c(0.2, 0.8, 0.2, 0.8), type = c(1, 1, 2, 2)), d1 = c(0.1, 0.01), d2 = c(0.1, 0.01), d12 = c(0.05, 0), lower = 0.01, upper = -1, nsweeps = 2, win = c(0, 1, 0, 1)), linked = list(c("d1", "d2", "d12", "lower", "upper")), work = "nsweeps"),
  h_amac = entry(list(dist = c(0, 0.05, 0.2), delta = 0.02, phi = 0.1, kappa = 1)),
  hlookup = entry(list(dist = c(0, 0.05, 0.2), hvals = c(0, 0.5, 1), hdists = c(0.02, 0.06, 0.1)), linked = list(c("hvals", "hdists"))),
  plot_interaction = entry(list(h = data.frame(dist = c(0.02, 0.1), value = c(0, 1)))),
  pairwise_amac = entry(list(n = 8, delta = 0.02, phi = 0.06, kappa = 1, win = c(0, 1, 0, 1)), work = "n"),
  pipp_lookup = entry(list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9)), hvals = c(0, 1), hdists = c(0.02, 0.05), nsweeps = 2, torus = TRUE, win = c(0, 1, 0, 1)), linked = list(c("hvals", "hdists")), work = "nsweeps"),
  pipp2_lookup = entry(list(start = list(x = c(0.2, 0.5, 0.8), y = c(0.3, 0.6, 0.9), type = c(1, 2, 1)), h1 = data.frame(dist = 0.02, value = 1), h2 = data.frame(dist = 0.02, value = 1), h12 = data.frame(dist = c(0.02, 0.05), value = c(0, 1)), nsweeps = 2, fix = "type1", torus = FALSE, win = c(0, 1, 0, 1)), work = "nsweeps"),
  simulation_streams = entry(list(nsim = 3), work = "nsim"),
  as_solist = entry(list(x = (structure(list(x = 0.5, y = 0.5, z = NULL, type = NULL, marks = list(), window = c(0, 1, 0, 1), unitname = NULL, model = "dminsd", params = list(), success = TRUE, message = NULL, info = list(), fixed = NULL, console = character()), class = "rovimal_pattern")))),
  as.pp3 = entry(list(X = structure(list(x = 0.5, y = 0.5, z = 0.5, type = NULL, marks = list(), window = c(0, 1, 0, 1, 0, 1), unitname = NULL, model = "dminlul3d", params = list(), success = TRUE, message = NULL, info = list(), fixed = NULL, console = character()), class = "rovimal_pattern"))),
  fit_dmin = entry(list(X = fit_data, model = "dminsd", sd = 0.01, nsim = 2, nr = 4), work = c("nsim", "nr")),
  fit_simulated = entry(list(X = fit_data, simulate = dminsd, start = c(mean = 0.1), nsim = 2, nr = 4), work = c("nsim", "nr")),
  dmin_test = entry(list(fit = tiny_fit, nsim = 3, test = "dclf", correction = "none"), work = "nsim")
)
