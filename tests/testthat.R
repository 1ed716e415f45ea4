library(testthat)
library(rovimal)

test_check("rovimal")
