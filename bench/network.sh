#!/bin/sh
# Builds the network benchmark with the bench preset and runs it against nginx
# (scripts/setup installs nginx-light): bytes on the wire per refresh of an
# 8 MiB catalog, unchanged and changed, and a 200 MB download cut at 50 % and
# at 90 % against an uncut one.
#   bench/network.sh [RUNS]
set -e
cd "$(dirname "$0")/.."
build=${LORVEX_BENCH_BUILD:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target bench_network >/dev/null
"$build/bench/bench_network" build/bench-data/network "${1:-3}"
