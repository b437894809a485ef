#!/usr/bin/env bash
# What recording costs the whole program, its level meter included, beside
# parecord recording the same; and the window's thread, which draws the
# meter, while recording and at rest.
# Usage (from the repository root): bench/run-meter-bench.sh [SECONDS]
# ROUNDS=N sets how many rounds of each the medians are taken over (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-40}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target parlaro >/dev/null
timeout -k 10 $((8 * seconds + 120)) scripts/test-desktop.sh \
    python3 bench/level_meter.py build-bench/parlaro "$seconds"
echo "reproduce: bench/run-meter-bench.sh $seconds"
