#!/usr/bin/env bash
# R CMD check --as-cran on the built tarball, offline, in .check/. Fails
# on any complaint but one, by design and explained in DEVELOPERS.md: the
# NOTE on the compiled code (the library registers no native routines, R
# finds each entry point by name, and its reject-cap messages go to the
# process's standard output).
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf .check
mkdir .check
cd .check
R CMD build .. >build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls rovimal_*.tar.gz)
# No network here: skip the checks that ask CRAN or a time server. There
# is no LaTeX either, hence no PDF manual.
export _R_CHECK_CRAN_INCOMING_=FALSE
export _R_CHECK_CRAN_INCOMING_REMOTE_=FALSE
export _R_CHECK_FUTURE_FILE_TIMESTAMPS_=FALSE
export _R_CHECK_SYSTEM_CLOCK_=FALSE
R CMD check --as-cran --no-manual "$tarball" || true
log=rovimal.Rcheck/00check.log
[ -f "$log" ] || { echo "check: no log"; exit 1; }
complaints=$(grep -E '\.\.\. *(NOTE|WARNING|ERROR)' "$log" \
  | grep -vx -e '\* checking compiled code \.\.\. NOTE' || true)
# Results of long checks (the tests) stand on a line of their own.
complaints+=$(grep -E '^ (\[.*\] )?(NOTE|WARNING|ERROR)$' "$log" || true)
if [ -n "$complaints" ] || ! grep -q '^Status' "$log" || grep -q '^Status:.*ERROR' "$log"; then
  echo "check: FAILED, beyond the NOTE by design:"
  echo "$complaints"
  exit 1
fi
echo "check: clean but for the NOTE on native routine registration"
