#!/usr/bin/env bash
# Announcements on a busy machine: ROUNDS rounds (20) beside six CPU burners,
# each one stored preset played by the real program (clicked on the test
# desktop), then paplay of the same three parts joined into one file, both
# recorded from the speaker; counts the rounds in which each was broken (a
# gap, a lost or inserted stretch, a lost chime). Captures of broken rounds
# are kept in test-output/busy/.
# Usage (from the repository root): bench/run-busy-bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target parlaro >/dev/null
mkdir -p test-output
export PARLARO_TEST_OUTPUT="$PWD/test-output"
timeout -k 10 1800 scripts/test-desktop.sh \
    python3 bench/busy_rounds.py build-bench/parlaro "$rounds"
echo "reproduce: bench/run-busy-bench.sh $rounds"
