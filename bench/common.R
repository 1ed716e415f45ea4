# Helpers shared by the benchmarks, which run from the package root.

# Compiles the C file `src` into a library of its own in a temporary
# folder and loads it, without contraction into fused multiply-adds, as
# the package is built.
build_library <- function(src) {
  dir <- tempfile("rovimal-bench")
  dir.create(dir)
  file.copy(src, dir)
  name <- sub("\\.c$", "", basename(src))
  r <- file.path(R.home("bin"), "R")
  old <- setwd(dir)
  on.exit(setwd(old))
  log <- system2(r, c("CMD", "SHLIB", "-o", paste0(name, ".so"), basename(src)),
                 stdout = TRUE, stderr = TRUE, env = "PKG_CFLAGS=-ffp-contract=off")
  so <- file.path(dir, paste0(name, ".so"))
  if (!file.exists(so)) stop(name, " did not build:\n", paste(log, collapse = "\n"))
  dyn.load(so)
}

# The plain reference transcription, ref_<name> for every entry point.
build_reference <- function() {
  build_library(file.path("tests", "testthat", "fixtures", "reference.c"))
}

# One .C call of `name` in the library or of ref_<name> in the reference,
# seeded. Returns the output vectors. Console text goes to the sink the
# workloads run under, so no capture is timed with the call.
run_c <- function(name, args, pkg, seed) {
  sym <- if (pkg == "reference") paste0("ref_", name) else name
  set.seed(seed)
  do.call(.C, c(list(sym), args, list(NAOK = TRUE, PACKAGE = pkg)))
}

# Uniform draws a call took, found from the state it left behind: the
# Mersenne-Twister state regenerates every 624 draws, and its position
# says how far into the last block the call got. A normal by inversion
# counts as the two uniforms it takes.
uniforms_taken <- function(seed, after) {
  force(after)
  set.seed(seed)
  blocks <- 0
  while (!identical(.Random.seed[-(1:2)], after[-(1:2)])) {
    stats::runif(624)
    blocks <- blocks + 1
  }
  n <- 624 * (blocks - 1) + after[2]
  set.seed(seed)
  stats::runif(n)
  if (!identical(.Random.seed, after)) stop("could not count the draws")
  n
}

# Inhibition distance that gives `density` for n discs in area `area`,
# or n balls in volume `area` when `dim` is 3.
mean_for <- function(density, n, area = 1, dim = 2) {
  if (dim == 2) sqrt(4 * density * area / (pi * n)) else (6 * density * area / (pi * n))^(1 / 3)
}

# One line on the machine a benchmark ran on.
machine_line <- function() {
  cpu <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  flags <- grep("^flags", readLines("/proc/cpuinfo"), value = TRUE)
  model <- if (length(cpu)) trimws(sub("^[^:]*:", "", cpu[1])) else "unknown CPU"
  avx2 <- length(flags) && grepl("\\bavx2\\b", flags[1])
  load <- tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1]][1], error = function(e) "?")
  sprintf("%s, %d cores%s, %s, load average %s when it started",
          model, parallel::detectCores(), if (avx2) " with AVX2" else "",
          R.version.string, load)
}

# The benchmarks' options, `name=value` on the command line, over
# `defaults`; values are converted as read.table() would.
bench_args <- function(defaults) {
  for (a in commandArgs(trailingOnly = TRUE)) {
    defaults[[sub("=.*", "", a)]] <- utils::type.convert(sub("^[^=]*=", "", a), as.is = TRUE)
  }
  defaults
}

# A line of a report, formatted as sprintf() does, on standard error
# (standard output carries the library's own lines).
say <- function(...) cat(sprintf(...), file = stderr())
