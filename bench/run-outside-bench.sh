#!/usr/bin/env bash
# A call from outside against a click: `parlaro --play-preset 1` to the
# first chime with the program already running, against xdotool's click to
# the first chime plus the launch of `true`; `gapplication action` beside
# them. ROUNDS rounds (11), medians, on the test desktop.
# Usage (from the repository root): bench/run-outside-bench.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target parlaro >/dev/null
timeout -k 10 900 scripts/test-desktop.sh \
    dbus-run-session -- python3 bench/outside_calls.py build-bench/parlaro "$rounds"
echo "reproduce: bench/run-outside-bench.sh $rounds"
