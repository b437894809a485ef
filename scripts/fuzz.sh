#!/usr/bin/env bash
# Fuzzes the sound-file reader for SECONDS (default 120) with libFuzzer,
# AddressSanitizer and UBSan, in its own clang build in build-fuzz/.
# Starts from generated seeds plus the corpus of earlier runs, prints the
# number of inputs tried, and exits non-zero when an input crashed, hung or
# took too much memory; such inputs are kept in tests/fuzz/regressions/,
# which the normal test suite replays. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}

scripts/checked-builds.sh fuzz

seeds=build-fuzz/seeds
corpus=build-fuzz/corpus
artifacts=build-fuzz/artifacts
rm -rf "$seeds" "$artifacts"
mkdir -p "$seeds" "$corpus" "$artifacts"
build-fuzz/fuzz_seed_maker "$seeds"
find tests/fuzz/regressions -type f ! -name README -exec cp {} "$seeds/" \;

set +e
build-fuzz/sound_file_fuzzer "$corpus" "$seeds" \
    -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" >build-fuzz/fuzz.log 2>&1
status=$?
set -e

executed=$(grep -o 'stat::number_of_executed_units: *[0-9]*' build-fuzz/fuzz.log | grep -o '[0-9]*$' || true)
echo "fuzzed the sound-file reader for ${seconds} s: ${executed:-0} inputs tried"
found=0
for artifact in "$artifacts"/*; do
    [ -e "$artifact" ] || continue
    name=$(basename "$artifact")
    cp "$artifact" "tests/fuzz/regressions/$name"
    echo "kept tests/fuzz/regressions/$name" >&2
    found=1
done
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' build-fuzz/fuzz.log | head -20 >&2 || true
    echo "the fuzzer found a problem (exit $status); see build-fuzz/fuzz.log" >&2
    exit 1
fi
