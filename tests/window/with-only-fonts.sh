#!/usr/bin/env bash
# Runs a command with fontconfig seeing only the font files of one Debian
# package, as on a desktop that has nothing else: a private fonts.conf lists
# a private folder of links to the files `dpkg -L PACKAGE` names (a shared
# folder such as /usr/share/fonts/truetype/dejavu may hold other packages'
# faces too), with the system's rules (conf.d) and a cache of its own.
# The tests learn the package from PARLARO_TEST_FONTS.
# Usage: with-only-fonts.sh PACKAGE COMMAND [ARGS...]
set -euo pipefail
package=$1
shift

scratch=$(mktemp -d /tmp/parlaro-fonts.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/fonts" "$scratch/cache"
count=0
while read -r file; do
    case "$file" in
    *.ttf | *.otf | *.pfb | *.ttc)
        ln -s "$file" "$scratch/fonts/$(basename "$file")"
        count=$((count + 1))
        ;;
    esac
done < <(dpkg -L "$package")
[ "$count" -gt 0 ] || { echo "$package installs no font files" >&2; exit 2; }

cat >"$scratch/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$scratch/fonts</dir>
  <cachedir>$scratch/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
EOF
export FONTCONFIG_FILE="$scratch/fonts.conf"
export PARLARO_TEST_FONTS=$package
set +e
"$@"
status=$?
set -e
exit "$status"
