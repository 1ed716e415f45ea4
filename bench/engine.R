# Time of a fit by workers: fit_dmin on a 200-point dminsd pattern and on
# a two-type bdmin_bd pattern, with cores 1, 2 and 4, median of a few
# repetitions each. Run from the package root with rovimal installed:
#   R_LIBS=.lib Rscript --vanilla bench/engine.R
suppressMessages(library(rovimal))
set.seed(1)
sd_data <- dminsd(200, mean = 0.05, sd = 0.005)
set.seed(2)
start <- list(x = runif(120), y = runif(120), type = factor(rep(c("a", "b"), c(60, 60))))
bd_data <- spatstat.geom::as.ppp(bdmin_bd(start, d1 = c(0.06, 0), d2 = c(0.05, 0),
                                          d12 = c(0.03, 0), nsweeps = 10,
                                          win = c(0, 1, 0, 1)), marks = "type")
fits <- list(
  `dminsd, 200 points` = function(cores) fit_dmin(sd_data, "dminsd", cores = cores),
  `bdmin_bd, 120 points` = function(cores) fit_dmin(bd_data, "bdmin_bd", cores = cores))
reps <- as.integer(Sys.getenv("REPS", "3"))
rows <- list()
for (name in names(fits)) {
  for (cores in c(1, 2, 4)) {
    times <- vapply(seq_len(reps), function(r) {
      set.seed(r)
      system.time(suppressWarnings(fits[[name]](cores)))[["elapsed"]]
    }, numeric(1))
    rows[[length(rows) + 1]] <- data.frame(fit = name, cores = cores,
                                           median_s = median(times), max_s = max(times))
  }
}
print(do.call(rbind, rows), row.names = FALSE)
