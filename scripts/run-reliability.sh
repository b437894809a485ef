#!/usr/bin/env bash
# The reliability tests at full length, in the sanitizer build, on the test
# desktop: by default 1000 preset copies and 500 recordings killed at random
# moments, a soak of 500 record/stop/play cycles, then half an hour of
# fuzzing the sound-file reader. The figures are printed at the end.
#   PARLARO_RELIABILITY_KILLS  kills of a preset copy (CI: 50)
#   PARLARO_KILL_LOOPS         kills of a recording (CI: 50)
#   PARLARO_SOAK_CYCLES        record/stop/play cycles of the soak (CI: 50)
#   PARLARO_FUZZ_SECONDS       how long to fuzz (CI: 120)
#
# scripts/run-reliability.sh soak [N] [OPTION...] runs instead a day of use,
# not part of CI: the real program (Release build) plays N announcements
# (500; about an hour), instant and stored in turn, while the preset is
# recorded again, new devices are plugged in and the sound server restarts;
# each announcement is checked on the speaker, and memory, open files and
# threads at rest must stay flat. Options: tests/reliability/program_soak.py.
# Its log is test-output/soak.log.
# scripts/run-reliability.sh rooms-soak [N] plays N announcements (100; about
# half an hour) through Snapcast to two rooms on 127.0.0.1, each checked in
# both rooms. Its log is test-output/rooms-soak.log.
set -euo pipefail
cd "$(dirname "$0")/.."

# The real program in a Release build, for the long runs of it.
build_program() {
    scripts/install-deps.sh --with-tests
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-bench -j"$(nproc)" --target parlaro >/dev/null
    mkdir -p test-output
    export PARLARO_TEST_OUTPUT="$PWD/test-output"
}
case "${1:-}" in
soak)
    shift
    build_program
    # The soak owns its sound server (it restarts it): the desktop has none.
    timeout -k 10 14400 scripts/test-desktop.sh --no-sound \
        python3 tests/reliability/program_soak.py build-bench/parlaro "$@" |
        tee test-output/soak.log
    exit "${PIPESTATUS[0]}"
    ;;
rooms-soak)
    shift
    build_program
    timeout -k 10 7200 scripts/test-desktop.sh \
        python3 tests/reliability/program_rooms_soak.py build-bench/parlaro "$@" |
        tee test-output/rooms-soak.log
    exit "${PIPESTATUS[0]}"
    ;;
esac

export PARLARO_RELIABILITY_KILLS="${PARLARO_RELIABILITY_KILLS:-1000}"
export PARLARO_SOAK_CYCLES="${PARLARO_SOAK_CYCLES:-500}"
export PARLARO_KILL_LOOPS="${PARLARO_KILL_LOOPS:-500}"
scripts/install-deps.sh --with-tests
source scripts/sanitizer-build.sh
mkdir -p test-output
export PARLARO_TEST_OUTPUT="$PWD/test-output"
log="test-output/reliability.log"
timeout -k 10 7200 scripts/test-desktop.sh \
    ctest --test-dir build-asan -L reliability --no-tests=error --output-on-failure -V --timeout 3600 "$@" |
    tee "$log"
echo "== figures"
grep -E '^(preset copy kills|kills survived|soak|disk full|[A-Za-z]+(Instant|Preset|Announcement)\b.*messages)' \
    "$log" | sed 's/^[0-9]*: //' || true

echo "== fuzzing the sound-file reader"
scripts/fuzz.sh "${PARLARO_FUZZ_SECONDS:-1800}"
