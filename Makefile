# rovimal: set-up, build, tests and the demo. Every target that builds
# runs the set-up first, so each works on a fresh Debian 12 machine.
R_LIB   := $(CURDIR)/.lib
RSCRIPT := R_LIBS=$(R_LIB) Rscript --vanilla

.PHONY: setup docs install test demo bench sanitize fuzz-r

setup:
	@bash tools/setup.sh

# Regenerates NAMESPACE and man/ from the roxygen comments in R/.
docs: setup
	Rscript --vanilla -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)'

install: setup
	@mkdir -p $(R_LIB)
	R CMD INSTALL --preclean --no-multiarch --library=$(R_LIB) . >$(R_LIB)/install.log 2>&1 \
	  || { cat $(R_LIB)/install.log; exit 1; }

test: install
	$(RSCRIPT) tools/run-tests.R

demo: install
	$(RSCRIPT) tools/demo.R

bench: install
	$(RSCRIPT) bench/run.R

# The test suite and the R-layer fuzz harness under AddressSanitizer and
# UndefinedBehaviorSanitizer, on a build of their own in .lib-san/; fails
# on any report.
sanitize: setup
	@bash tools/run-sanitized.sh

# The R-layer fuzz harness: every exported function from a valid call with
# one argument spoiled at a time.  FUZZ_R_ARGS passes options, for example
# FUZZ_R_ARGS="--seed=7 --random=200" for a longer run by hand.
FUZZ_R_ARGS ?=
fuzz-r: install
	timeout 900 $(RSCRIPT) tests/fuzz/fuzz-r.R $(FUZZ_R_ARGS)
