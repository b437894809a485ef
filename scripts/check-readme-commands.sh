#!/usr/bin/env bash
# Checks that the README's two commands, scripts/run-parlaro.sh and
# scripts/run-tests.sh, work in either order: whichever ran first, the test
# command's build folder still lists the tests, and the start command's
# folder still builds the program alone. Each order runs on a fresh copy of
# the sources, and each script only configures (PARLARO_CONFIGURE_ONLY=1), so
# nothing is built twice.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d /tmp/parlaro-readme.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# The value of a cache entry, e.g. BUILD_TESTING, in build folder $1.
cache_value() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

failures=0
for order in "run-parlaro.sh run-tests.sh" "run-tests.sh run-parlaro.sh"; do
    copy="$scratch/${order%% *}-first"
    mkdir -p "$copy"
    git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$copy"
    for script in $order; do
        PARLARO_CONFIGURE_ONLY=1 "$copy/scripts/$script" >"$copy/$script.log" 2>&1 ||
            { echo "$script failed:" >&2; cat "$copy/$script.log" >&2; exit 1; }
    done
    tests=$(ctest --test-dir "$copy/build" -N | sed -n 's/^Total Tests: //p')
    program_testing=$(cache_value "$copy/build-program" BUILD_TESTING)
    echo "$order: the test command's folder lists ${tests:-no} tests;" \
        "the start command's folder has BUILD_TESTING=$program_testing"
    if [ "${tests:-0}" -eq 0 ] || [ "$program_testing" != OFF ]; then
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || { echo "the README's commands interfere in $failures order(s)" >&2; exit 1; }
