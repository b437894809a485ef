#!/usr/bin/env bash
# Prints parlaro's start-up time and idle memory beside its window built
# with the toolkit alone and a bare wxWidgets frame. Usage (from the repository root): bench/run-startup-bench.sh
# RUNS=N sets how many launches each median is taken over (default 11).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target parlaro controls_frame bare_frame >/dev/null
echo "== Start-up: bench/run-startup-bench.sh"
timeout -k 5 600 scripts/test-desktop.sh \
    python3 bench/startup.py build-bench/parlaro build-bench/bench/controls_frame \
    build-bench/bench/bare_frame
