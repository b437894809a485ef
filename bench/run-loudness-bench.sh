#!/usr/bin/env bash
# What the loudspeakers give out, on PulseAudio and on PipeWire: the real
# program announces speech fed into the microphone at -45, -33 and -21 LUFS,
# and the speaker's recording gives the message's loudness against the
# chimes', its true peak, and the level of music playing beside it before,
# under and after the announcement. It runs the end-to-end loudness test
# (which checks the same bounds) in a Release build.
# Usage (from the repository root): bench/run-loudness-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-bench-tests -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build-bench-tests -j2 --target parlaro parlaro-duck loudness_meter >/dev/null
for server in pulseaudio pipewire; do
    echo "== $server"
    PARLARO_SOUND_SERVER=$server timeout -k 5 600 scripts/test-desktop.sh \
        dbus-run-session -- env -u NO_AT_BRIDGE /usr/bin/python3 \
        tests/window/program_loudness_test.py build-bench-tests/parlaro \
        build-bench-tests/tests/loudness_meter -v 2>&1 |
        grep -E "^(voice|music) |^(OK|FAILED)" || true
done
echo "reproduce: bench/run-loudness-bench.sh"
