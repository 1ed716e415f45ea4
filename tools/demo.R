# The package's main job, as a user would run it: simulate a d_min
# pattern, print its summary and save a plot.
library(rovimal)
dir.create("demo-out", showWarnings = FALSE)
set.seed(2026)
p <- dminsd(300, mean = 0.04, sd = 0.004)
print(summary(p))
png("demo-out/dminsd.png", width = 600, height = 600)
plot(p)
invisible(dev.off())
cat("plot written to demo-out/dminsd.png\n")
