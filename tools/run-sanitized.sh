#!/usr/bin/env bash
# The whole test suite inside real R, against the package built with
# AddressSanitizer and UndefinedBehaviorSanitizer (tools/sanitize.mk) and
# installed into its own library, .lib-san/.  R itself is not
# instrumented, so the sanitizer runtime is preloaded; R leaks by design,
# so leak checking is off.  An allocation too large for the machine gets a
# null pointer, as without the sanitizer, so that R raises its own error
# (the refusal of an nsim too large to hold is tested that way).  The R-layer fuzz harness runs on the same
# build after the suite.  Every report, of R or of any child R process
# the tests start, goes to a log file; the run fails when a test fails
# or when any log was written.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="$PWD/.lib-san"
logs="$lib/logs"
export R_MAKEVARS_USER="$PWD/tools/sanitize.mk"

mkdir -p "$lib"
rm -rf "$logs"
mkdir -p "$logs"
R CMD INSTALL --preclean --no-multiarch --no-test-load --library="$lib" . \
  >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }

preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
sanitized() {
  LD_PRELOAD="$preload" ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan" R_LIBS="$lib" "$@"
}
status=0
sanitized Rscript --vanilla tools/run-tests.R || status=$?
# The R-layer fuzz harness, with fewer random spoils, over the same build.
sanitized timeout 900 Rscript --vanilla tests/fuzz/fuzz-r.R --random=4 || status=$?

# The refusals of counts too large for memory ask for the memory on
# purpose, and the sanitizer notes each such request it turns down
# (returning null, as without it); those notes alone are no report.
for log in "$logs"/*; do
  [ -e "$log" ] || continue
  grep -v 'WARNING: AddressSanitizer failed to allocate 0x' "$log" >"$log.kept" || true
  if [ -s "$log.kept" ]; then mv "$log.kept" "$log"; else rm -f "$log" "$log.kept"; fi
done
reports=("$logs"/*)
if [ -e "${reports[0]}" ]; then
  echo "sanitizer reports:"
  cat "${reports[@]}"
  exit 1
fi
echo "sanitizers: no reports"
exit "$status"
