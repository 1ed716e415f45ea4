# Time of a fit and of many runs by where they run: fit_dmin on a
# 200-point dminsd pattern and on a two-type bdmin_bd pattern, and 999
# runs of a 200-point dminsd pattern, on cores 1, 2 and 4 and on a
# multisession future plan of 2 and 4 workers (made after
# options(socketOptions = "no-delay"), started before the timing, which
# a warm-up run follows), median of a few repetitions each. Run from the
# package root with rovimal installed:
#   R_LIBS=.lib Rscript --vanilla bench/engine.R
suppressMessages(library(rovimal))
set.seed(1)
sd_data <- dminsd(200, mean = 0.05, sd = 0.005)
set.seed(2)
start <- list(x = runif(120), y = runif(120), type = factor(rep(c("a", "b"), c(60, 60))))
bd_data <- spatstat.geom::as.ppp(bdmin_bd(start, d1 = c(0.06, 0), d2 = c(0.05, 0),
                                          d12 = c(0.03, 0), nsweeps = 10,
                                          win = c(0, 1, 0, 1)), marks = "type")
work <- list(
  `fit dminsd, 200 points` = function(cores) fit_dmin(sd_data, "dminsd", cores = cores),
  `fit bdmin_bd, 120 points` = function(cores) fit_dmin(bd_data, "bdmin_bd", cores = cores),
  `999 runs of dminsd, 200 points` = function(cores) {
    dminsd(200, mean = 0.05, sd = 0.005, nsim = 999, cores = cores)
  })
ways <- list(`cores 1` = list(cores = 1), `cores 2` = list(cores = 2),
             `cores 4` = list(cores = 4),
             `multisession 2` = list(cores = 1, workers = 2),
             `multisession 4` = list(cores = 1, workers = 4))
reps <- as.integer(Sys.getenv("REPS", "3"))
options(socketOptions = "no-delay")
rows <- list()
for (way in names(ways)) {
  w <- ways[[way]]
  if (!is.null(w$workers)) future::plan(future::multisession, workers = w$workers)
  for (name in names(work)) {
    if (!is.null(w$workers)) suppressWarnings(work[[name]](w$cores))
    times <- vapply(seq_len(reps), function(r) {
      set.seed(r)
      system.time(suppressWarnings(work[[name]](w$cores)))[["elapsed"]]
    }, numeric(1))
    rows[[length(rows) + 1]] <- data.frame(work = name, on = way,
                                           median_s = median(times), max_s = max(times))
  }
  future::plan(future::sequential)
}
print(do.call(rbind, rows), row.names = FALSE)
