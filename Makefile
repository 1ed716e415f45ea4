# rovimal: set-up, build, tests and the demo. Every target that builds
# runs the set-up first, so each works on a fresh Debian 12 machine.
R_LIB   := $(CURDIR)/.lib
RSCRIPT := R_LIBS=$(R_LIB) Rscript --vanilla

.PHONY: setup docs install test test-generic check demo site bench bench-scaling bench-r bench-fit sanitize fuzz-r fuzz-lib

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

# The suite on the generic build (tools/generic.mk), installed in
# .lib-generic/: the lanes other CPUs get, and the neighbour index from
# the first point on.
GENERIC_LIB := $(CURDIR)/.lib-generic
test-generic: setup
	@mkdir -p $(GENERIC_LIB)
	R_MAKEVARS_USER=$(CURDIR)/tools/generic.mk R CMD INSTALL --preclean --no-multiarch \
	  --library=$(GENERIC_LIB) . >$(GENERIC_LIB)/install.log 2>&1 \
	  || { cat $(GENERIC_LIB)/install.log; exit 1; }
	R_LIBS=$(GENERIC_LIB) Rscript --vanilla tools/run-tests.R

# R CMD check --as-cran on the built tarball, offline; fails on anything
# but the NOTE on native routine registration (see tools/check.sh).
check: setup
	@bash tools/check.sh

demo: install
	$(RSCRIPT) tools/demo.R

# The help pages, the vignette and the README as a web site in .site/
# (open .site/index.html), built offline by pkgdown from the package in
# .lib, examples run; pkgdown is told there is no network (it would ask
# CRAN whether the package is there).
site: install
	$(RSCRIPT) -e 'options(pkgdown.internet = FALSE)' \
	  -e 'pkgdown::build_site(install = FALSE, new_process = FALSE, preview = FALSE)'

bench: install
	$(RSCRIPT) bench/run.R

# The scaling benchmark, 15 to 20 minutes; SCALING_ARGS passes options, for
# example SCALING_ARGS=--quick for a run of a few minutes (bench/scaling.R).
SCALING_ARGS ?=
bench-scaling: install
	$(RSCRIPT) bench/scaling.R $(SCALING_ARGS)

# The R layer's own work: summary() of a large pattern, and the vector
# forms of hlookup(), h_amac() and dist2d_tor().
bench-r: install
	$(RSCRIPT) bench/r-layer.R

# Accuracy, speed, and the test's size and power, of fit_dmin() and
# dmin_test() over a table of settings, by simulation (bench/fit.R; hours
# at its defaults on 6 workers); BENCH_FIT_ARGS="patterns=10" for less.
BENCH_FIT_ARGS ?=
bench-fit: install
	$(RSCRIPT) bench/fit.R $(BENCH_FIT_ARGS) >/dev/null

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
	R_LIBS=$(R_LIB) timeout 900 Rscript --vanilla tests/fuzz/fuzz-r.R $(FUZZ_R_ARGS)

# The library fuzz harness: libFuzzer over every built entry point, the
# library sources compiled with tests/fuzz/lib/ under ASan and UBSan.
# FUZZ_TIME is the run's length in seconds; FUZZ_ENTRY=name fuzzes one
# entry point; FUZZ_FLAGS passes libFuzzer options (-jobs=8 -workers=8).
# It runs in .fuzz/ (where -jobs writes its logs); the corpus grows in
# .fuzz/corpus, a failing input is saved as .fuzz/crash-* and replayed with
# `.fuzz/rovimal-fuzz FILE`.
FUZZ_DIR   := $(CURDIR)/.fuzz
FUZZ_TIME  ?= 60
FUZZ_ENTRY ?=
FUZZ_FLAGS ?=
# ROVIMAL_SCAN_BELOW=1: the fuzzer's small patterns reach the neighbour index.
FUZZ_CXXFLAGS := -std=c++17 -g -O1 -ffp-contract=off -fno-fast-math -DROVIMAL_SCAN_BELOW=1 \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

$(FUZZ_DIR)/rovimal-fuzz: src/*.cpp src/*.h tests/fuzz/lib/*.cpp tests/fuzz/lib/*.h
	@mkdir -p $(FUZZ_DIR)/corpus
	clang++ $(FUZZ_CXXFLAGS) -I"$$(Rscript -e 'cat(R.home("include"))')" -Isrc \
	  src/*.cpp tests/fuzz/lib/host.cpp tests/fuzz/lib/fuzz.cpp -o $@

fuzz-lib: setup $(FUZZ_DIR)/rovimal-fuzz
	cd $(FUZZ_DIR) && ROVIMAL_FUZZ_ENTRY=$(FUZZ_ENTRY) ./rovimal-fuzz -max_total_time=$(FUZZ_TIME) \
	  -timeout=60 -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_FLAGS) $(FUZZ_DIR)/corpus
