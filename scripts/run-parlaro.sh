#!/usr/bin/env bash
# Installs what is missing, builds parlaro and starts it in its working
# folder (by default ~/.local/share/parlaro), making the two sample chimes
# there first if they are absent. PARLARO_FOLDER picks another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scripts/install-deps.sh
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)"

folder="${PARLARO_FOLDER:-${XDG_DATA_HOME:-$HOME/.local/share}/parlaro}"
mkdir -p "$folder"
scripts/make-chimes.sh "$folder"
cd "$folder"
exec "$repo/build/parlaro"
