# Fuzz harness for the package's R layer.
#
# Every exported function is called from its valid baseline call
# (baselines.R) with one argument spoiled at a time: missing values,
# infinities, huge, tiny and negative numbers, non-whole counts, empty and
# over-long vectors, wrong types, matrices, lists, windows of no area,
# tables out of order, and a number of random spoils drawn from a fixed
# seed.  Each call runs in a forked child with a time limit.  It passes
# when it
#   - returns a valid result (a pattern whose print, summary,
#     as.data.frame and plot methods work), or stops with an error whose
#     message names the spoiled argument in backticks, having drawn
#     nothing from R's generator;
#   - does not crash R and ends within the time limit;
#   - leaves the caller's argument vectors as they were.
#
# Run from the checkout, with the package installed (make fuzz-r does
# both):
#   R_LIBS=.lib Rscript --vanilla tests/fuzz/fuzz-r.R [--seed=1]
#     [--random=12] [--limit=30] [--only=name,name]
# --random is the number of random spoils per argument, --limit the time
# limit of one call in seconds.  Exits non-zero on any failure.

suppressPackageStartupMessages(library(rovimal))
# summary() and the spatstat conversions load spatstat.geom when it is
# installed: load it once here rather than in every forked child.
invisible(requireNamespace("spatstat.geom", quietly = TRUE))
# plots go nowhere: no Rplots.pdf left in the checkout
options(device = function(...) grDevices::pdf(NULL))

options_from <- function(args, defaults) {
  for (a in args) {
    kv <- regmatches(a, regexec("^--([a-z]+)=(.*)$", a))[[1]]
    if (length(kv) != 3L || !kv[2] %in% names(defaults)) {
      stop("unknown option ", a, call. = FALSE)
    }
    defaults[[kv[2]]] <- kv[3]
  }
  defaults
}

script_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file))
}

# ---- Spoiled values ---------------------------------------------------

# Values wrong for any argument, or right only by accident.  Those made
# from the baseline value are left out where they cannot be made from it.
spoils_common <- function(v) {
  fixed <- list(
    "NA" = NA, "NA_real_" = NA_real_, "NA_integer_" = NA_integer_,
    "NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf,
    "1e308" = 1e308, "-1e308" = -1e308, "5e-324" = 5e-324, "1e-300" = 1e-300,
    "-1" = -1, "0" = 0, "2.5" = 2.5, "2^31" = 2^31, "1e10" = 1e10,
    ".Machine$integer.max" = .Machine$integer.max,
    "numeric(0)" = numeric(0), "NULL" = NULL, "TRUE" = TRUE, "function" = sum
  )
  made <- list(
    "character" = function() as.character(v), "complex" = function() as.complex(v),
    "factor" = function() factor(v), "list" = function() as.list(v),
    "matrix" = function() matrix(v), "data.frame" = function() data.frame(v = v),
    "over-long" = function() rep_len(v, length(v) + 2L),
    "very long" = function() rep_len(v, 5000L)
  )
  for (label in names(made)) {
    value <- tryCatch(list(made[[label]]()), error = function(e) NULL)
    if (!is.null(value)) fixed[label] <- value
  }
  fixed
}

# Element-wise spoils of a numeric vector, and tables out of order.
spoils_vector <- function(v) {
  out <- list()
  for (k in unique(c(1L, length(v)))) {
    for (bad in list(NA, NaN, Inf, -Inf, 1e308)) {
      w <- v
      w[k] <- bad
      out[[sprintf("[%d] <- %s", k, format(bad))]] <- w
    }
  }
  if (length(v) >= 2L) {
    out[["shorter"]] <- v[-length(v)]
    out[["reversed"]] <- rev(v)
    swapped <- v
    swapped[1:2] <- v[2:1]
    out[["first two swapped"]] <- swapped
    out[["first repeated"]] <- c(v[1], v[-length(v)])
    out[["all equal"]] <- rep(v[1], length(v))
  }
  out
}

# Windows c(xmin, xmax, ymin, ymax) (and zmin, zmax for a box) without
# area or turned over.
spoils_win <- function(v) {
  if (!length(v) %in% c(4L, 6L)) return(list())
  out <- list()
  for (k in seq_len(length(v) / 2)) {
    lo <- 2L * k - 1L
    flat <- v; flat[lo + 1L] <- v[lo]
    over <- v; over[c(lo, lo + 1L)] <- v[c(lo + 1L, lo)]
    out[[sprintf("side %d flat", k)]] <- flat
    out[[sprintf("side %d turned over", k)]] <- over
  }
  c(out, list("huge" = rep(c(-1e308, 1e308), length(v) / 2),
              "tiny" = rep(c(0, 1e-300), length(v) / 2)))
}

