# Runs the testthat suite against the package installed in .lib and ends
# with one line "N passed, M failed", counted over test blocks; exits
# non-zero when any test fails or errors.  A block counts as failed when
# any of its expectations failed or erred: testthat's own summary columns
# miss an error raised inside an expectation such as expect_error().
suppressPackageStartupMessages(library(testthat))
run <- test_dir("tests/testthat", package = "rovimal",
                load_package = "installed",
                reporter = ProgressReporter$new(show_praise = FALSE),
                stop_on_failure = FALSE)
results <- as.data.frame(run)
went_wrong <- vapply(run, function(block) any(vapply(
  block$results, inherits, logical(1),
  c("expectation_failure", "expectation_error"))), logical(1))
bad <- results$failed > 0 | results$error | went_wrong
passed <- sum(!bad & !results$skipped)
failed <- sum(bad)
skipped <- sum(results$skipped & !bad)
cat(sprintf("%d passed, %d failed%s\n", passed, failed,
            if (skipped > 0) sprintf(", %d skipped", skipped) else ""))
quit(status = if (failed > 0) 1L else 0L)
