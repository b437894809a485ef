#!/usr/bin/env bash
# Announcing in several rooms over 127.0.0.1, on a private test desktop:
# each engine's completeness, parts' spacing, the rooms' offset from each
# other, the time to be heard beside paplay straight into the room's sink,
# and a room killed mid-announcement (bench/rooms_bench.py).
# ENGINES: any of direct (paplay straight into the room), tunnel, snapcast,
# snapcast-kill; all by default.
# Usage (from the repository root): bench/run-rooms-bench.sh [RUNS [ENGINE...]]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
scripts/test-desktop.sh python3 -W ignore bench/rooms_bench.py "$runs" "$@"
echo "reproduce: bench/run-rooms-bench.sh $runs $*"