spoils_flag <- function(v) {
  list("NA" = NA, "1" = 1, "\"TRUE\"" = "TRUE", "two" = c(TRUE, FALSE),
       "logical(0)" = logical(0))
}

is_count <- function(v) {
  is.numeric(v) && length(v) == 1L && is.finite(v) && v == round(v) && v >= 0
}

# A random spoil: a random magnitude and sign for one element, a random
# length, or, for a count, a small or non-whole number.
spoil_random <- function(v, work) {
  if (is.logical(v)) return(sample(list(NA, 0, 1, -1, "x", logical(3)), 1)[[1]])
  if (is_count(v) && runif(1) < 0.7) {
    w <- sample(c(-3:(if (work) 100 else 300), 2^31 + sample(0:3, 1)), 1)
    return(if (runif(1) < 0.3) w + 0.5 else w)
  }
  w <- if (is.numeric(v)) v else 0
  if (runif(1) < 0.2) return(rep_len(w, sample(0:6, 1)))
  k <- sample(length(w), 1)
  w[k] <- sample(c(-1, 1), 1) * 10^runif(1, -330, 309)
  w
}

spoils_for <- function(name, v, work) {
  s <- if (is.logical(v)) c(spoils_flag(v), spoils_common(v)[c("NaN", "numeric(0)", "list", "matrix")])
       else c(spoils_common(v), if (is.numeric(v) && length(v) > 1L) spoils_vector(v),
              if (name == "win") spoils_win(v))
  if (work) s[c(".Machine$integer.max", "very long")] <- NULL
  s
}

# ---- Checks -----------------------------------------------------------

check_pattern <- function(p, warned) {
  bad <- character()
  n <- length(p$x)
  w <- p$window
  if (!is.double(p$x) || !is.double(p$y) || length(p$y) != n) bad <- "x and y differ"
  if (!is.null(p$z) && length(p$z) != n) bad <- c(bad, "z has another length")
  if (!all(lengths(p$marks) == n)) bad <- c(bad, "a mark has another length")
  if (!is.numeric(w) || !length(w) %in% c(4L, 6L) || any(!is.finite(w))) {
    return(c(bad, "window malformed"))
  }
  if (!isTRUE(p$success) && !isFALSE(p$success)) return(c(bad, "success not a flag"))
  if (p$success) {
    coords <- list(p$x, p$y, p$z)[seq_len(length(w) / 2)]
    inside <- mapply(function(c, lo, hi) all(is.finite(c) & c >= lo & c <= hi),
                     coords, w[c(1, 3, 5)][seq_along(coords)], w[c(2, 4, 6)][seq_along(coords)])
    if (!all(inside)) bad <- c(bad, "a point outside the window")
  } else {
    if (!is.character(p$message) || length(p$message) != 1L) bad <- c(bad, "no message")
    if (!length(warned)) bad <- c(bad, "failed without a warning")
  }
  c(bad, methods_fail(p, function() {
    if (nrow(as.data.frame(p)) != n) "as.data.frame has another row count"
  }))
}

# A fit: its coefficients are finite named numbers and its methods work.
check_fit <- function(fit) {
  bad <- if (!is.numeric(coef(fit)) || is.null(names(coef(fit))) || any(!is.finite(coef(fit)))) {
    "coefficients not finite named numbers"
  }
  c(bad, methods_fail(fit))
}

# What goes wrong in the print, summary and plot methods of `x` (and in
# `more`, which returns its own problems), with plots to a null device.
methods_fail <- function(x, more = function() NULL) {
  tryCatch({
    utils::capture.output(print(x), print(summary(x)))
    bad <- more()
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot(x)
    as.character(bad)
  }, error = function(e) sprintf("a method failed: %s", conditionMessage(e)))
}

check_value <- function(value, warned) {
  if (inherits(value, "rovimal_pattern")) return(check_pattern(value, warned))
  if (inherits(value, "rovimal_fit")) return(check_fit(value))
  if (inherits(value, "htest")) {
    p <- value$p.value
    return(if (is.numeric(p) && length(p) == 1L && p >= 0 && p <= 1) character()
           else "p-value not in [0, 1]")
  }
  if (inherits(value, "rovimal_patterns")) {
    return(unique(unlist(lapply(value, check_pattern, warned = warned))))
  }
  if (is.data.frame(value) || is.numeric(value)) return(character())
  # spatstat objects, and generator states (lists of integer vectors)
  if (inherits(value, c("ppp", "pp3", "solist"))) return(character())
  if (is.list(value) && all(vapply(value, is.integer, logical(1)))) return(character())
  sprintf("returned an object of class %s", paste(class(value), collapse = "/"))
}

