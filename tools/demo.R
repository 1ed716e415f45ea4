# The package's main job, as a user would run it: one pattern from each
# family of simulators, a line about each, and a gallery of their plots;
# then one model fitted to a real pattern and tested, and the fit's plot.
library(rovimal)
dir.create("demo-out", showWarnings = FALSE)

line <- function(p, what) {
  nn <- if (is.null(p$type)) min(nnd(p)$dist) else NA
  cat(sprintf("%-28s %-14s %4d points  %s%s\n", what, p$model, length(p$x),
              if (is.na(nn)) "" else sprintf("nearest pair %.4f  ", nn),
              if (p$success) "completed" else paste("FAILED:", p$message)))
}

set.seed(2026)
sequential <- dminlul(400, mean = 0.035, sd = 0.004, lower = 0.025,
                      upper = 0.045)
relocation <- dminlulbd(150, mean = 0.06, sd = 0.005, lower = 0.05)
start <- list(x = runif(160), y = runif(160), type = rep(1:2, c(100, 60)))
bivariate <- bdmin_bd(start, d1 = c(0.05, 0.005), d2 = c(0.07, 0.005),
                      d12 = c(0.03, 0), lower = 0.02, nsweeps = 10,
                      win = c(0, 1, 0, 1))
lut <- data.frame(dist = c(0.03, 0.03, 0.06, 0.08), value = c(0, 0.3, 0.8, 1))
pairwise <- pipp_lookup(data.frame(x = runif(200), y = runif(200)), lut,
                        nsweeps = 20, torus = TRUE, win = c(0, 1, 0, 1))

line(sequential, "sequential inhibition")
line(relocation, "birth-and-death relocation")
line(bivariate, "bivariate d_min")
line(pairwise, "pairwise interaction (LUT)")

png("demo-out/gallery.png", width = 1000, height = 1000, res = 110)
op <- par(mfrow = c(2, 2), mar = c(3, 3, 2.5, 1), mgp = c(1.8, 0.6, 0))
plot(sequential, main = "sequential: dminlul")
plot(relocation, main = "relocation: dminlulbd")
plot(bivariate, main = "bivariate: bdmin_bd")
plot(pairwise, main = "pairwise: pipp_lookup")
par(op)
invisible(dev.off())
cat("gallery written to demo-out/gallery.png\n\n")

# spatstat's 42 cells: sequential inhibition with a normal distance,
# fitted by simulated minimum contrast on L, then tested on L, G and F
# against 99 simulations at the estimate, the p-value calibrated by 39
# refitted patterns (the two-stage test); on two cores, which change
# nothing in the results.
cells <- spatstat.data::cells
set.seed(1)
fit <- fit_dmin(cells, "dminsd", cores = 2)
print(fit)
nsim <- 99
set.seed(2)
test <- dmin_test(fit, nsim = nsim, cores = 2)
cat(sprintf("\ndmin_test on L, G and F (%d simulations, %d refits): p = %.3g (uncorrected %.3g)\n",
            nsim, sum(!is.na(test$refit_p)), test$p.value, test$p.uncorrected))

png("demo-out/fit.png", width = 1200, height = 450, res = 110)
plot(fit)
invisible(dev.off())
cat("fit's plot written to demo-out/fit.png\n")
