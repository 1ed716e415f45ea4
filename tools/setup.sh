#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12, as root.
# Does nothing when everything is already there.
set -euo pipefail
packages=(r-base-dev r-cran-testthat r-cran-roxygen2 r-cran-spatstat.random
          r-cran-spatstat.geom r-cran-spatstat.explore r-cran-spatial
          r-cran-future r-cran-future.apply r-cran-future.batchtools
          r-cran-progressr                      # where runs go, their progress
          r-cran-knitr r-cran-rmarkdown pandoc r-cran-pkgdown  # vignette, site
          qpdf                       # R CMD check --as-cran of a package with a vignette
          clang libclang-rt-14-dev   # the library fuzz harness (libFuzzer)
          binutils)                  # nm, for the test of the library's exports
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
  --no-install-recommends "${missing[@]}"