# One call, in the child: its problems, empty when it passed.
run_case <- function(fn, args, names_ok) {
  kept <- unserialize(serialize(args, NULL))
  set.seed(17)
  seed <- .Random.seed
  warned <- character()
  result <- tryCatch({
    utils::capture.output(value <- withCallingHandlers(
      do.call(fn, args),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
    list(value = value)
  }, error = function(e) list(error = conditionMessage(e)))
  # A copy's closures (a fit holds its simulator) have environments of
  # their own, so closures are compared without them.
  problems <- if (!identical(args, kept, ignore.environment = TRUE)) {
    "changed an argument the caller owns"
  } else character()
  if (is.null(result$error)) {
    c(problems, check_value(result$value, warned))
  } else {
    # An error may name an element of a list argument: `X[[2]]` names X.
    if (!any(vapply(c(sprintf("`%s`", names_ok), sprintf("`%s[[", names_ok)), grepl,
                    logical(1), result$error, fixed = TRUE))) {
      problems <- c(problems, sprintf("error does not name `%s`: %s", names_ok[1], result$error))
    }
    if (!identical(.Random.seed, seed)) problems <- c(problems, "drew before refusing")
    problems
  }
}

# Runs one case in a forked child within `limit` seconds.
run_isolated <- function(fn, args, names_ok, limit) {
  job <- parallel::mcparallel(run_case(fn, args, names_ok), silent = TRUE)
  got <- suppressWarnings(parallel::mccollect(job, wait = FALSE, timeout = limit))
  if (is.null(got)) {
    tools::pskill(job$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(job))
    return(sprintf("did not end within %g s", limit))
  }
  value <- got[[1]]
  if (is.null(value)) return("crashed R")
  if (inherits(value, "try-error")) return(sprintf("harness error: %s", value))
  as.character(value)
}

# ---- Driver -----------------------------------------------------------

main <- function() {
  opt <- options_from(commandArgs(TRUE),
                      list(seed = "1", random = "12", limit = "30", only = ""))
  source(file.path(script_dir(), "baselines.R"), local = TRUE)
  ns <- asNamespace("rovimal")
  exported <- sort(Filter(function(f) is.function(get(f, ns)), getNamespaceExports("rovimal")))
  missing <- setdiff(exported, names(baselines))
  if (length(missing)) {
    stop(sprintf("exported functions without a baseline in baselines.R: %s",
                 paste(missing, collapse = ", ")), call. = FALSE)
  }
  targets <- if (nzchar(opt$only)) strsplit(opt$only, ",")[[1]] else exported
  set.seed(as.integer(opt$seed))
  limit <- as.numeric(opt$limit)
  failures <- 0L
  calls <- 0L
  started <- proc.time()[["elapsed"]]
  for (fname in targets) {
    b <- baselines[[fname]]
    fn <- get(fname, ns)
    base <- run_isolated(fn, b$args, character(), limit)
    if (length(base)) {
      cat(sprintf("FAIL %s baseline: %s\n", fname, paste(base, collapse = "; ")))
      failures <- failures + 1L
      next
    }
    for (arg in names(b$args)) {
      work <- arg %in% b$work
      spoils <- spoils_for(arg, b$args[[arg]], work)
      for (r in seq_len(as.integer(opt$random))) {
        spoils[[sprintf("random %d", r)]] <- spoil_random(b$args[[arg]], work)
      }
      group <- Filter(function(g) arg %in% g, b$linked)
      names_ok <- unique(c(arg, unlist(group)))
      for (label in names(spoils)) {
        args <- b$args
        args[arg] <- list(spoils[[label]])
        problems <- run_isolated(fn, args, names_ok, limit)
        calls <- calls + 1L
        if (length(problems)) {
          failures <- failures + 1L
          cat(sprintf("FAIL %s(%s = %s): %s\n", fname, arg,
                      paste(deparse(spoils[[label]], width.cutoff = 60L)[1], collapse = ""),
                      paste(problems, collapse = "; ")))
        }
      }
    }
  }
  cat(sprintf("R-layer fuzz: %d functions, %d calls, %d failures, %.1f s\n",
              length(targets), calls, failures, proc.time()[["elapsed"]] - started))
  quit(status = if (failures > 0L) 1L else 0L)
}

main()
