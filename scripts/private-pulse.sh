#!/usr/bin/env bash
# Runs a private PulseAudio in the foreground for tests and benches: its
# folder FOLDER holds its runtime directory (clients reach it at
# unix:FOLDER/runtime/pulse/native), its setup and its log (FOLDER/server.log).
# The setup is the pulse script lines read from standard input, after a
# local socket that anyone may use. It joins no session bus (on the
# desktop's bus the name org.PulseAudio1 may be taken, and it would exit).
# It runs at raised priority, as desktops run their sound servers, so that a
# busy machine does not starve it (real-time scheduling stays off: a
# container may not allow it).
# Wait for `pactl info` to answer before using it; stop it by its PID.
# Further arguments go to pulseaudio (e.g. --log-level=debug).
# Usage: scripts/private-pulse.sh FOLDER [PULSEAUDIO_OPTION...] <SETUP
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 FOLDER [PULSEAUDIO_OPTION...] <SETUP" >&2; exit 2; }
folder=$(realpath "$1")
shift
mkdir -p "$folder/runtime"
chmod 700 "$folder/runtime"
{
    echo "load-module module-native-protocol-unix auth-anonymous=1"
    cat
} >"$folder/server.pa"
export HOME="$folder" XDG_RUNTIME_DIR="$folder/runtime"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$folder/no-bus"
exec pulseaudio -n -F "$folder/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --realtime=no --high-priority=yes --log-target="file:$folder/server.log" "$@"
