#!/usr/bin/env bash
# Installs what is missing, builds parlaro with its tests and runs them
# inside the private test desktop. Test artefacts (screenshots, captured
# audio) land in test-output/.
#
# Usage: scripts/run-tests.sh [--full] [CTEST_ARGS...]
# By default the quick run: the unit, window and program tests on PulseAudio
# (about 15 minutes on two cores, once built). --full runs everything, as CI
# does (about 60 minutes): the reliability and rooms tests too, the
# announcement tests again on PipeWire, the geometry under mutter, two
# minutes of fuzzing, the suite again with the sanitizers, and the check of
# the README's commands. CTEST_ARGS (e.g. -R NAME) narrow every ctest pass.
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
if [ "${1:-}" = "--full" ]; then
    full=1
    shift
fi

scripts/install-deps.sh --with-tests
cmake -S . -B build -DPARLARO_WERROR=ON -DBUILD_TESTING=ON >/dev/null
# PARLARO_CONFIGURE_ONLY=1 stops here (the check of the README's commands).
[ -z "${PARLARO_CONFIGURE_ONLY:-}" ] || exit 0
[ "$full" -eq 0 ] || scripts/check-readme-commands.sh
cmake --build build -j"$(nproc)"
mkdir -p test-output
export PARLARO_TEST_OUTPUT="$PWD/test-output"
# Every test runs once: one that passes only when run again hides a fault.
checked_builds=
stop_checked_builds() {
    [ -z "$checked_builds" ] || kill -- "-$checked_builds" 2>/dev/null || true
}
trap stop_checked_builds EXIT
# Runs ctest on the test desktop: run_ctest NAME SOUND_SERVER SECONDS ARGS...
# Its output is kept in test-output/ctest-NAME.log.
run_ctest() {
    local log="test-output/ctest-$1.log" server=$2 limit=$3
    shift 3
    PARLARO_SOUND_SERVER="$server" timeout -k 10 "$limit" scripts/test-desktop.sh \
        ctest --no-tests=error --output-on-failure "$@" | tee "$log"
}
# The longer runs: the reliability suite's short runs (preset copies killed,
# a soak, a full disk, the sound server failing), the media layer's own
# (bad files played, recorders killed at random, faults of the sound
# server) and the rooms.
long_runs='^(reliability|media-audio-reliability|rooms)$'
if [ "$full" -eq 1 ]; then
    # The sanitizer and fuzzer builds use the cores while the first passes
    # wait on sound played in real time. Scheduled as idle work, they get a
    # core only when neither the tests' program nor the sound server wants it.
    setsid chrt --idle 0 nice -n 19 ionice -c 3 scripts/checked-builds.sh all \
        >test-output/checked-builds.log 2>&1 &
    checked_builds=$!
fi
run_ctest build pulseaudio 1200 --test-dir build --timeout 600 -LE "$long_runs" "$@"
[ "$full" -eq 1 ] || exit 0

run_ctest build-long pulseaudio 900 --test-dir build --timeout 600 -L "$long_runs" "$@"

# The announcement tests again on PipeWire with its pulse server, as GNOME
# desktops have it: instant and stored announcements played through the
# real program and in-process, the cases without a microphone or output, and
# the microphone removed mid-recording and what is heard from the start
# command on; the rooms, reached through PipeWire's
# own tunnel and pipe sinks, and chosen rooms paged through the sender's
# mixer, as the announcer and as the rooms hear it; and what the
# loudspeakers give out, music beside it included; calls from outside, from
# the command line and the bus; a stored announcement on speakers that
# nobody keeps prompt. The rooms' hostile cases (files, names, a stand-in
# Snapcast) do not depend on the sound server and run on PulseAudio only.
announcement_tests='program_announcements|program_rooms($|_menu)|program_zones|AnnouncerRoomsTest\.'
announcement_tests+='|controller_without_|microphone_removed_'
announcement_tests+='|program_microphone|Presses/RecordingStart'
announcement_tests+='|StateTable|program_loudness|Ducking|NewStreamWhileLowered'
announcement_tests+='|ControllerTest\.(EachEntry|PresetGoes|EscapeBefore)|AnnouncementTest\.|Microphone\.RecordsWhat'
announcement_tests+='|ReadyInput\.|Clicks/RecordingStart|program_outside_calls|AnnouncerTest\.|Announcer/Stops'
announcement_tests+='|program_speakers'
run_ctest build-pipewire pipewire 900 --test-dir build --timeout 300 -R "$announcement_tests"

# The window's geometry again under GNOME's window manager, whose title bar is
# taller than openbox's, at every text scale.
PARLARO_TEST_WM=mutter timeout -k 10 600 scripts/test-desktop.sh --no-sound \
    ctest --test-dir build --output-on-failure --no-tests=error --timeout 300 -L geometry

if ! wait "$checked_builds"; then
    tail -n 40 test-output/checked-builds.log >&2
    echo "the sanitizer or fuzzer build failed; see test-output/checked-builds.log" >&2
    exit 1
fi
checked_builds=

# The sound-file reader under libFuzzer with ASan and UBSan, for two minutes
# (clang, build-fuzz/); inputs that crash it are kept in tests/fuzz/regressions.
scripts/fuzz.sh 120

# The whole suite again, built with AddressSanitizer and UBSan (build-asan/),
# but for the rooms test: it runs no code of the program that the
# announcement tests do not, and its allowances for the parts' spacing are
# for a program at full speed. Nor the package's: no package is made from
# this build, which has none of Debian's hardening flags.
source scripts/sanitizer-build.sh
run_ctest build-asan pulseaudio 2100 --test-dir build-asan --timeout 900 -LE 'rooms|packaging' "$@"
