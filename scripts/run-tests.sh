#!/usr/bin/env bash
# Installs what is missing, builds parlaro with its tests and runs them all
# inside the private test desktop. Test artefacts (screenshots, captured
# audio) land in test-output/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --with-tests
cmake -S . -B build -DPARLARO_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p test-output
export PARLARO_TEST_OUTPUT="$PWD/test-output"
timeout -k 10 2400 scripts/test-desktop.sh \
    ctest --test-dir build --output-on-failure --timeout 600 "$@"
