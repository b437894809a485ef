#!/usr/bin/env bash
# Installs what is missing, builds parlaro with its tests and runs them all
# inside the private test desktop. Test artefacts (screenshots, captured
# audio) land in test-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --with-tests
cmake -S . -B build -DPARLARO_WERROR=ON -DBUILD_TESTING=ON >/dev/null
# PARLARO_CONFIGURE_ONLY=1 stops here (the check of the README's commands).
[ -z "${PARLARO_CONFIGURE_ONLY:-}" ] || exit 0
scripts/check-readme-commands.sh
cmake --build build -j"$(nproc)"
mkdir -p test-output
export PARLARO_TEST_OUTPUT="$PWD/test-output"
# A test that fails is run once more: the test server's null sink can let a
# few milliseconds of playback slip on a busy machine, which the timing-exact
# audio checks notice. A real fault fails both times.
retry=(--repeat until-pass:2)
timeout -k 10 1200 scripts/test-desktop.sh \
    ctest --test-dir build --no-tests=error --output-on-failure --timeout 600 "${retry[@]}" "$@"

# The sound-file reader under libFuzzer with ASan and UBSan, for two minutes
# (clang, build-fuzz/); inputs that crash it are kept in tests/fuzz/regressions.
scripts/fuzz.sh 120

# The whole suite again, built with AddressSanitizer and UBSan (build-asan/).
# Leaks of the libraries below us are suppressed in tests/sanitizer/lsan.supp.
cmake -S . -B build-asan -DPARLARO_WERROR=ON -DPARLARO_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:print_stacktrace=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
timeout -k 10 1500 scripts/test-desktop.sh \
    ctest --test-dir build-asan --no-tests=error --output-on-failure --timeout 900 "${retry[@]}" "$@"
