#!/bin/sh
# Plays the demo session on a running engine: replays the timed lines of demo-session.txt
# with veldrun-send, sleeping between time steps (lines of one time go in one connection).
#   examples/demo-session.sh [--socket PATH]
# Start the engine first, for instance with ./run.sh, or build/veldrun-sampler --audio null
# --record demo.wav to capture it without a sound card.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
send=${VELDRUN_SEND:-}
if [ -z "$send" ]; then
    if [ -x "$here/../build/veldrun-send" ]; then send="$here/../build/veldrun-send"; else send=veldrun-send; fi
fi
session=${VELDRUN_SESSION:-$here/demo-session.txt}

flush() {
    # Sends the collected lines (standard input: one command per line).
    [ -n "$batch" ] && printf '%s' "$batch" | "$send" "$@"
    batch=""
}

now=0
batch=""
while IFS= read -r line; do
    case "$line" in ''|'#'*) continue ;; esac
    at=${line%% *}
    command=${line#* }
    if [ "$at" != "$now" ]; then
        flush "$@"
        sleep "$(awk -v a="$at" -v b="$now" 'BEGIN { d = a - b; printf "%.3f", (d > 0 ? d : 0) }')"
        now=$at
    fi
    batch="$batch$command
"
done < "$session"
flush "$@"
