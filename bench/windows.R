# What a polygon window costs: simulations in the window of
# spatstat.data::ants beside the same simulations in its frame (the
# rectangle the model runs in) and in a rectangle of the window's area,
# the inside test alone, and how often a sequential run's first try in
# the frame falls short. Run with
#   Rscript bench/windows.R
# (never by the tests). Times are medians over ROVIMAL_BENCH_REPS blocks
# (5 by default) of `nsim` serial simulations, per simulation.

suppressPackageStartupMessages({
  library(rovimal)
  library(spatstat.geom)
})

reps <- as.integer(Sys.getenv("ROVIMAL_BENCH_REPS", "5"))
ants <- spatstat.data::ants
W <- Window(ants)
frame <- Frame(W)
share <- area(W) / area(frame)
# a rectangle of the window's area and the frame's shape
square <- owin(frame$xrange, frame$yrange[1] + c(0, share * diff(frame$yrange)))

per_run <- function(f, nsim) {
  stats::median(vapply(seq_len(reps), function(i) {
    set.seed(i)
    system.time(f(nsim))[["elapsed"]] / nsim
  }, numeric(1)))
}

# Settings: ants' own count and spacing, and a larger pattern; the means
# give a packing density of about 0.1 and 0.3 in the window.
settings <- list(
  list(model = "dminsd", n = ants$n, mean = 30, nsim = 400),
  list(model = "dminsd", n = 1000, mean = 12.5, nsim = 40),
  list(model = "dminlul", n = 1000, mean = 12.5, nsim = 40),
  list(model = "dminlulbd", n = 200, mean = 25, nsim = 20),
  list(model = "pairwise_amac", n = 200, mean = 25, nsim = 20))

rows <- lapply(settings, function(s) {
  sim <- function(win) function(nsim) {
    args <- if (s$model == "pairwise_amac") {
      list(s$n, delta = s$mean, phi = 1.5 * s$mean)
    } else {
      list(s$n, mean = s$mean, sd = s$mean / 10)
    }
    do.call(s$model, c(args, list(win = win, nsim = nsim)))
  }
  t_window <- per_run(sim(W), s$nsim)
  t_frame <- per_run(sim(frame), s$nsim)
  t_square <- per_run(sim(square), s$nsim)
  data.frame(model = s$model, n = s$n, window_ms = signif(1e3 * t_window, 3),
             frame_ms = signif(1e3 * t_frame, 3),
             same_area_rectangle_ms = signif(1e3 * t_square, 3),
             window_over_rectangle = signif(t_window / t_square, 3))
})
cat(sprintf("ants: the window covers %.3f of its frame (frame / window = %.3f)\n\n",
            share, 1 / share))
print(do.call(rbind, rows), row.names = FALSE)

# The inside test alone, on the points of a first try for 1000 points.
w <- rovimal:::check_win(W)
m <- rovimal:::sequential_points(1000, w)
x <- runif(m, frame$xrange[1], frame$xrange[2])
y <- runif(m, frame$yrange[1], frame$yrange[2])
t_inside <- stats::median(vapply(seq_len(reps), function(i) {
  system.time(for (k in 1:100) inside.owin(x, y, W))[["elapsed"]] / 100
}, numeric(1)))
cat(sprintf("\ninside test of %d points: %.3f ms\n", m, 1e3 * t_inside))

# How often the first try falls short (a second run): over 2000 runs of
# ants' own count, the runs whose n-th point in the window came past the
# first try's points.
for (n in c(ants$n, 1000)) {
  first <- rovimal:::sequential_points(n, w)
  set.seed(1)
  runs <- if (n > 100) 200 else 2000
  sims <- dminsd(n, mean = if (n > 100) 12.5 else 30, sd = 1, win = W, nsim = runs)
  took <- vapply(sims, function(p) p$info$frame_points, numeric(1))
  short <- mean(took > first)
  cat(sprintf(paste("n = %d: first try %d frame points (%.2f n), %d of %d runs",
                    "short (%.1f%% +- %.1f%%), mean frame points used %.1f\n"),
              n, first, first / n, sum(took > first), runs, 100 * short,
              100 * sqrt(short * (1 - short) / runs), mean(took)))
}
