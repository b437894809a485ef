#!/usr/bin/env bash
# Runs a command on the test desktop with its text scaled as a desktop's
# "Large Text" does: Xft.dpi in the X resources, which GTK reads at start
# (96 is 100%, 120 is 125%, 144 is 150%, 192 is 200%). The tests learn the
# scale from PARLARO_TEST_DPI. Usage: at-text-dpi.sh DPI COMMAND [ARGS...]
set -euo pipefail
dpi=$1
shift
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi
"
trap 'xprop -root -remove RESOURCE_MANAGER' EXIT
export PARLARO_TEST_DPI=$dpi
set +e
"$@"
status=$?
set -e
exit "$status"
