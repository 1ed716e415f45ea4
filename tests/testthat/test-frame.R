# What every entry point shares: exported names, the random-state bracket.

test_that("the library exports its entry points by their plain names", {
  exports <- c("nnd", "nnd_n", "rovnndp", "nnd_3d", "nnd_n_3d", "dist2d_tor",
               "dist2d_tor_R", "dminsd", "dminl", "dminlul", "dminlul3d",
               "dminlulfix2", "dminacc", "dminlulbd", "dminacc_bd", "bdmin_bd",
               "bdmin_check", "h_amac", "hlookup", "pairwise_amac", "pipp_lookup",
               "pipp2_lookup")
  built <- vapply(exports, is.loaded, logical(1), PACKAGE = "rovimal")
  expect_true(all(built), label = paste(exports[!built], collapse = ", "))
  # internal rules stay hidden
  expect_false(is.loaded("nearest_by", PACKAGE = "rovimal"))
})

test_that("entry points that draw nothing leave R's generator alone", {
  set.seed(9)
  before <- .Random.seed
  .C("rovnndp", c(0, 1), c(0, 1), 2L, 0.2, 0.2, -1L, nearest = integer(1),
     dist = double(1), PACKAGE = "rovimal")
  .C("dist2d_tor_R", 1L, 0, 0, 1, 1, 2, 2, dist = double(1), PACKAGE = "rovimal")
  expect_identical(.Random.seed, before)
})
