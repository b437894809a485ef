#!/usr/bin/env bash
# Paging chosen rooms over 127.0.0.1, on a private test desktop: three rooms
# through Snapcast, a music tone on the desktop, rooms 1 and 2 paged RUNS
# times, then (with "kill") the program killed mid-page (bench/zones_bench.py).
# Usage (from the repository root, after a build in build/):
#   bench/run-zones-bench.sh [RUNS [kill]]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
scripts/test-desktop.sh python3 -W ignore bench/zones_bench.py "$PWD/build/parlaro" "$runs" "$@"
echo "reproduce: bench/run-zones-bench.sh $runs $*"
