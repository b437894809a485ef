#!/usr/bin/env bash
# Runs every benchmark, each figure beside its reference in the same run,
# and prints one table of them with the command that reproduces each row.
# Usage (from the repository root): bench/run-all.sh
# The benches' own output is kept in build-bench/run-all.log. About a
# quarter of an hour on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build-bench
log=build-bench/run-all.log
: >"$log"
for command in "bench/run-media-bench.sh" "bench/run-start-bench.sh 3" "bench/run-heard-bench.sh 3" \
    "bench/run-tunnel-bench.sh 5" "bench/run-loudness-bench.sh" "bench/run-busy-bench.sh 20" \
    "bench/run-startup-bench.sh" "bench/run-outside-bench.sh 11" "bench/run-meter-bench.sh 40"; do
    echo "running $command" >&2
    echo "#### $command" >>"$log"
    # A bench that fails leaves its rows "not measured"; the others still run.
    $command >>"$log" 2>&1 || echo "(exited with $?)" >>"$log"
done
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores; each bench's output: $log"
echo
python3 bench/table.py "$log"
