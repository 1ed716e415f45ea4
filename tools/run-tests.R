# Runs the testthat suite against the package installed in .lib and ends
# with one line "N passed, M failed", counted over test blocks; exits
# non-zero when any test fails or errors.
suppressPackageStartupMessages(library(testthat))
results <- as.data.frame(test_dir("tests/testthat", package = "rovimal",
                                  load_package = "installed",
                                  reporter = ProgressReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
bad <- results$failed > 0 | results$error
passed <- sum(!bad & !results$skipped)
failed <- sum(bad)
skipped <- sum(results$skipped & !bad)
cat(sprintf("%d passed, %d failed%s\n", passed, failed,
            if (skipped > 0) sprintf(", %d skipped", skipped) else ""))
quit(status = if (failed > 0) 1L else 0L)
