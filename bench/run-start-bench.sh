#!/usr/bin/env bash
# The microphone from the operator's side: audio kept from before the click
# that starts a recording, through the real window (a person's click, pressed
# 90 ms, and a quick one, pressed 10 ms, beside parecord started at the
# click), and what the program costs at rest, on PulseAudio and on PipeWire.
# Usage (from the repository root): bench/run-start-bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-3}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target media_bench parlaro bare_frame >/dev/null
scratch=$(mktemp -d /tmp/parlaro-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

for server in pulseaudio pipewire; do
    echo "== $server"
    echo "-- recording start through the window, $runs runs of 5 rounds"
    for _ in $(seq "$runs"); do
        PARLARO_SOUND_SERVER=$server timeout -k 5 300 "$root/scripts/test-desktop.sh" \
            "$root/build-bench/bench/media_bench" start-loss "$root/build-bench/parlaro"
    done
    echo "-- at rest"
    PARLARO_SOUND_SERVER=$server timeout -k 5 300 "$root/scripts/test-desktop.sh" \
        python3 "$root/bench/idle.py" "$root/build-bench/parlaro" \
        "$root/build-bench/bench/bare_frame" 60
done
