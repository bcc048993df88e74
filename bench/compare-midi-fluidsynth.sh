#!/usr/bin/env bash
# Render speed of a General MIDI song file: veldrun-render --midi beside fluidsynth -F, on
# the same file and the same font (TimGM6mb), each run once, back to back.
#
# The song is generated here (no GM file ships with Debian's packages we use): format 1,
# 480 ticks per quarter, a conductor track with tempo changes, and tracks for drums,
# bass, piano chords with the sustain pedal, strings, a lead with pitch bends, written
# with running status. Both renders include each program's tail.
#
# usage: bench/compare-midi-fluidsynth.sh [BUILD_DIR] [MINUTES]
#   BUILD_DIR  holds veldrun-render (default: build beside this script's folder)
#   MINUTES    length of the song (default 3)
# COMPARE_KEEP=1 keeps the song and both renders.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
minutes="${2:-3}"
sf2="/usr/share/sounds/sf2/TimGM6mb.sf2"
render="$build/veldrun-render"

for need in fluidsynth /usr/bin/time python3; do
    if ! command -v "$need" >/dev/null 2>&1; then
        echo "compare-midi-fluidsynth: $need is not installed; nothing compared." >&2
        exit 2
    fi
done
if [[ ! -f "$sf2" || ! -x "$render" ]]; then
    echo "compare-midi-fluidsynth: needs $sf2 and $render; nothing compared." >&2
    exit 2
fi

work="$(mktemp -d)"
if [[ "${COMPARE_KEEP:-0}" == 1 ]]; then
    echo "compare-midi-fluidsynth: files kept in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/sf2"
ln -s "$sf2" "$work/sf2/TimGM6mb.sf2"

PYTHONPATH="$here" python3 - "$work/song.mid" "$minutes" <<'PY'
import sys, random
from smf_write import write_smf
path, minutes = sys.argv[1], float(sys.argv[2])
random.seed(7)
tpq = 480
bar = 4 * tpq

# Tempo: 112 bpm, 96 bpm from a third of the way, 124 bpm from two thirds.
def tempo(bpm):
    us = round(60_000_000 / bpm)
    return b"\xFF\x51\x03" + us.to_bytes(3, "big")

# Bars that fill about `minutes` at the mean tempo.
bars = int(minutes * 60 / (4 * 60 / 110))
conductor = [(0, tempo(112)), (bars // 3 * bar, tempo(96)), (2 * bars // 3 * bar, tempo(124))]
progression = [[48, 52, 55], [45, 48, 52], [41, 45, 48], [43, 47, 50]]

def note(events, ch, t, n, v, length):
    events.append((t, bytes([0x90 | ch, n, v])))
    events.append((t + length, bytes([0x90 | ch, n, 0])))

drums, bass, piano, strings, lead = [], [], [], [], []
piano += [(0, bytes([0xC0, 0])), (0, bytes([0xB0, 7, 100]))]
bass += [(0, bytes([0xC1, 33]))]
strings += [(0, bytes([0xC2, 48])), (0, bytes([0xB2, 10, 30]))]
lead += [(0, bytes([0xC3, 80])), (0, bytes([0xB3, 10, 100]))]
for b in range(bars):
    t0 = b * bar
    chord = progression[b % 4]
    # Drums: kick, snare, hats in eighths.
    for beat in range(4):
        note(drums, 9, t0 + beat * tpq, 36 if beat % 2 == 0 else 38, 110, tpq // 4)
    for e in range(8):
        note(drums, 9, t0 + e * tpq // 2, 42, 70 + random.randint(0, 30), tpq // 8)
    # Bass: root in quarters.
    for beat in range(4):
        note(bass, 1, t0 + beat * tpq, chord[0] - 12, 100, tpq - 40)
    # Piano: the chord on each half bar, under the pedal for the bar.
    piano.append((t0, bytes([0xB0, 64, 127])))
    for half in range(2):
        for n in chord:
            note(piano, 0, t0 + half * 2 * tpq, n + 12, 80 + random.randint(0, 20), tpq)
    piano.append((t0 + bar - 10, bytes([0xB0, 64, 0])))
    # Strings: the chord held over the bar.
    for n in chord:
        note(strings, 2, t0, n, 70, bar - 20)
    # Lead: eighths from the scale, with a bend at the bar's end.
    scale = [60, 62, 64, 65, 67, 69, 71, 72]
    for e in range(8):
        note(lead, 3, t0 + e * tpq // 2, random.choice(scale) + 12, 90, tpq // 2 - 20)
    lead.append((t0 + bar - tpq // 2, bytes([0xE3, 0, 80])))
    lead.append((t0 + bar - 1, bytes([0xE3, 0, 64])))

tracks = [conductor, drums, bass, piano, strings, lead]
for events in tracks:
    events.sort(key=lambda e: e[0])
write_smf(path, tracks, tpq, running_status=True)
PY

cpu() {  # user + system CPU seconds of one run of a command
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 ||
        { echo "compare-midi-fluidsynth: failed: $*" >&2; exit 1; }
    awk '{printf "%.3f", $1 + $2}' "$work/time.txt"
}
seconds_of() {
    python3 -c "
import wave, sys
with wave.open(sys.argv[1]) as w: print(w.getnframes() / w.getframerate())" "$1" 2>/dev/null ||
        sndfile-info "$1" | awk '/Duration/ {print $3}'
}

fluid_cpu=$(cpu fluidsynth -ni -q -F "$work/fluid.wav" -r 44100 -R 1 -C 1 "$sf2" "$work/song.mid")
ours_cpu=$(cpu "$render" --midi "$work/song.mid" --sf2-dir "$work/sf2" --out "$work/ours.wav")
fluid_audio=$(seconds_of "$work/fluid.wav")
ours_audio=$(python3 -c "
import struct, sys
with open(sys.argv[1], 'rb') as f: data = f.read()
i = data.find(b'data')
print(struct.unpack('<I', data[i + 4:i + 8])[0] / 8 / 44100)" "$work/ours.wav")

awk -v fc="$fluid_cpu" -v fa="$fluid_audio" -v oc="$ours_cpu" -v oa="$ours_audio" 'BEGIN {
    printf "General MIDI song through TimGM6mb, one run each; audio seconds per CPU second:\n"
    printf "  fluidsynth -F         %7.1f  (%.2f s of audio in %.3f s CPU)\n", fa / fc, fa, fc
    printf "  veldrun-render --midi %7.1f  (%.2f s of audio in %.3f s CPU)\n", oa / oc, oa, oc
}'
