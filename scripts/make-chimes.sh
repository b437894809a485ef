#!/usr/bin/env bash
# Synthesises the two chimes that frame every announcement into DIR:
# tone_chime1.wav, a rising two-note ding-dong played before it, and
# tone_chime2.wav, a falling one played after it. A chime that already
# exists is left alone, so a site can put its own sounds there instead.
# Output: 16-bit PCM WAVE, 44100 Hz, mono, peaks at -6 dBFS.
set -euo pipefail

usage() {
    echo "usage: $(basename "$0") DIR" >&2
    echo "  writes DIR/tone_chime1.wav and DIR/tone_chime2.wav," \
        "each only if it is absent" >&2
    exit 2
}

[[ $# -eq 1 && -n $1 && $1 != -* ]] || usage
dir=$1

if ! command -v sox >/dev/null 2>&1; then
    echo "make-chimes: sox is needed but not installed" >&2
    exit 1
fi

mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

RATE=44100
# Intermediate files stay in floating point so that mixing cannot clip
# before the final level is set. -D: no dither, so runs are repeatable.
SOX=(sox -D -R)
FLOAT=(-r "$RATE" -c 1 -e floating-point -b 32)

# note OUT FREQ SECONDS: one bell-like note. The fundamental and two softer
# harmonics each swell over the first 2.5% of the note (a soft attack, no
# click) and then decay exponentially: one cycle of the exp wave, used as
# the amplitude envelope, falls by a fixed number of dB per second. The
# higher a harmonic, the faster it dies away.
note() {
    local out=$1 freq=$2 len=$3
    local cycle mult level depth part
    cycle=$(awk -v l="$len" 'BEGIN { printf "%.6f", 1 / l }')
    local parts=()
    # multiple of the fundamental, level, decay depth in units of 2 dB
    for partial in "1 1.0 30" "2 0.30 40" "3 0.10 50"; do
        read -r mult level depth <<<"$partial"
        part=$work/harmonic$mult.wav
        "${SOX[@]}" -n "${FLOAT[@]}" "$part" \
            synth "$len" sine "$(awk -v f="$freq" -v m="$mult" \
                'BEGIN { printf "%.3f", f * m }')" \
            synth "$len" exp amod "$cycle" 0 0 2.5 "$depth"
        parts+=(-v "$level" "$part")
    done
    "${SOX[@]}" -m "${parts[@]}" "${FLOAT[@]}" "$out"
}

# chime OUT FIRST SECOND: FIRST rings out for a second; SECOND starts
# 0.28 s in and is a little shorter, so the whole chime lasts about 1 s.
chime() {
    local out=$1 first=$2 second=$3
    note "$work/first.wav" "$first" 1.0
    note "$work/second.wav" "$second" 0.75
    "${SOX[@]}" "$work/second.wav" "$work/second-late.wav" pad 0.28
    # Renamed into place only when complete, so an interrupted run never
    # leaves a half-written chime that the next run would keep.
    "${SOX[@]}" -m -v 1 "$work/first.wav" -v 0.9 "$work/second-late.wav" \
        -t wav -r "$RATE" -c 1 -e signed-integer -b 16 "$out.part" gain -n -6
    mv -f "$out.part" "$out"
}

ensure_chime() {
    local name=$1 first=$2 second=$3
    if [[ -e $dir/$name ]]; then
        echo "make-chimes: $dir/$name exists, kept"
    else
        chime "$dir/$name" "$first" "$second"
        echo "make-chimes: wrote $dir/$name"
    fi
}

# Before the announcement: C5 up to G5. After it: G5 down to C5.
ensure_chime tone_chime1.wav 523.251 783.991
ensure_chime tone_chime2.wav 783.991 523.251
