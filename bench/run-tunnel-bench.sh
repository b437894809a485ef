#!/usr/bin/env bash
# Announcements through a network sink: first the time to the first sound
# at the far end, beside paplay's; then, on a busy machine, dropouts. Two private
# PulseAudio servers on 127.0.0.1, the near one's default sink a tunnel
# (module-tunnel-sink-new) to the far one's "speaker", two CPU burners
# beside. Each run's far speaker is recorded and the silence inserted in it
# counted, for parlaro and for paplay of the same three parts joined into
# one file (so that any silence in either is a dropout).
# Usage (from the repository root): bench/run-tunnel-bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-10}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target media_bench >/dev/null
bench=$root/build-bench/bench/media_bench
scratch=$(mktemp -d /tmp/parlaro-tunnel-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

port=$((40000 + RANDOM % 20000))
start_server() {  # NAME SCRIPT
    echo "$2" | "$root/scripts/sound-server.sh" run "$1" --log-level=debug &
    pids+=($!)
    for _ in $(seq 100); do
        PULSE_SERVER=unix:$scratch/$1/runtime/pulse/native pactl info >/dev/null 2>&1 && return
        sleep 0.05
    done
    echo "the $1 server did not start" >&2
    exit 1
}
start_server far "load-module module-native-protocol-tcp auth-anonymous=1 listen=127.0.0.1 port=$port
load-module module-null-sink sink_name=speaker
set-default-sink speaker"
start_server near "load-module module-tunnel-sink-new server=tcp:127.0.0.1:$port sink=speaker sink_name=tunnel
load-module module-sine-source source_name=mic
set-default-sink tunnel
set-default-source mic"
far=unix:$scratch/far/runtime/pulse/native
near=unix:$scratch/near/runtime/pulse/native

# The far speaker hands out audio promptly (null sinks hand out 2 s blocks
# otherwise).
PULSE_SERVER=$far "$root/scripts/sound-server.sh" keep-sinks-prompt speaker

echo "== Click to first sample of chime 1 at the far speaker, through the tunnel, beside paplay"
PULSE_SERVER=$near "$bench" first-sound 1 "$far"

for _ in 1 2; do
    sh -c 'while :; do :; done' &
    pids+=($!)
done

capture() {  # OUTPUT COMMAND...
    local out=$1
    shift
    PULSE_SERVER=$far pacat --record -d speaker.monitor --raw --format=float32le --rate=48000 \
        --channels=1 --latency-msec=10 >"$out" &
    local recorder=$!
    sleep 0.5
    # A player that loses its server (the tunnel can drop under load) is
    # told, and the run still counted.
    "$@" >/dev/null || echo "${out%.raw}: the player failed (exit $?)"
    sleep 0.8
    kill "$recorder"
    wait "$recorder" 2>/dev/null || true
}

"$bench" announce >/dev/null 2>&1 || true  # writes the tones (no server: fails at once)
sox bench-chime1.wav bench-message.wav bench-chime2.wav bench-joined.wav
echo "== $runs announcements through a tunnel sink, two CPU burners beside"
for run in $(seq "$runs"); do
    capture parlaro.raw env PULSE_SERVER="$near" "$bench" announce
    "$bench" gaps "run $run parlaro" parlaro.raw
    capture paplay.raw env PULSE_SERVER="$near" paplay bench-joined.wav
    "$bench" gaps "run $run paplay" paplay.raw
done
echo "underrun lines in the servers' logs: near $(grep -ci underrun near/server.log || true)," \
    "far $(grep -ci underrun far/server.log || true)"
echo "reproduce: bench/run-tunnel-bench.sh $runs"
