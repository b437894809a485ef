#!/usr/bin/env bash
# Installs what parlaro needs to build and to run its tests, on Debian 12.
# Run as root, or as a user with sudo (it calls sudo for apt-get then).
set -euo pipefail

build_packages=(cmake g++ make pkg-config clang-format
    libwxgtk3.2-dev libsdl2-dev libsndfile1-dev libsoxr-dev libpulse-dev libebur128-dev libgtest-dev
    libgtk-3-dev libfontconfig-dev fonts-dejavu-core sox dpkg-dev)
# Paging chosen rooms: Snapcast's control messages are JSON.
build_packages+=(nlohmann-json3-dev)
# The translations' catalogs are compiled with msgfmt.
build_packages+=(gettext)
# The manual pages are made from each command's --help.
build_packages+=(help2man)
test_packages=(xvfb openbox xdotool wmctrl x11-utils imagemagick
    pulseaudio pulseaudio-utils sox espeak-ng dbus
    python3 python3-pyatspi python3-xlib at-spi2-core desktop-file-utils librsvg2-bin
    clang libclang-rt-dev
    mutter weston xwayland xtrace)
# Sound servers as desktops have them: dbus-x11 (a session bus for every
# display), and PipeWire with its pulse server. Of PipeWire only these:
# pipewire-audio-client-libraries and pipewire-alsa conflict with pulseaudio,
# and apt would remove it.
test_packages+=(dbus-x11 pipewire pipewire-bin pipewire-pulse wireplumber)
# Announcing in several rooms: Snapcast's server and its rooms' player.
test_packages+=(snapserver snapclient)
# What software centres read is validated with appstreamcli.
test_packages+=(appstream)
# The face the window's layout was drawn for, DejaVu Sans Condensed: the
# window tests check that it is then used as it is (another test hides it).
test_packages+=(fonts-dejavu-extra)
# The Debian package is checked as Debian checks its own: lintian, the
# manual pages read with man, the binaries' hardening with hardening-check,
# the copyright file's format with python3-debian.
test_packages+=(lintian man-db devscripts python3-debian)
# Calls from outside: gapplication and gdbus on a private session bus, and
# systemd-analyze for the schedule helper's units (the helper needs it too).
test_packages+=(libglib2.0-bin systemd)

wanted=("${build_packages[@]}")
if [ "${1:-}" = "--with-tests" ]; then
    wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
