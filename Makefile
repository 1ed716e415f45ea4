# rovimal: set-up, build, tests and the demo. Every target that builds
# runs the set-up first, so each works on a fresh Debian 12 machine.
R_LIB   := $(CURDIR)/.lib
RSCRIPT := R_LIBS=$(R_LIB) Rscript --vanilla

.PHONY: setup docs install test check demo bench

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

# R CMD check --as-cran on the built tarball, offline; fails on anything
# but the NOTE on native routine registration (see tools/check.sh).
check: setup
	@bash tools/check.sh

demo: install
	$(RSCRIPT) tools/demo.R

bench: install
	$(RSCRIPT) bench/run.R
