#!/usr/bin/env bash
# Builds the media layer for Windows (tests/windows/media, against the
# cross-built libraries) into build-windows/, and runs its tests under Wine
# on the test desktop: once with the speaker and the microphone, once on a
# desktop without sound devices. Wine's PulseAudio driver plays and records
# through the desktop's private sound server. Exits non-zero on any failure.
# The libraries are PARLARO_WINDOWS_LIBRARIES, or what
# scripts/windows/prepare-libraries.sh prepares (seconds when cached).
# Usage: tests/windows/media.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repository=$(cd "$here/../.." && pwd)
build=$repository/build-windows
wine=/usr/lib/wine/wine64

fail() {
    echo "media.sh: $*" >&2
    exit 1
}

# The part that runs on a test desktop:
#   media.sh --on-desktop SCRATCH TEST
on_desktop() {
    local scratch=$1 test=$2
    # A prefix of the build's own; its server is stopped at the end, so the
    # next desktop's sound server is the one Wine reaches.
    export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export PARLARO_TEST_SCRATCH=$scratch
    # Wine's PulseAudio driver keeps about one period (10 ms) in the sound
    # server and feeds it from a timer thread: with both cores busy that
    # thread came late and the speaker heard 5 to 20 ms gaps in 2 of 2
    # announcements; with 60 ms held, none in 2 (nor in 3 with the machine
    # idle). It is Wine's buffer, not the program's, so it is set for Wine.
    export PULSE_LATENCY_MSEC=60
    trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
    "$wine" wineboot --init >"$scratch/wineboot.log" 2>&1 ||
        { cat "$scratch/wineboot.log" >&2; fail "Wine could not make its prefix."; }
    /usr/lib/wine/wineserver -w
    ctest --test-dir "$build" -R "^$test\$" -V
}

if [ "${1:-}" = "--on-desktop" ]; then
    build=$4
    on_desktop "$2" "$3"
    exit 0
fi

libraries=${PARLARO_WINDOWS_LIBRARIES:-$("$repository/scripts/windows/prepare-libraries.sh" | tail -n1)}
scratch=$(mktemp -d /tmp/parlaro-windows-media.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$here/media" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARLARO_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$repository/cmake/mingw-w64-x86_64.cmake" \
    -DPARLARO_WINDOWS_LIBRARIES="$libraries" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "The Windows media tests could not be configured."; }
cmake --build "$build" -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "The Windows media tests did not build."; }

status=0
mkdir "$scratch/with-devices" "$scratch/without-devices"
"$repository/scripts/test-desktop.sh" "$here/media.sh" --on-desktop "$scratch/with-devices" \
    media_on_windows "$build" || status=1
PARLARO_SOUND_DEVICES="" "$repository/scripts/test-desktop.sh" "$here/media.sh" --on-desktop \
    "$scratch/without-devices" media_on_windows_without_devices "$build" || status=1
[ "$status" -eq 0 ] || fail "Some of the media layer's tests failed under Wine."
echo "media.sh: the media layer's tests passed under Wine"
