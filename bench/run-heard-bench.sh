#!/usr/bin/env bash
# When the wait for an announcement ends against when its message's last
# sample was heard at the sink: at the test desktop's own speaker and at a
# second server's speaker through a tunnel sink. It runs the heard-time
# tests (which check the same bounds) in a Release build of their own.
# Usage (from the repository root): bench/run-heard-bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}

cmake -S . -B build-bench-tests -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build-bench-tests -j2 --target media_output_tests media_fault_helper >/dev/null
echo "== Wait end against the message's last sample heard ($runs runs)"
timeout -k 5 $((120 * runs)) scripts/test-desktop.sh \
    build-bench-tests/tests/media/media_output_tests --gtest_repeat="$runs" \
    --gtest_filter='HeardTime.*' 2>&1 | grep -E "returned|OK|FAILED" || true
echo "reproduce: bench/run-heard-bench.sh $runs"
