#!/bin/sh
# Builds the store with the bench preset and prints the page figures at scale, in headless
# chromium against the real program: first draw of 1,000 and 10,000 apps, one install while they
# are listed, search, and "Update all" of 300 apps (see bench/page.mjs for what each measures).
# Needs the browser tests' npm packages (tests/web/run installs them) and Debian's chromium.
#   bench/page.sh [RUNS] [--apps 1000,10000] [--only first,install,search,all] [--lorvex PROGRAM]
set -e
cd "$(dirname "$0")/.."
build=${LORVEX_BENCH_BUILD:-build/bench}
runs=${1:-3}
[ $# -gt 0 ] && shift
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target lorvex demo >/dev/null
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
exec node bench/page.mjs --lorvex "$build/lorvex-desktop/lorvex" --demo "$build/demo-catalog" --runs "$runs" "$@"
