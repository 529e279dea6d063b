#!/bin/sh
# Builds the catalog benchmark with the bench preset and runs it: decoding an
# 8 MiB catalog (against Python's json module), fetching it with and without
# a signature check, and building the state for 1,000 apps.
#   bench/catalog.sh [RUNS]
set -e
cd "$(dirname "$0")/.."
build=${LORVEX_BENCH_BUILD:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench_catalog >/dev/null
"$build/bench/bench_catalog" build/bench-data/catalog "${1:-15}"
