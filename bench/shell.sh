#!/bin/sh
# Builds the shell's benchmarks with the bench preset and prints their figures:
# start-up to the first reply (against a minimal Beast server), resident size
# with one open event stream, event-stream fan-out, and the cost of idle
# connections (threads and memory with 300 open, requests per second).
#   bench/shell.sh [RUNS]
set -e
cd "$(dirname "$0")/.."
build=${LORVEX_BENCH_BUILD:-build/bench}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j2 --target lorvex bench_shell_floor bench_shell_startup bench_shell_fanout bench_shell_idle >/dev/null
"$build/bench/bench_shell_startup" "$build/lorvex-desktop/lorvex" "$build/bench/bench_shell_floor" "${1:-30}"
"$build/bench/bench_shell_fanout" 200 1000
"$build/bench/bench_shell_idle" "$build/lorvex-desktop/lorvex" 300
