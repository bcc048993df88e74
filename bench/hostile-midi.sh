#!/usr/bin/env bash
# veldrun-render --midi against hostile MIDI files: per file its exit status, wall time, CPU
# time (user + system), peak memory and what it said; then whether reading grows linearly
# with the events (10^5 against 2 x 10^5 notes, and 5 x 10^5 against 10^6), as the median
# CPU time of five runs each (wall time says more about a shared machine than the program).
#
# Every file is generated here. Renders use TimGM6mb and stop after --seconds 0.1 where the
# file is long, so the figures are the reader's and the command builder's, not the mix's.
#
# usage: bench/hostile-midi.sh [BUILD_DIR]   (default: build beside this script's folder)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
render="$build/veldrun-render"
sf2="/usr/share/sounds/sf2/TimGM6mb.sf2"
if [[ ! -x "$render" || ! -x /usr/bin/time || ! -f "$sf2" ]]; then
    echo "hostile-midi: needs $render, /usr/bin/time and $sf2" >&2
    exit 2
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sf2"
ln -s "$sf2" "$work/sf2/"

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]

def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(out)

def chunk(cid, body):
    return cid + struct.pack(">I", len(body)) + body

def header(fmt, tracks, division):
    return chunk(b"MThd", struct.pack(">HHH", fmt, tracks, division))

EOT = b"\x00\xFF\x2F\x00"
ON = b"\x90\x3C\x64"
OFF = b"\x80\x3C\x00"

def one_track(body, division=96):
    return header(0, 1, division) + chunk(b"MTrk", body)

def notes(count):
    """count notes a tick apart at 960 ticks a quarter, with running status."""
    return one_track(b"\x00\x90\x3C\x64" + b"\x01\x3C\x64" * (count - 1) + EOT, 960)

escaped = one_track(b"\x00\xF0\x02\x43\x12" + b"\x00\xF7\x02\x10\xF7" + b"\x00" + ON +
                    b"\x30" + OFF + EOT)
one_note = b"\x00" + ON + b"\x60" + OFF + EOT
files = {
    "f7-escape": escaped,
    "sysex-then-running-status": one_track(b"\x00" + ON + b"\x00\xF0\x01\xF7\x10\x3C\x00" + EOT),
    "cut-short": escaped[:-5],
    "track-length-ffffffff": header(0, 1, 96) + b"MTrk\xFF\xFF\xFF\xFF" + one_note,
    "track-length-past-end": header(0, 1, 96) + b"MTrk" + struct.pack(">I", len(one_note) + 1) + one_note,
    "deltas-past-2^31": one_track((vlq(0x0FFFFFFF) + ON) * 9 + EOT),
    "142-years": one_track(b"\x00\xFF\x51\x03\xFF\xFF\xFF" + vlq(0x0FFFFFFF) + ON + EOT, 1),
    "1e5-note-offs": one_track(b"\x00" + OFF + b"\x01\x3C\x00" * 99999 + EOT, 960),
    "8000-one-note-tracks": header(1, 8000, 96) + chunk(b"MTrk", one_note) * 8000,
    "2e5-notes": notes(200000),
    "1e6-notes": notes(1000000),
    "events-over-cap": notes(1 << 20),
}
for name, data in files.items():
    with open(f"{work}/{name}.mid", "wb") as f:
        f.write(data)
for count in (100000, 200000, 500000, 1000000):
    with open(f"{work}/linear-{count}.mid", "wb") as f:
        f.write(notes(count))
PY

run() {  # run NAME [ARGS...]: one render; prints "status wall-seconds cpu-seconds kilobytes"
    local name="$1"
    shift
    set +e
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$render" --midi "$work/$name.mid" \
        --sf2-dir "$work/sf2" --out "$work/out.wav" "$@" 2>"$work/err" >/dev/null
    local status=$?
    set -e
    read -r wall user sys kb < <(tail -1 "$work/time")
    echo "$status $wall $(echo "$user + $sys" | bc -l) $kb"
}

printf '%-26s %4s %6s %6s %7s  %s\n' file exit wall-s cpu-s MB said
for name in f7-escape sysex-then-running-status cut-short track-length-ffffffff \
            track-length-past-end deltas-past-2^31 142-years 1e5-note-offs \
            8000-one-note-tracks 2e5-notes 1e6-notes events-over-cap; do
    args=()
    case "$name" in 1e5*|8000*|2e5*|1e6*|events*) args=(--seconds 0.1) ;; esac
    read -r status wall cpu kb < <(run "$name" "${args[@]}")
    said="$(sed 's/^veldrun-render: [^ ]*\/\([^/]*\.mid\)/\1/' "$work/err" | head -c 150)"
    printf '%-26s %4s %6.2f %6.2f %7.1f  %s\n' "$name" "$status" "$wall" "$cpu" \
        "$(echo "$kb / 1024" | bc -l)" \
        "${said:-(rendered)}"
done

echo
echo "CPU seconds, median of 5 (render of 0.1 s, fonts scanned):"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A med
for count in 100000 200000 500000 1000000; do
    med[$count]="$(for _ in 1 2 3 4 5; do run "linear-$count" --seconds 0.1 | cut -d' ' -f3; done | median)"
    printf '  %8d notes: %s s\n' "$count" "${med[$count]}"
done
printf '  ratio 2e5/1e5: %.2f   ratio 1e6/5e5: %.2f   (2.00 is linear)\n' \
    "$(echo "${med[200000]} / ${med[100000]}" | bc -l)" "$(echo "${med[1000000]} / ${med[500000]}" | bc -l)"
