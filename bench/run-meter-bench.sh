#!/usr/bin/env bash
# What the level meter costs while recording: the window's thread and the
# whole program, in percent of one core, beside the window's thread at rest.
# Usage (from the repository root): bench/run-meter-bench.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target parlaro >/dev/null
timeout -k 10 300 scripts/test-desktop.sh python3 bench/level_meter.py build-bench/parlaro "$seconds"
echo "reproduce: bench/run-meter-bench.sh $seconds"
