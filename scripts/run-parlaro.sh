#!/usr/bin/env bash
# Installs what is missing, builds parlaro and starts it in its working
# folder (by default ~/.local/share/parlaro), making the two sample chimes
# there first if they are absent. PARLARO_FOLDER picks another folder.
# It builds in build-program/, without the tests: scripts/run-tests.sh has
# build/ to itself, so the two may run in either order.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scripts/install-deps.sh
cmake -S . -B build-program -DBUILD_TESTING=OFF >/dev/null
# PARLARO_CONFIGURE_ONLY=1 stops here (the check of the README's commands).
[ -z "${PARLARO_CONFIGURE_ONLY:-}" ] || exit 0
cmake --build build-program -j"$(nproc)"

folder="${PARLARO_FOLDER:-${XDG_DATA_HOME:-$HOME/.local/share}/parlaro}"
mkdir -p "$folder"
scripts/make-chimes.sh "$folder"
cd "$folder"
exec "$repo/build-program/parlaro"
