# progressr's conditions that `code` signals, caught as a handler would
# catch them. In a session that is not interactive progressr signals
# nothing unless enabled, so it is enabled while `code` runs.
progress_log <- function(code) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  log <- list()
  value <- withCallingHandlers(code, progression = function(p) {
    log[[length(log) + 1L]] <<- list(id = p$progressor_uuid, type = p$type,
                                     amount = p$amount, steps = p$steps,
                                     message = p$message)
  })
  list(value = value, log = log)
}

# One row per progressor, in the order they started: its message and
# steps, the steps its updates told (`done`), how many updates it sent and
# whether it finished.
progress_summary <- function(log) {
  ids <- unique(vapply(log, `[[`, "", "id"))
  rows <- lapply(ids, function(id) {
    mine <- Filter(function(p) p$id == id, log)
    types <- vapply(mine, `[[`, "", "type")
    updates <- mine[types == "update"]
    start <- mine[[which(types == "initiate")[1]]]
    data.frame(message = start$message, steps = start$steps,
               done = sum(vapply(updates, `[[`, 0, "amount")),
               updates = length(updates), finished = "finish" %in% types)
  })
  do.call(rbind, rows)
}
