#!/usr/bin/env bash
# Renders the committed 32 x 32 PNG icon from the hand-drawn SVG:
#   scripts/render-icon.sh   (rewrites packaging/parlaro-32.png)
# Run it after every change to packaging/parlaro.svg and commit both.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render-icon: rsvg-convert (Debian package librsvg2-bin) is needed" >&2
    exit 1
fi
rsvg-convert --width 32 --height 32 --format png \
    --output packaging/parlaro-32.png packaging/parlaro.svg
echo "render-icon: wrote packaging/parlaro-32.png"
