# Shared test helpers: the scripted generator and the direct-form shims of
# fixtures/scripted.c, compiled once per test run.

# Compiles fixtures/<name>.c once per test run into a temporary folder and
# loads it; later calls return the loaded library. The fixtures are built
# without contraction into fused multiply-adds, as the library is.
fixture_library <- function(name) {
  dll <- NULL
  function() {
    if (is.null(dll)) {
      dir <- tempfile(paste0("rovimal-", name))
      dir.create(dir)
      src <- paste0(name, ".c")
      file.copy(test_path("fixtures", src), dir)
      r <- file.path(R.home("bin"), "R")
      log <- withr_dir(dir, system2(r, c("CMD", "SHLIB", "-o", paste0(name, ".so"), src),
                                    stdout = TRUE, stderr = TRUE,
                                    env = "PKG_CFLAGS=-ffp-contract=off"))
      so <- file.path(dir, paste0(name, ".so"))
      if (!file.exists(so)) stop(name, " did not build:\n", paste(log, collapse = "\n"))
      dll <<- dyn.load(so)
    }
    dll
  }
}

fixture <- fixture_library("scripted")

withr_dir <- function(dir, code) {
  old <- setwd(dir)
  on.exit(setwd(old))
  force(code)
}

rovimal_path <- function() getLoadedDLLs()[["rovimal"]][["path"]]

# Calls a direct-form entry point through its shim.
direct <- function(name, ...) {
  fixture()
  .C(paste0("shim_", name), rovimal_path(), ..., NAOK = TRUE, PACKAGE = "scripted")
}

# Runs `code` with R's uniform and normal generators scripted: `unif` and
# `norm` are values, each repeated `*_times` times in turn (the last value
# repeats past the end). Returns the value of `code` and the number of
# uniform and normal draws it took. The generator kinds are restored after.
with_script <- function(code, unif = 0.5, unif_times = rep(1, length(unif)),
                        norm = 0, norm_times = rep(1, length(norm))) {
  fixture()
  old <- RNGkind()
  suppressWarnings(RNGkind("user-supplied", normal.kind = "user-supplied"))
  on.exit(suppressWarnings(RNGkind(old[1], old[2], old[3])), add = TRUE)
  .C("script_set", as.double(unif), as.double(unif_times), length(unif),
     as.double(norm), as.double(norm_times), length(norm), PACKAGE = "scripted")
  value <- force(code)
  counts <- .C("script_counts", unif = double(1), norm = double(1),
               PACKAGE = "scripted")
  list(value = value, unif = counts$unif, norm = counts$norm)
}

# The state R's generator is in after set.seed(seed) and then `draws`.
state_after <- function(seed, draws) {
  set.seed(seed)
  force(draws)
  .Random.seed
}

# Runs R code in a child R process with the same library path and returns
# what it wrote on standard output (the library's cap messages go there,
# not to the R console).
child_stdout <- function(code) {
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  suppressWarnings(system2(rscript, c("--vanilla", "-e", shQuote(code)),
                           stdout = TRUE, stderr = FALSE, env = env))
}

# Ends a cluster some of whose nodes were killed: stopCluster() stops at
# the first dead node and leaves the other connections to the garbage
# collector, whose warnings would land in later tests. Closing a live
# node's connection ends that node too.
close_nodes <- function(cl) {
  for (node in cl) try(close(node$con), silent = TRUE)
}

# `expr` is refused with an error matching `pattern` (`...` goes to
# expect_error(), `fixed = TRUE` say) before any draw: R's generator is
# left where it was.
expect_refused_before_draw <- function(expr, pattern, ..., info = NULL) {
  set.seed(1)
  before <- .Random.seed
  expect_error(expr, pattern, ..., info = info)
  expect_identical(.Random.seed, before, info = info)
}

# Each case of a table, list(call, pattern), refused so.
expect_refused_cases <- function(cases, ..., env = parent.frame()) {
  for (case in cases) {
    expect_refused_before_draw(eval(case[[1]], env), case[[2]], ..., info = deparse(case[[1]]))
  }
}
