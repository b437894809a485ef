#!/usr/bin/env bash
# Checks the Windows build chain end to end: builds tests/windows/smoke with
# the toolchain file against the cross-built libraries, runs it under Wine on
# the test desktop, finds its window by its title, checks the window's size
# as X shows it against the size the program set and reports, clicks its
# button, answers the message box and closes the frame. Exits non-zero on
# any failure.
# The libraries are PARLARO_WINDOWS_LIBRARIES, or what
# scripts/windows/prepare-libraries.sh prepares (seconds when cached).
# Usage: tests/windows/smoke.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repository=$(cd "$here/../.." && pwd)
wine=/usr/lib/wine/wine64
title="Parlaro smoke"
# What smoke.cpp asks for.
client_width=300
client_height=100

fail() {
    echo "smoke: $*" >&2
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The part that runs on the test desktop:
#   smoke.sh --on-desktop EXE SCRATCH LIBRARIES
on_desktop() {
    local program=$1 scratch=$2
    export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # This prefix's server alone is stopped at the end.
    trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
    # A new prefix takes seconds to make: made first, so that the program's
    # window is not raced by Wine's own start.
    "$wine" wineboot --init >"$scratch/wineboot.log" 2>&1 ||
        { cat "$scratch/wineboot.log" >&2; fail "Wine could not make its prefix."; }
    /usr/lib/wine/wineserver -w

    local report=$scratch/report
    : >"$report"
    "$wine" "$program" "Z:${report//\//\\}" >"$scratch/program.log" 2>&1 &
    local program_pid=$!

    local window
    window=$(timeout 120 xdotool search --sync --onlyvisible --name "^$title\$" | head -n1) ||
        fail "No window called \"$title\" appeared under Wine."
    wait_for 30 grep -q '^outer ' "$report" || fail "The program did not report its size."

    local geometry width height
    geometry=$(xdotool getwindowgeometry --shell "$window")
    width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    echo "X window: ${width}x${height}; the program: $(paste -sd ' ' "$report")"
    # Each sound library answers with the version its Debian source has.
    local upstream expected=libraries
    for library in libsndfile libsoxr libebur128 libsdl2; do
        upstream=$(awk -v name="$library" '$1 == name {print $2}' "$libraries/versions")
        upstream=${upstream%-*}
        upstream=${upstream%+dfsg}
        case $library in
        libsndfile | libsoxr) expected+=" $library-$upstream" ;;
        *) expected+=" ${library#lib}-$upstream" ;;
        esac
    done
    grep -qx "$expected" "$report" ||
        fail "The sound libraries' versions are not \"$expected\": $(cat "$report")"
    grep -qx "client ${client_width}x${client_height}" "$report" ||
        fail "The program's client area is not ${client_width}x${client_height}: $(cat "$report")"
    # Wine draws no frame of its own for a managed window: the X window is
    # the client area, and openbox frames it.
    [ "$width" -eq "$client_width" ] && [ "$height" -eq "$client_height" ] ||
        fail "The X window is ${width}x${height}, not the client area ${client_width}x${client_height}."

    # The button fills the frame: a click in the middle presses it.
    xdotool windowactivate --sync "$window"
    xdotool mousemove --window "$window" $((client_width / 2)) $((client_height / 2)) click 1
    local message
    message=$(timeout 60 xdotool search --sync --onlyvisible --name '^Parlaro smoke message$' |
        head -n1) || fail "The button's message box did not appear."
    xdotool windowactivate --sync "$message" key Return
    wait_for 30 grep -qx 'message answered' "$report" ||
        fail "The message box was not answered: $(cat "$report")"

    wmctrl -i -c "$window"
    local status=0
    wait_for 60 bash -c "! kill -0 $program_pid 2>/dev/null" ||
        fail "The program did not end when its window was closed."
    wait "$program_pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$scratch/program.log" >&2; fail "The program ended with status $status."; }
    echo "smoke: the window appeared, answered and closed under Wine"
}

if [ "${1:-}" = "--on-desktop" ]; then
    libraries=$4
    on_desktop "$2" "$3"
    exit 0
fi

libraries=${PARLARO_WINDOWS_LIBRARIES:-$("$repository/scripts/windows/prepare-libraries.sh" | tail -n1)}
scratch=$(mktemp -d /tmp/parlaro-windows-smoke.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$here/smoke" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repository/cmake/mingw-w64-x86_64.cmake" \
    -DPARLARO_WINDOWS_LIBRARIES="$libraries" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "The smoke program could not be configured."; }
cmake --build "$scratch/build" -j "$(nproc)" >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "The smoke program did not build."; }
"$repository/scripts/test-desktop.sh" "$here/smoke.sh" --on-desktop "$scratch/build/smoke.exe" "$scratch" \
    "$libraries"
