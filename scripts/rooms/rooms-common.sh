# shellcheck shell=bash
# Checks and files shared by setup-sender.sh and setup-room.sh (sourced).

# Prints the script's opening comment, its usage, and ends it.
usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# An IPv4 address or a host name; nothing that could smuggle in more module
# arguments or configuration lines.
check_address() {
    if ! [[ "$1" =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]]; then
        echo "not an address or host name: '$1'" >&2
        exit 2
    fi
}

# Prints the whole number given for option $1 if it lies in [$3, $4].
check_number() {
    if ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -lt "$3" ] || [ "$2" -gt "$4" ]; then
        echo "$1 takes a whole number from $3 to $4, not '$2'" >&2
        exit 2
    fi
    echo "$2"
}

# A name or folder that goes into module arguments: no spaces or quotes.
check_word() {
    if ! [[ "$2" =~ ^[A-Za-z0-9_./-]+$ ]]; then
        echo "$1 takes letters, digits and _ . / - only, not '$2'" >&2
        exit 2
    fi
}

require() {  # PROGRAM PACKAGE
    command -v "$1" >/dev/null ||
        { echo "$1 is missing: install the Debian package $2" >&2; exit 1; }
}

# Writes a systemd user service that runs COMMAND after the sound server.
write_unit() {  # FILE DESCRIPTION COMMAND AFTER
    mkdir -p "$(dirname "$1")"
    cat >"$1" <<UNIT
[Unit]
Description=$2
After=$4

[Service]
ExecStart=$3
Restart=always
RestartSec=2

[Install]
WantedBy=default.target
UNIT
    echo "wrote $1; start it now and at every login with:"
    echo "  systemctl --user daemon-reload && systemctl --user enable --now $(basename "$1")"
}
