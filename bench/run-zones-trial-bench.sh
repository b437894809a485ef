#!/usr/bin/env bash
# Two ways of paging rooms with each room on a stream of its own, tried by
# hand on a private test desktop (bench/zones_trial_bench.py).
# Usage (from the repository root): bench/run-zones-trial-bench.sh loopback|mix|mixer [RUNS]
# (mixer: MIXER=build/zones/parlaro-rooms-mix in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
way=${1:?loopback, mix or mixer}
runs=${2:-3}
scripts/test-desktop.sh python3 -W ignore bench/zones_trial_bench.py "$way" "$runs"
echo "reproduce: bench/run-zones-trial-bench.sh $way $runs"
