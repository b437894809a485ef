#!/usr/bin/env bash
# Prints the media layer's figures beside those of the sound server's own
# tools. Usage (from the repository root): bench/run-media-bench.sh
# It builds into build-bench/ and runs each measurement inside the private
# test desktop, in a scratch folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target media_bench >/dev/null
bench=$root/build-bench/bench/media_bench
scratch=$(mktemp -d /tmp/parlaro-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

echo "== Silence between chime, message and chime (0.6 s + 1.5 s + 0.6 s tones)"
timeout -k 5 120 "$root/scripts/test-desktop.sh" "$bench" gap
echo
echo "== CloseMicrophone time and memory, a microphone delivering unpaced input"
for seconds in 10 600 10 600 10 600; do
    timeout -k 5 300 "$root/scripts/test-desktop.sh" "$bench" close "$seconds" 2>/dev/null
    rm -f .parlaro-*.tmp  # a run cut short by the timeout leaves its file
done
echo
echo "== CPU time per minute of recording"
timeout -k 5 300 "$root/scripts/test-desktop.sh" "$bench" cpu 20
echo
echo "== First sound and memory with 10-minute chimes and preset beside 1-second ones"
timeout -k 5 600 "$root/scripts/test-desktop.sh" "$bench" first-sound 600
echo
echo "== Loudness of a 10-minute recording, measured as while chime 1 plays"
timeout -k 5 120 "$bench" measure 600
echo
echo "== CPU while playing an announcement (30 s message), beside paplay of the same parts,"
echo "   each with the sound server's CPU over the same time"
for server in pulseaudio pipewire; do
    for _ in 1 2 3; do
        PARLARO_SOUND_SERVER=$server timeout -k 5 150 "$root/scripts/test-desktop.sh" \
            "$bench" play-cpu 30
    done
done
