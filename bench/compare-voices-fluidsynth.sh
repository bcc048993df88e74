#!/usr/bin/env bash
# CPU of 128 SoundFont voices with everything of the voice model moving: veldrun-render --midi
# beside fluidsynth -F, on the same font and the same notes, each run several times.
#
# The font has one zone on a 2-second looped tone rich in harmonics: a resonant low-pass
# (4.2 kHz, Q 6 dB) that the modulation envelope sweeps (attack 0.3 s, decay 8 s) and the
# modulation LFO moves, the modulation LFO also on pitch and volume, the vibrato LFO on
# pitch, and a volume envelope still decaying (4 s to -30 dB). The song holds 128 notes
# (distinct keys over the 15 melodic channels, velocities 40..119) for SECONDS, then lets
# them go. Reverb and chorus are off in both programs.
#
# usage: bench/compare-voices-fluidsynth.sh [BUILD_DIR] [SECONDS] [RUNS]
#   BUILD_DIR  holds veldrun-render (default: build beside this script's folder)
#   SECONDS    how long the notes are held (default 10)
#   RUNS       runs of each program; the median CPU time is reported (default 3)
# COMPARE_KEEP=1 keeps the font, the song and both renders.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
seconds="${2:-10}"
runs="${3:-3}"
render="$build/veldrun-render"

for need in fluidsynth /usr/bin/time python3; do
    if ! command -v "$need" >/dev/null 2>&1; then
        echo "compare-voices-fluidsynth: $need is not installed; nothing compared." >&2
        exit 2
    fi
done
if [[ ! -x "$render" ]]; then
    echo "compare-voices-fluidsynth: needs $render; nothing compared." >&2
    exit 2
fi

work="$(mktemp -d)"
if [[ "${COMPARE_KEEP:-0}" == 1 ]]; then
    echo "compare-voices-fluidsynth: files kept in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi

PYTHONPATH="$here" python3 - "$work" "$seconds" <<'PY'
import math, sys
from sf2_write import write_sf2
from smf_write import write_smf, TEMPO_120
work, seconds = sys.argv[1], float(sys.argv[2])

rate = 44100
points = []
for i in range(2 * rate):  # 220 Hz with its first eight harmonics
    t = i / rate
    v = sum(math.sin(2 * math.pi * 220 * h * t) / h for h in range(1, 9))
    points.append(int(12000 * v))
generators = [
    (8, 7000), (9, 60), (11, 3000), (10, 600),   # filter: cutoff, Q, mod env and LFO to it
    (5, 20), (13, 30), (6, 30),                  # mod LFO to pitch and volume, vibrato
    (22, -500), (24, 0),                         # LFO rates
    (26, -2000), (28, 3600), (29, 800),          # mod env: attack, decay, sustain
    (36, 2400), (37, 300),                       # volume env: decay, sustain
    (54, 1), (58, 57),                           # looped, root key (220 Hz)
]
write_sf2(work + "/voices.sf2", points, rate, 2 * rate, generators)

tpq = 480  # at 120 bpm a tick is 1/960 s
channels = [c for c in range(16) if c != 9]
events, seen = [(0, TEMPO_120)], set()
for c in channels:
    events.append((0, bytes([0xC0 | c, 0])))
for v in range(128):
    c = channels[v % 15]
    key = 36 + (v // 15) * 6 + (v % 15) % 6
    assert (c, key) not in seen
    seen.add((c, key))
    events.append((1, bytes([0x90 | c, key, 40 + v % 80])))
off = round(seconds * 960)
for c, key in sorted(seen):
    events.append((off, bytes([0x80 | c, key, 0])))
events.append((off + 480, bytes([0xB0, 7, 100])))  # half a second of tail
write_smf(work + "/voices.mid", [events], tpq)
PY

cpu() {  # user + system CPU seconds of one run of a command
    /usr/bin/time -f "%U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 ||
        { echo "compare-voices-fluidsynth: failed: $*" >&2; exit 1; }
    awk '{printf "%.3f\n", $1 + $2}' "$work/time.txt"
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

fluid=() ours=()
for ((r = 0; r < runs; ++r)); do
    fluid+=("$(cpu fluidsynth -ni -q -F "$work/fluid.wav" -r 44100 -R 0 -C 0 \
                  -o synth.polyphony=256 "$work/voices.sf2" "$work/voices.mid")")
    ours+=("$(cpu "$render" --midi "$work/voices.mid" --sf2 "$work/voices.sf2" --no-reverb \
                  --no-chorus --out "$work/ours.wav")")
done
fluid_cpu=$(printf '%s\n' "${fluid[@]}" | median)
ours_cpu=$(printf '%s\n' "${ours[@]}" | median)
audio=$(awk -v s="$seconds" 'BEGIN {print s + 0.5}')

awk -v fc="$fluid_cpu" -v oc="$ours_cpu" -v a="$audio" -v n="$runs" 'BEGIN {
    printf "128 SoundFont voices, everything moving, %.1f s of audio; median CPU of %d runs:\n", a, n
    printf "  fluidsynth -F            %6.3f s  (realtime fraction %.4f)\n", fc, fc / a
    printf "  veldrun-render --midi    %6.3f s  (realtime fraction %.4f)\n", oc, oc / a
    printf "  ratio ours / fluidsynth  %6.2f\n", oc / fc
}'
