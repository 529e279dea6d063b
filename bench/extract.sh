#!/bin/sh
# Builds the extraction benchmark with the bench preset and runs it: our
# unpacking of a ~300 MB zip and tar.gz of ~3,000 files against unzip, bsdtar
# and tar, and the peak resident size while unpacking a single 1 GiB entry.
# The generated data stays in build/bench-data/extract for later runs.
#   bench/extract.sh [RUNS]
set -e
cd "$(dirname "$0")/.."
build=${LORVEX_BENCH_BUILD:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench_extract >/dev/null
"$build/bench/bench_extract" build/bench-data/extract "${1:-3}"
