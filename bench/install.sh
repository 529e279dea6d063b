#!/bin/sh
# Builds the store and the catalog tool with the bench preset and prints the
# install figures: a 200 MB app of 2,000 files from POST to "done" against
# curl + sha256sum + unzip + mv (with the store's peak resident size), an
# update of a 75 MB app of 700 files against unzip, and five apps at once
# against one at a time. The archives stay in build/bench-data/install.
#   bench/install.sh [RUNS] [--only install|update|five ...]
set -e
cd "$(dirname "$0")/.."
build=${LORVEX_BENCH_BUILD:-build/bench}
runs=${1:-3}
[ $# -gt 0 ] && shift
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target lorvex lorvex-catalog >/dev/null
exec python3 bench/install.py --lorvex "$build/lorvex-desktop/lorvex" --catalog-tool "$build/tools/lorvex-catalog" \
  --data build/bench-data/install --runs "$runs" "$@"
