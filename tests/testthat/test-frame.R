# What every entry point shares: exported names, the random-state bracket.

# The names rovimal.h declares, read from the package's sources: beside
# the tests in a checkout, or where R CMD check unpacked the tarball.
header_exports <- function() {
  header <- c(test_path("..", "..", "src", "rovimal.h"),
              test_path("..", "..", "00_pkg_src", "rovimal", "src", "rovimal.h"))
  header <- header[file.exists(header)]
  if (length(header) == 0) stop("src/rovimal.h not found beside the tests")
  text <- paste(readLines(header[1]), collapse = "\n")
  # declarations begin a line with the macro (its definition does not)
  decls <- regmatches(text, gregexpr("(?m)^ROVIMAL_EXPORT[^(;]*\\(", text, perl = TRUE))[[1]]
  sub(".*?([A-Za-z_][A-Za-z0-9_]*)\\s*\\($", "\\1", decls, perl = TRUE)
}

test_that("the library exports exactly the entry points of its header", {
  exports <- c("nnd", "nnd_n", "rovnndp", "nnd_3d", "nnd_n_3d", "dist2d_tor",
               "dist2d_tor_R", "dminsd", "dminl", "dminlul", "dminlul3d",
               "dminlulfix2", "dminacc", "dminlulbd", "dminacc_bd", "bdmin_bd",
               "bdmin_check", "h_amac", "hlookup", "pairwise_amac", "pipp_lookup",
               "pipp2_lookup",
               # and one routine of the R layer's own: nnd()'s queries in one call
               "rovnndp_batch")
  expect_setequal(header_exports(), exports)
  # the whole dynamic symbol table of the installed library: an extra
  # symbol (an internal rule, a template instantiation) fails as a missing
  # entry point does
  table <- system2("nm", c("-D", "--defined-only", shQuote(rovimal_path())), stdout = TRUE)
  symbols <- vapply(strsplit(trimws(table), "[[:space:]]+"), function(f) f[length(f)], "")
  expect_setequal(symbols, exports)
  expect_true(all(vapply(exports, is.loaded, logical(1), PACKAGE = "rovimal")))
})

test_that("entry points that draw nothing leave R's generator alone", {
  set.seed(9)
  before <- .Random.seed
  .C("rovnndp", c(0, 1), c(0, 1), 2L, 0.2, 0.2, -1L, nearest = integer(1),
     dist = double(1), PACKAGE = "rovimal")
  .C("dist2d_tor_R", 1L, 0, 0, 1, 1, 2, 2, dist = double(1), PACKAGE = "rovimal")
  expect_identical(.Random.seed, before)
})
