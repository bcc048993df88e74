#!/usr/bin/env bash
# Left/right balance of General MIDI SoundFont presets in veldrun-render and in FluidSynth,
# and the pitch of small-font piano notes across the keyboard.
#
# Balance: FluidR3_GM piano (0:0), strings (0:48), choir (0:52), flute (0:73) and drum keys
# of the standard kit (128:0), one note at a time (1 s held, 2 s apart), reverb and chorus
# off in both. FluidSynth renders a generated MIDI file with -F; veldrun-render plays the
# same notes as VOICE lines. Printed: left over right RMS in dB of each 2 s slot.
# Pitch: TimGM6mb piano notes 24..96 every 6 semitones, measured by veldrun-analyze 0.2 s
# after each onset; printed: the error in cents.
#
# usage: bench/compare-soundfont-balance.sh [BUILD_DIR]
#   BUILD_DIR holds veldrun-render and veldrun-analyze (default: build beside this folder)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
fluid_r3="/usr/share/sounds/sf2/FluidR3_GM.sf2"
tim="/usr/share/sounds/sf2/TimGM6mb.sf2"
for tool in veldrun-render veldrun-analyze; do
    if [[ ! -x "$build/$tool" ]]; then
        echo "compare-soundfont-balance: $build/$tool not found; build it first." >&2
        exit 2
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [[ -f "$fluid_r3" ]]; then
    mkdir -p "$work/fluid"
    ln -s "$fluid_r3" "$work/fluid/FluidR3_GM.sf2"
    # One note list for both programs: label, bank, program, note.
    PYTHONPATH="$here" python3 - "$work" <<'PY'
import sys
from smf_write import TEMPO_120, write_smf
work = sys.argv[1]
cases = [("0:0 piano", 0, 0, 60), ("0:48 strings", 0, 48, 60), ("0:52 choir", 0, 52, 60),
         ("0:73 flute", 0, 73, 72)] + [
         (f"128:0 key {k}", 128, 0, k) for k in (35, 36, 38, 40, 42, 44, 46, 49, 51, 57)]
gap, hold, tps = 2.0, 1.0, 960   # seconds; MIDI ticks per second at 120 bpm, 480 per quarter
events, lines = [], [f"0 SET_SF2_DIR|{work}/fluid", "0 SPACE|room|0"]
for i, (label, bank, program, note) in enumerate(cases):
    t, ch = i * gap, 9 if bank == 128 else 0
    if bank != 128:
        events.append((round(t * tps), 0, bytes([0xC0 | ch, program])))
    events.append((round(t * tps), 1, bytes([0x90 | ch, note, 100])))
    events.append((round((t + hold) * tps), 2, bytes([0x80 | ch, note, 0])))
    drum = 1 if bank == 128 else 0
    lines.append(f"{t:g} VOICE|{10 if drum else 5}|SF2:{bank}:{program}:P|{note}|100|{hold}|1.0|0|{drum}|0")
events.sort(key=lambda e: (e[0], e[1]))
write_smf(f"{work}/notes.mid", [[(0, TEMPO_120)] + [(t, data) for t, _, data in events]], 480)
with open(f"{work}/notes.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
with open(f"{work}/labels.txt", "w") as f:
    f.write("\n".join(c[0] for c in cases) + "\n")
PY
    slots=$(wc -l < "$work/labels.txt")
    "$build/veldrun-render" --seconds $((2 * slots)) --out "$work/ours.wav" "$work/notes.txt"
    # Left over right RMS in dB of each 2 s slot of a file.
    balance() {
        "$build/veldrun-analyze" --levels 2 "$1" |
            awk '{l = $5; r = $7; if (l > 0 && r > 0) printf "%+.2f\n", 20 * log(l / r) / log(10); else print "-"}'
    }
    echo "left/right balance (dB, left over right RMS), FluidR3_GM:"
    if command -v fluidsynth >/dev/null 2>&1; then
        fluidsynth -ni -q -F "$work/fluid.wav" -r 44100 -R 0 -C 0 "$fluid_r3" "$work/notes.mid" \
            >/dev/null 2>&1
        paste "$work/labels.txt" <(balance "$work/ours.wav" | head -n "$slots") \
            <(balance "$work/fluid.wav" | head -n "$slots") |
            awk -F'\t' 'BEGIN {printf "  %-16s %10s %12s\n", "preset", "veldrun", "fluidsynth"}
                        {printf "  %-16s %10s %12s\n", $1, $2, $3}'
    else
        paste "$work/labels.txt" <(balance "$work/ours.wav" | head -n "$slots") |
            awk -F'\t' '{printf "  %-16s %10s   (fluidsynth not installed)\n", $1, $2}'
    fi
else
    echo "compare-soundfont-balance: $fluid_r3 missing (apt-get install fluid-soundfont-gm); balance skipped." >&2
fi

if [[ -f "$tim" ]]; then
    mkdir -p "$work/tim"
    ln -s "$tim" "$work/tim/TimGM6mb.sf2"
    {
        echo "0 SET_SF2_DIR|$work/tim"
        echo "0 SPACE|room|0"
        # One note every 1.5 s.
        seq 24 6 96 | awk '{printf "%g VOICE|5|SF2:0:0:Piano|%d|100|1.2|1.0|0|0|0\n", (NR - 1) * 1.5, $1}'
    } > "$work/pitch.txt"
    "$build/veldrun-render" --seconds 20 --out "$work/pitch.wav" "$work/pitch.txt"
    echo "TimGM6mb piano pitch (cents from the key):"
    i=0
    for note in $(seq 24 6 96); do
        start=$(awk -v i="$i" 'BEGIN {printf "%.2f", i * 1.5 + 0.2}')
        "$build/veldrun-analyze" --pitch "$start" --duration 0.4 "$work/pitch.wav" |
            awk -v n="$note" '{hz = $(NF - 3); want = 440 * 2 ^ ((n - 69) / 12)
                 printf "  note %3d  %8.2f Hz  %+7.1f cents\n", n, hz, 1200 * log(hz / want) / log(2)}'
        i=$((i + 1))
    done
else
    echo "compare-soundfont-balance: $tim missing (apt-get install timgm6mb-soundfont); pitch skipped." >&2
fi
