#!/usr/bin/env bash
# Side-by-side CPU cost of the same held-note workload in FluidSynth and in veldrun-render.
#
# Workload: 128 held notes (8 per channel on 16 channels, one sustaining General MIDI
# program per channel) of the TimGM6mb SoundFont, all struck together and re-struck every
# 2 s; reverb and chorus on. FluidSynth renders a generated MIDI file with -F (fast render);
# veldrun-render plays the same notes as VOICE lines naming the same presets through
# SET_SF2_DIR, each held until the re-strike, with the chorus on every channel and the
# reverb and master section on. Each program is timed as a whole process (user + system
# CPU seconds, /usr/bin/time) over several runs; the median is reported per second of audio.
#
# usage: bench/compare-fluidsynth.sh [BUILD_DIR] [SECONDS] [RUNS]
#   BUILD_DIR  holds veldrun-render (default: build beside this script's folder)
#   SECONDS    length of the rendered audio (default 20)
#   RUNS       runs per program (default 5)
# FLUID_POLYPHONY sets FluidSynth's voice limit (default 1024); COMPARE_KEEP=1 keeps the files.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
seconds="${2:-20}"
runs="${3:-5}"
sf2="/usr/share/sounds/sf2/TimGM6mb.sf2"
render="$build/veldrun-render"

if ! command -v fluidsynth >/dev/null 2>&1; then
    echo "compare-fluidsynth: fluidsynth is not installed (apt-get install fluidsynth); nothing compared." >&2
    exit 2
fi
if [[ ! -f "$sf2" ]]; then
    echo "compare-fluidsynth: $sf2 is missing (apt-get install timgm6mb-soundfont); nothing compared." >&2
    exit 2
fi
if [[ ! -x "$render" ]]; then
    echo "compare-fluidsynth: $render not found; build the veldrun-render target first." >&2
    exit 2
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "compare-fluidsynth: /usr/bin/time is missing (apt-get install time); nothing compared." >&2
    exit 2
fi

work="$(mktemp -d)"
# COMPARE_KEEP=1 keeps the generated inputs and both renders for listening.
if [[ "${COMPARE_KEEP:-0}" == 1 ]]; then
    echo "compare-fluidsynth: inputs and renders kept in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/sf2"
ln -s "$sf2" "$work/sf2/TimGM6mb.sf2"

# Both inputs come from one note list so the two programs play exactly the same notes.
PYTHONPATH="$here" python3 - "$work" "$seconds" <<'PY'
import sys
from smf_write import TEMPO_120, write_smf
work, seconds = sys.argv[1], float(sys.argv[2])
# One sustaining program per channel: organs, strings, choirs, brass and pads.
programs = [16, 19, 20, 48, 49, 50, 52, 53, 54, 61, 88, 89, 90, 91, 94, 95]
chord = [0, 4, 7, 12, 16, 19, 24, 28]        # 8 notes per channel
restrike = 2.0                               # seconds between strikes
velocity = 100
strikes = int(seconds // restrike + (1 if seconds % restrike > 0 else 0))

def notes(ch):
    base = 40 + (ch * 5) % 24                # channels spread over two octaves of roots
    return [base + c for c in chord]

# MIDI: format 0, 480 ticks per quarter, 120 bpm, so one second is 960 ticks.
tpq, ticks_per_sec = 480, 960
events = []                                  # (tick, order, bytes)
for ch in range(16):
    # Bank 0 MSB everywhere: with XG bank selection this makes channel 10 melodic too.
    events.append((0, 0, bytes([0xB0 | ch, 0, 0])))
    events.append((0, 1, bytes([0xC0 | ch, programs[ch]])))
for s in range(strikes):
    t = round(s * restrike * ticks_per_sec)
    for ch in range(16):
        for n in notes(ch):
            if s > 0:
                events.append((t, 2, bytes([0x80 | ch, n, 0])))
            events.append((t, 3, bytes([0x90 | ch, n, velocity])))
end = round(seconds * ticks_per_sec)
for ch in range(16):
    for n in notes(ch):
        events.append((end, 2, bytes([0x80 | ch, n, 0])))
    # All sound off: the render ends with the notes instead of running on through releases.
    events.append((end, 4, bytes([0xB0 | ch, 120, 0])))
events.sort(key=lambda e: (e[0], e[1]))
write_smf(f"{work}/notes.mid", [[(0, TEMPO_120)] + [(t, data) for t, _, data in events]], tpq)

# veldrun-render script: the same notes, each held until the next strike, at gain 0.2 so
# that the mix sits near FluidSynth's level instead of in the limiter.
with open(f"{work}/notes.txt", "w") as f:
    f.write(f"0 SET_SF2_DIR|{work}/sf2\n")
    f.write("0 SPACE|hall|80\n")
    for ch in range(1, 17):
        # FX: no EQ, compressor, drive or echo; reverb send 40; chorus depth 64.
        f.write(f"0 FX|{ch}|0|0|0|0|0|3|0|0|0.3|35|40|64\n")
    for s in range(strikes):
        t = s * restrike
        hold = min(restrike, seconds - t)
        for ch in range(16):
            for n in notes(ch):
                f.write(f"{t:g} VOICE|{ch + 1}|SF2:0:{programs[ch]}|{n}|{velocity}|{hold:g}|0.2|0|0|0\n")
PY

# Median of the user + system CPU seconds of RUNS runs of a command.
median_cpu() {
    local times=()
    for ((i = 0; i < runs; ++i)); do
        /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 ||
            { echo "compare-fluidsynth: failed: $*" >&2; exit 1; }
        times+=("$(awk '{printf "%.3f", $1 + $2}' "$work/time.txt")")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

# FluidSynth's default of 256 voices is too few for 128 notes of layered presets plus the
# releases at each re-strike: it drops notes ("Failed to allocate a synthesis process")
# instead of playing them. 1024 lets it play every note; FLUID_POLYPHONY=256 measures its
# default instead.
polyphony="${FLUID_POLYPHONY:-1024}"
fluid_cpu=$(median_cpu fluidsynth -ni -q -F "$work/fluid.wav" -r 44100 -R 1 -C 1 \
    -o synth.midi-bank-select=xg -o synth.polyphony="$polyphony" "$sf2" "$work/notes.mid")
ours_cpu=$(median_cpu "$render" --seconds "$seconds" --out "$work/ours.wav" "$work/notes.txt")

# Whatever fluidsynth rendered beyond the notes counts in its audio length.
fluid_audio=$(python3 -c "
import wave, sys
with wave.open(sys.argv[1]) as w: print(w.getnframes() / w.getframerate())" "$work/fluid.wav" 2>/dev/null ||
    echo "$seconds")

awk -v fc="$fluid_cpu" -v fa="$fluid_audio" -v oc="$ours_cpu" -v oa="$seconds" -v runs="$runs" \
    -v poly="$polyphony" 'BEGIN {
    f = fc / fa; o = oc / oa
    printf "workload: 128 held notes on 16 channels, re-struck every 2 s, reverb and chorus on\n"
    printf "median of %d runs, CPU seconds (user + system) per second of audio:\n", runs
    printf "  fluidsynth     %.4f  (%.3f s CPU for %.2f s of audio; polyphony %d)\n", f, fc, fa, poly
    printf "  veldrun-render %.4f  (%.3f s CPU for %.2f s of audio)\n", o, oc, oa
    printf "  ratio veldrun / fluidsynth: %.3f\n", o / f
}'
