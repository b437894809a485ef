#!/usr/bin/env bash
# A room's side of announcing in several rooms: the room's machine plays
# what the sending desktop (scripts/rooms/setup-sender.sh) sends it, on its
# own default output (or on --sink).
#
#   several rooms, in sync (Snapcast):
#     setup-room.sh run SENDER_ADDRESS [--port PORT] [--name NAME] [--sink SINK]
#         runs snapclient in the foreground, playing the sender's stream in
#         step with the other rooms; NAME (default: this host's name) tells
#         the rooms apart at the sender
#     setup-room.sh install SENDER_ADDRESS [same options]
#         writes the user service ~/.config/systemd/user/parlaro-room.service
#         that does "run" at every login, and prints how to start it
#
#   one room (the sender's tunnel sink plays here):
#     setup-room.sh tunnel SENDER_ADDRESS [--port PORT] [--listen ADDRESS]
#         lets the sender, and only the sender, play on this room's sound
#         server over TCP (module-native-protocol-tcp), listening on ADDRESS
#         (default: every address of this machine)
#
# Packages (Debian 12): snapclient, or for "tunnel" pulseaudio-utils (pactl);
# the room's sound server is PulseAudio, or PipeWire with pipewire-pulse.
# Nothing is written but, for "install", the one service file named above.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/rooms/rooms-common.sh
source "$here/rooms-common.sh"

[ $# -ge 2 ] || usage
command=$1
sender=$2
shift 2
check_address "$sender"

port=1704
[ "$command" != tunnel ] || port=4713
name=$(hostname)
sink=
listen=
while [ $# -gt 0 ]; do
    case "$1" in
    --port) port=$(check_number "$1" "${2:-}" 1 65535); shift 2 ;;
    --name) check_word "$1" "${2:-}"; name=$2; shift 2 ;;
    --sink) check_word "$1" "${2:-}"; sink=$2; shift 2 ;;
    --listen) check_address "${2:-}"; listen=$2; shift 2 ;;
    *) usage ;;
    esac
done

client=(snapclient --host "$sender" --port "$port" --hostID "$name" --player "${PARLARO_ROOM_PLAYER:-pulse}")
[ -z "$sink" ] || client+=(--soundcard "$sink")

case "$command" in
run)
    require snapclient snapclient
    exec "${client[@]}" --logsink stderr
    ;;
install)
    unit="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/parlaro-room.service"
    options="--port $port --name $name"
    [ -z "$sink" ] || options+=" --sink $sink"
    write_unit "$unit" "parlaro: play the announcements sent from $sender" \
        "$here/setup-room.sh run $sender $options" "pulseaudio.service pipewire-pulse.service"
    ;;
tunnel)
    require pactl pulseaudio-utils
    arguments="port=$port auth-ip-acl=$sender"
    [ -z "$listen" ] || arguments+=" listen=$listen"
    # Once: a second load with the same port would fail.
    if pactl list short modules | awk -F'\t' -v a="$arguments" '$2 == "module-native-protocol-tcp" && $3 == a { found = 1 } END { exit !found }'; then
        echo "already listening: $arguments"
    else
        # shellcheck disable=SC2086 # the arguments are words checked above
        pactl load-module module-native-protocol-tcp $arguments >/dev/null
    fi
    ;;
*) usage ;;
esac
