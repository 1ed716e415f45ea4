#' rovimal: exactly reproducible simulation of spatial point patterns
#'
#' Simulators of sequential inhibition (d_min) models, their
#' birth-and-death relocation versions, a bivariate d_min model and
#' pairwise interaction point processes, all drawing from R's own random
#' number generator: the same seed gives the same pattern, bit for bit.
#'
#' The native library is found by the plain names of its entry points;
#' it registers none, so that R looks each one up by name.
#'
#' @keywords internal
#' @useDynLib rovimal
"_PACKAGE"
