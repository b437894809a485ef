#!/usr/bin/env bash
# Configures and builds the checked builds beside build/: the suite with
# AddressSanitizer and UBSan in build-asan/, and the sound-file reader's
# fuzzer (clang, libFuzzer) in build-fuzz/.
# Usage: scripts/checked-builds.sh asan|fuzz|all
set -euo pipefail
cd "$(dirname "$0")/.."

build_asan() {
    cmake -S . -B build-asan -DPARLARO_WERROR=ON -DPARLARO_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build build-asan -j"$(nproc)"
}

build_fuzz() {
    CXX=clang++ cmake -S tests/fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-fuzz -j"$(nproc)" >/dev/null
}

case "${1:-}" in
    asan) build_asan ;;
    fuzz) build_fuzz ;;
    all) build_asan && build_fuzz ;;
    *)
        echo "usage: $0 asan|fuzz|all" >&2
        exit 2
        ;;
esac
