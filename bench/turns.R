# Times two builds of the library against each other, in turns: the
# workloads of bench/run.R and sizes of bench/scaling.R for every
# simulator, each call made on one build and then on the other, seed by
# seed, so that a change in the machine's load falls on both alike.
#
#   Rscript --vanilla bench/turns.R OLD_LIB NEW_LIB [--reps=N] [--small]
#     [--sizes=N,N,...] [--only=REGEX]
#
# OLD_LIB and NEW_LIB are library folders holding the two installs.  Both
# shared libraries are loaded into this one process under names of their
# own.  Prints, per workload, the median time of each build over N
# samples (9 by default) and new / old.  --small times the small sizes
# (1 to 200 points) against the plain transcription as well; --sizes
# takes sizes of its own, --only the workloads whose names match.

args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
libs <- args[!startsWith(args, "--")]
if (length(libs) != 2) stop("usage: Rscript bench/turns.R OLD_LIB NEW_LIB [--reps=N] [--small]")
reps <- as.integer(opt("reps", "9"))
small <- "--small" %in% args

source(file.path("bench", "common.R"))
builds <- c("old", "new")
for (i in 1:2) {
  so <- file.path(libs[i], "rovimal", "libs", "rovimal.so")
  to <- file.path(tempdir(), sprintf("rovimal_%s.so", builds[i]))
  file.copy(so, to, overwrite = TRUE)
  dyn.load(to)
}
pkgs <- paste0("rovimal_", builds)
if (small) {
  build_reference()
  pkgs <- c(pkgs, "reference")
}

call_c <- function(name, args, pkg, seed) {
  sym <- if (pkg == "reference") paste0("ref_", name) else name
  set.seed(seed)
  do.call(.C, c(list(sym), args, list(NAOK = TRUE, PACKAGE = pkg)))
}

# Median seconds of each build's call, seeds taking turns; each sample
# repeats the call to last about 0.2 s.
turns <- function(name, args) {
  once <- function(pkg, s, k) {
    t0 <- proc.time()[["elapsed"]]
    for (i in seq_len(k)) call_c(name, args, pkg, s)
    proc.time()[["elapsed"]] - t0
  }
  k <- max(1, ceiling(0.2 / max(once(pkgs[1], 1, 1), 1e-4)))
  samples <- vapply(seq_len(reps), function(s)
    vapply(pkgs, function(p) once(p, s, k) / k, numeric(1)), numeric(length(pkgs)))
  apply(matrix(samples, nrow = length(pkgs)), 1, stats::median)
}

spacing <- function(n, density, area = 1) sqrt(4 * density * area / (pi * n))
dv <- function(n) double(n)
iv <- function(n) integer(n)
work <- list()
add <- function(label, name, args) work[[label]] <<- list(name = name, args = args)

sizes <- if (small) c(1, 2, 5, 10, 20, 42, 60, 80, 100, 200) else c(300, 2000, 16000)
sizes <- as.numeric(strsplit(opt("sizes", paste(sizes, collapse = ",")), ",")[[1]])
for (n in sizes) {
  n <- as.integer(n)
  m <- spacing(n, 0.3)
  add(sprintf("dminsd sd=0 %d", n), "dminsd", list(1, 1, n, m, 0, xpts = dv(n),
      ypts = dv(n), dmins = dv(n), nrejects = iv(n)))
  add(sprintf("dminsd sd=d/10 %d", n), "dminsd", list(1, 1, n, m, m / 10, xpts = dv(n),
      ypts = dv(n), dmins = dv(n), nrejects = iv(n)))
  add(sprintf("dminl %d", n), "dminl", list(1, 1, n, m, m / 10, 1L, xpts = dv(n),
      ypts = dv(n), dmins = dv(n), nrejects = iv(n)))
  add(sprintf("dminlul %d", n), "dminlul", list(c(0, 1, 0, 1), n, m, m / 20, 0, -1, 1L,
      xpts = dv(n), ypts = dv(n), dmins = dv(n), nrejects = iv(n)))
  m3 <- (6 * 0.2 / (pi * n))^(1 / 3)
  add(sprintf("dminlul3d %d", n), "dminlul3d", list(1, 1, 1, n, m3, m3 / 20, 0, -1, 1L,
      xpts = dv(n), ypts = dv(n), zpts = dv(n), dmins = dv(n), nrejects = iv(n)))
  side <- 4 * sqrt(n)
  add(sprintf("dminacc %d", n), "dminacc", list(side, side, n, c(0, 0.2, 0.5, 0.8, 0.95, 1, 1),
      5, 1, xpts = dv(n), ypts = dv(n), nrejects = iv(n)))
  if (n <= 10000) {
    add(sprintf("dminlulbd %d", n), "dminlulbd", list(c(0, 1, 0, 1), n, m, m / 20, 0, -1,
        xpts = dv(n), ypts = dv(n), dmins = dv(n)))
    add(sprintf("dminacc_bd %d", n), "dminacc_bd", list(side, side, n,
        c(0, 0.2, 0.5, 0.8, 0.95, 1, 1), 5, 1, xpts = dv(n), ypts = dv(n), nrejects = iv(n)))
    set.seed(99)
    add(sprintf("bdmin_bd %d", n), "bdmin_bd", list(c(0, 1, 0, 1), n %/% 2L, n - n %/% 2L,
        c(rep(c(spacing(n, 0.2), spacing(n, 0.2) / 10), 2), spacing(n, 0.15), 0, 0, -1),
        3L, 0L, xpts = runif(n), ypts = runif(n), rejects = iv(2)))
    # as bench/scaling.R: a hard core at half a spacing, range 2.5
    # spacings; a table from 0.9 at half a spacing to 1 at three
    add(sprintf("pairwise_amac %d", n), "pairwise_amac",
        list(1, 1, n, 0.5 / sqrt(n), 2.5 / sqrt(n), 0.05, xpts = dv(n), ypts = dv(n)))
    add(sprintf("pipp_lookup %d", n), "pipp_lookup", list(c(0, 1, 0, 1), n,
        seq(0.9, 1, length.out = 20), seq(0.5, 3, length.out = 20) / sqrt(n), 20L, 3L, 0L,
        1L, xpts = runif(n), ypts = runif(n), ok = iv(1)))
  }
}

work <- work[grepl(opt("only", "."), names(work))]
sink(nullfile())
res <- lapply(names(work), function(l) turns(work[[l]]$name, work[[l]]$args))
sink()
tab <- data.frame(workload = names(work), old_ms = 1e3 * sapply(res, `[`, 1),
                  new_ms = 1e3 * sapply(res, `[`, 2))
tab$new_over_old <- tab$new_ms / tab$old_ms
if (small) {
  tab$ref_ms <- 1e3 * sapply(res, `[`, 3)
  tab$new_over_ref <- tab$new_ms / tab$ref_ms
}
options(width = 160)
print(format(tab, digits = 3), row.names = FALSE)
cat(sprintf("new / old: geometric mean %.3f, most %.3f\n",
            exp(mean(log(tab$new_over_old))), max(tab$new_over_old)))
