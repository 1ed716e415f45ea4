# Whether two installed builds of rovimal give identical results: every
# simulator over many seeds and sizes, each result (the whole pattern:
# points, per-point values, console text) and R's random state after the
# call compared with identical().  Run it before committing a change to
# src/, with the build of the commit before as OLD:
#
#   Rscript --vanilla bench/identical.R OLD_LIB NEW_LIB [--quick]
#
# where OLD_LIB and NEW_LIB are library folders holding the two installs
# (R CMD INSTALL --library=...).  Run it once on the usual builds and once
# on builds made with tools/generic.mk (the neighbour index from the first
# point on), so that small sizes go through the index as well as through
# the scans.  --quick takes fewer seeds.  Each build runs in a child R
# process of its own; the script ends with "N cases identical, M differ"
# and exits non-zero when any differ.

args <- commandArgs(trailingOnly = TRUE)

# The cases: a name, and a function of the seed that runs one call.
# Sizes go from one point to tens of thousands, below and above every
# crossover of the index.
cases <- function() {
  spacing <- function(n, density, area = 1) sqrt(4 * density * area / (pi * n))
  out <- list()
  add <- function(name, f) out[[name]] <<- f
  small <- c(1, 2, 5, 20, 42, 60, 100, 200)
  large <- c(600, 3000, 20000)
  for (n in c(small, large)) {
    add(sprintf("dminsd n=%d sd=0", n), function(s) dminsd(n, spacing(n, 0.3)))
    add(sprintf("dminsd n=%d", n), function(s) dminsd(n, spacing(n, 0.3), spacing(n, 0.3) / 8))
    add(sprintf("dminl n=%d", n), function(s) dminl(n, spacing(n, 0.2), spacing(n, 0.4),
                                                    win = c(-1, 2, 0, 0.5)))
    add(sprintf("dminlul n=%d", n), function(s)
      dminlul(n, spacing(n, 0.35), spacing(n, 0.35) / 10, lower = spacing(n, 0.3),
              upper = spacing(n, 0.4), win = c(3, 5, -1, 0)))
    add(sprintf("dminlul3d n=%d", n), function(s)
      dminlul3d(n, (6 * 0.2 / (pi * n))^(1 / 3), 0.001))
    add(sprintf("dminlulfix2 n=%d", n), function(s) {
      g <- seq(0.05, 0.95, length.out = 12)
      dminlulfix2(n, spacing(n, 0.25), spacing(n, 0.25) / 10,
                  xfix = rep(g, each = 12), yfix = rep(g, 12), dfix = spacing(n, 0.1))
    })
    acc <- c(0, 0.2, 0.7, 0.9, 1)
    add(sprintf("dminacc n=%d", n), function(s) {
      side <- sqrt(n) * 1.2
      dminacc(n, acc, dmax = 3, win = c(0, side, 0, side))
    })
    if (n <= 3000) {
      add(sprintf("dminlulbd n=%d", n), function(s)
        dminlulbd(n, spacing(n, 0.3), spacing(n, 0.3) / 20))
      add(sprintf("dminacc_bd n=%d", n), function(s) {
        side <- sqrt(n) * 1.2
        dminacc_bd(n, acc, dmax = 3, win = c(0, side, 0, side))
      })
      add(sprintf("pairwise_amac n=%d", n), function(s)
        pairwise_amac(n, delta = spacing(n, 0.1), phi = spacing(n, 0.6), kappa = 1.5))
      add(sprintf("bdmin_bd n=%d", n), function(s) {
        n1 <- max(1, n %/% 2)
        start <- list(x = runif(n), y = runif(n), type = c(rep(1, n1), rep(2, n - n1)))
        d <- spacing(n, 0.15)
        bdmin_bd(start, d1 = c(d, d / 10), d2 = c(d * 0.8, d / 10), d12 = c(d * 0.6, 0),
                 nsweeps = 2, win = c(0, 1, 0, 1))
      })
      add(sprintf("pipp_lookup n=%d", n), function(s) {
        d <- spacing(n, 0.3)
        pipp_lookup(list(x = runif(n), y = runif(n)), hvals = c(0, 0.3, 0.8, 1),
                    hdists = c(d / 2, d, 2 * d, 3 * d), nsweeps = 2, torus = s %% 2 == 0,
                    win = c(0, 1, 0, 1))
      })
      add(sprintf("pipp2_lookup n=%d", n), function(s) {
        d <- spacing(n, 0.3)
        h <- list(value = c(0, 0.5, 1), dist = c(d / 2, d, 2 * d))
        start <- list(x = runif(n), y = runif(n), type = rep(1:2, length.out = n))
        pipp2_lookup(start, h1 = h, h2 = list(value = c(0, 1), dist = c(d / 3, d)),
                     h12 = list(value = c(0.2, 0.9, 1), dist = c(d / 4, d, 1.5 * d)), nsweeps = 2,
                     torus = s %% 2 == 1, fix = c("none", "type1", "type2")[s %% 3 + 1],
                     win = c(0, 1, 0, 1))
      })
    }
    add(sprintf("nnd n=%d", n), function(s) {
      x <- runif(n); y <- runif(n)
      nnd(x, y, qx = runif(50), qy = runif(50))
    })
  }
  out
}

# Runs every case in this process's installed rovimal, for the seeds, and
# saves the results and the random states in `file`.
produce <- function(file, seeds) {
  suppressPackageStartupMessages(library(rovimal))
  all <- cases()
  res <- lapply(names(all), function(name) lapply(seeds, function(s) {
    set.seed(s)
    value <- tryCatch(suppressWarnings(all[[name]](s)),
                      error = function(e) list(error = conditionMessage(e)))
    list(value = value, state = .Random.seed)
  }))
  names(res) <- names(all)
  saveRDS(res, file)
}

if (length(args) >= 3 && args[1] == "--produce") {
  produce(args[2], as.integer(strsplit(args[3], ",")[[1]]))
  quit(status = 0)
}

libs <- args[!startsWith(args, "--")]
if (length(libs) != 2) stop("usage: Rscript bench/identical.R OLD_LIB NEW_LIB [--quick]")
seeds <- if ("--quick" %in% args) 1:3 else 1:10
script <- if (file.exists("bench/identical.R")) "bench/identical.R" else
  stop("run from the package root")
results <- lapply(libs, function(lib) {
  file <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", script, "--produce", file, paste(seeds, collapse = ",")),
                    env = paste0("R_LIBS=", normalizePath(lib)))
  if (status != 0) stop("the run on ", lib, " failed")
  readRDS(file)
})
same <- 0L
differ <- character(0)
for (name in names(results[[1]])) {
  for (i in seq_along(seeds)) {
    if (identical(results[[1]][[name]][[i]], results[[2]][[name]][[i]])) same <- same + 1L
    else differ <- c(differ, sprintf("%s seed %d", name, seeds[i]))
  }
}
if (!identical(names(results[[1]]), names(results[[2]]))) differ <- c(differ, "case names")
if (length(differ)) cat("differ:", differ, sep = "\n  ")
cat(sprintf("%d cases identical, %d differ\n", same, length(differ)))
quit(status = if (length(differ)) 1L else 0L)
