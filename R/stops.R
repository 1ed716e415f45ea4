# Runs that stop early. A simulator's builder marks its pattern with
# stopped() and says what the pattern still holds; explain_stop() names
# what stopped it from the run's console lines, which the pattern holds by
# then: from the line the library wrote (a retry limit, or the caps of
# bdmin_bd and the sweeping simulators) or, for the d_min family, whose
# reject cap writes to the process's standard output instead, from the
# absence of one.

#' Runs that stop early
#'
#' A run that cannot finish stops at a cap or a limit and returns what it
#' has, with `success = FALSE`, its reason in `message` and one R warning
#' that says what stopped it, how far it came and what the pattern holds.
#' The warning's class tells the two kinds apart:
#' \describe{
#'   \item{`"rovimal_reject_cap"`}{the model's own limit on rejections: the
#'     d_min simulators stop at 1,000,000 rejected candidate positions in
#'     one run, [bdmin_bd()], [pipp_lookup()] and [pipp2_lookup()] when one
#'     point has 100,001 candidates rejected. A request that packs the
#'     points too densely ends here (see [infeasible]).}
#'   \item{`"rovimal_retry_limit"`}{a loop that could not succeed, stopped
#'     after 10,000,000 tries: a distance that keeps falling outside its
#'     bounds, or a point (a birth) for which no position is left.}
#' }
#' Both inherit from `"rovimal_stopped_early"`, so
#' `suppressWarnings(..., classes = "rovimal_stopped_early")` silences
#' them. With `nsim > 1` the runs give no warnings of their own but one
#' of class `"rovimal_runs_stopped_early"` that counts them by cause and
#' names the first few; each run's `message` says what happened to it.
#'
#' The pattern of a stopped run is not a realisation of the model, and
#' [as_solist()] refuses it unless asked to drop such runs.
#'
#' @name stopped_early
#' @seealso [rovimal_pattern], [infeasible], [as_solist()].
#' @examples
#' set.seed(1)
#' p <- withCallingHandlers(dminsd(60, mean = 0.2),
#'   rovimal_reject_cap = function(w) {
#'     message("caught: ", conditionMessage(w))
#'     invokeRestart("muffleWarning")
#'   })
#' p$success
#' summary(p)
NULL

# Marks a pattern, whose console lines are set, as stopped early and
# explains it; `kept` says what it holds, in words that follow "the
# pattern holds".
stopped <- function(p, kept) {
  p$success <- FALSE
  p$message <- kept
  explain_stop(p)
}

# The line a retry limit writes: "<name> error: stopped after <count>
# <cause>".
LIMIT_LINE <- "^[a-z0-9_]+ error: stopped after ([0-9]+) (.*)$"

# The library's words for the causes of a retry limit, and the user's.
LIMIT_CAUSES <- c(
  "draws in a row fell outside the bounds of the inhibition distance" =
    "draws of an inhibition distance in a row fell outside its bounds (`lower`, `upper`)",
  "draws of d12 in a row fell at or below lower" =
    "draws of the cross-type distance d12 in a row fell at or below `lower`",
  "rejected attempts of one birth" =
    "candidate positions in a row were rejected for one new point (no room is left for it)",
  "candidates of one point were rejected by the fixed points" =
    "candidate positions of one point were rejected by the fixed points",
  "candidates of one point were rejected by the acceptance test" =
    "candidate positions of one point were rejected (no position is left with a positive acceptance probability)")

# Says what stopped the run of a pattern that stopped early, in its
# message and its totals, and warns with the class of the cause.
explain_stop <- function(p) {
  limit <- regmatches(p$console, regexec(LIMIT_LINE, p$console))
  limit <- Filter(length, limit)
  cap <- regmatches(p$console, regexec("^(egg|pipp_d: trouble converging) ([0-9]+)$",
                                       p$console))
  cap <- Filter(length, cap)
  if (length(limit)) {
    cause <- limit[[1]][3]
    words <- if (cause %in% names(LIMIT_CAUSES)) LIMIT_CAUSES[[cause]] else cause
    kind <- "retry limit"
    what <- sprintf("its retry limit: %s %s", big(as.numeric(limit[[1]][2])), words)
    # the rejections of the point in progress were not counted
    if (!is.null(p$info$total_rejects)) p$info$total_rejects <- NA_integer_
  } else if (length(cap)) {
    kind <- "reject cap"
    what <- sprintf(
      "its reject cap: one point had %s candidate positions rejected%s",
      big(as.numeric(cap[[1]][3])), if (p$model == "bdmin_bd") "" else " in one sweep")
  } else {
    kind <- "reject cap"
    what <- "its reject cap: 1,000,000 candidate positions were rejected in all"
    p$info$total_rejects <- 1000000L
  }
  p$message <- sprintf("stopped at %s; the pattern holds %s", what, p$message)
  p$info$stopped_by <- kind
  class <- if (kind == "reject cap") "rovimal_reject_cap" else "rovimal_retry_limit"
  classed_warning(c(class, "rovimal_stopped_early"), sprintf("%s %s", p$model, p$message))
  p
}

big <- function(x) format(x, big.mark = ",", scientific = FALSE)
