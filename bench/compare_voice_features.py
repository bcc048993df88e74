#!/usr/bin/env python3
"""Every feature of the SoundFont voice model, played on real fonts by veldrun-render --midi
and by fluidsynth on the same notes, side by side; prints a markdown table.

Each row plays one preset of a real font (Debian's FluidR3_GM, TimGM6mb and MuseScore's
General Lite SF3) whose zones use the feature, with reverb and chorus off and the same gain
(--gain and -g 0.2), and measures one figure on both renders:
  delay     ms from the note-on until the level is 20 dB under the loudest
  attack    ms from the first sound (40 dB under the loudest) to 3 dB under the loudest
  fall6     ms from the note-on until the level, having peaked, is 6 dB under the loudest
  level@T   dB under the loudest at T seconds after the note-on, both read over 50 ms
  release   ms from the note-off until the level is 40 dB under its value there
  length    ms from the note-on until the level stays 50 dB under the loudest
  bright@T  brightness (RMS frequency of the first difference, Hz) of 100 ms from T
  pitch@T   cents from the key's equal-tempered pitch, 100 ms from T (veldrun-analyze)
  lfo_*     an LFO seen in pitch (cents), brightness (Hz) or level (dB) at 20 ms steps:
            its rate (Hz), half its peak-to-peak depth, and when it starts (ms); pitch is
            read over 100 ms windows, which shrink the depth of a fast LFO alike in both
  loud      dB of the loudest against another row's (the row named by ref)
  balance   dB of the right side over the left
Rows with ref compare against that row of the same renderer. Differences are ours minus
fluidsynth's (times also as a ratio).

usage: compare_voice_features.py [BUILD_DIR [FEATURE_WORDS]] > table.md
(with FEATURE_WORDS, only the rows whose feature contains them, and the reference rows)
"""
import math
import re
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_voice_model import read_stereo, rms_freq  # noqa: E402
from smf_write import write_smf  # noqa: E402

RATE = 44100
GAIN = "0.2"
SF2 = "/usr/share/sounds/sf2/"
FLUID = SF2 + "FluidR3_GM.sf2"
TIM = SF2 + "TimGM6mb.sf2"
SF3 = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"


class Render:
    def __init__(self, path, onset, off):
        self.path = path
        self.left, self.right = read_stereo(path)
        self.mono = [(a + b) * 0.5 for a, b in zip(self.left, self.right)]
        self.onset, self.off = onset, off
        hop = RATE // 100  # 10 ms levels
        self.env = []
        for i in range(0, len(self.left) - hop, hop):
            s = sum(a * a + b * b for a, b in zip(self.left[i:i + hop], self.right[i:i + hop]))
            self.env.append(10 * math.log10(s / (2 * hop) + 1e-20))
        held = self.env[int(onset * 100):max(int(off * 100), int(onset * 100) + 1)]
        self.loudest = max(held) if held else -200.0

    def level_at(self, t, window=1):
        """dB at t over `window` 10 ms readings (power mean), centred on t."""
        i = int(t * 100)
        lo, hi = max(0, i - window // 2), min(len(self.env), i - window // 2 + window)
        if lo >= hi:
            return -200.0
        return 10 * math.log10(sum(10 ** (v / 10) for v in self.env[lo:hi]) / (hi - lo))

    def pitch_cents(self, t, hz, dur=0.1):
        out = subprocess.run([ANALYZE, "--pitch", "%.4f" % t, "--duration", "%.3f" % dur, self.path],
                             capture_output=True, text=True).stdout
        found = re.search(r": ([0-9.]+) Hz", out)
        f = float(found.group(1)) if found else 0.0
        return 1200 * math.log2(f / hz) if f > 0 else float("nan")

    def bright(self, t, dur=0.1):
        a = int(t * RATE)
        return rms_freq(self.mono[a:a + int(dur * RATE)])


def key_hz(key):
    return 440.0 * 2 ** ((key - 69) / 12)


def lfo(series, step):
    """Rate (Hz), half peak-to-peak depth and start (s) of an oscillation in a series."""
    xs = [v for v in series if not math.isnan(v)]
    if len(xs) < 8:
        return float("nan"), float("nan"), float("nan")
    srt = sorted(xs)
    depth = (srt[int(0.95 * (len(srt) - 1))] - srt[int(0.05 * (len(srt) - 1))]) / 2
    mid = (srt[int(0.95 * (len(srt) - 1))] + srt[int(0.05 * (len(srt) - 1))]) / 2
    start = next((i * step for i, v in enumerate(series) if not math.isnan(v) and abs(v - mid) > 0.6 * depth), 0.0)
    signs = [v > mid for v in series if not math.isnan(v)]
    crossings = [i for i in range(1, len(signs)) if signs[i] != signs[i - 1]]
    rate = (len(crossings) - 1) / 2 / ((crossings[-1] - crossings[0]) * step) if len(crossings) > 2 else 0.0
    return rate, depth, start


def measure(r, row):
    kind, t = row["metric"], row.get("at", 0.0)
    on, off = r.onset, r.off
    if kind == "delay":
        i = next((i for i in range(int(on * 100), len(r.env)) if r.env[i] > r.loudest - 20), None)
        return (i / 100 - on) * 1000 if i is not None else float("nan")
    if kind == "attack":
        first = next(i for i in range(int(on * 100), len(r.env)) if r.env[i] > r.loudest - 40)
        reach = next(i for i in range(first, len(r.env)) if r.env[i] > r.loudest - 3)
        return (reach - first) * 10.0
    if kind == "fall6":
        peak = max(range(int(on * 100), int(off * 100)), key=lambda i: r.env[i])
        i = next((i for i in range(peak, len(r.env)) if r.env[i] < r.loudest - 6), None)
        return (i / 100 - on) * 1000 if i is not None else float("nan")
    if kind == "level":  # 50 ms readings: a bass note's period does not sway them
        held = [r.level_at(x / 100, 5) for x in range(int(on * 100), int(off * 100))]
        return r.level_at(on + t, 5) - max(held)
    if kind == "release":
        ref = r.level_at(off - 0.01)
        i = next((i for i in range(int(off * 100), len(r.env)) if r.env[i] < ref - 40), len(r.env))
        return (i / 100 - off) * 1000
    if kind == "length":
        last = max((i for i in range(len(r.env)) if r.env[i] > r.loudest - 50), default=0)
        return (last / 100 - on) * 1000
    if kind == "bright":
        return r.bright(on + t)
    if kind == "pitch":
        return r.pitch_cents(on + t, key_hz(row["key"]))
    if kind.startswith("lfo_"):
        step = 0.02
        times = [on + row.get("frm", 0.0) + i * step for i in range(int((off - on - row.get("frm", 0.0)) / step) - 3)]
        if kind == "lfo_pitch":
            series = [r.pitch_cents(x, key_hz(row["key"]), 0.1) for x in times]
        elif kind == "lfo_bright":
            series = [r.bright(x, 0.04) for x in times]
        else:
            series = [r.level_at(x) for x in times]
        rate, depth, start = lfo(series, step)
        return rate, depth, start + row.get("frm", 0.0)
    if kind == "loud":
        return r.loudest
    if kind == "balance":
        a, b = int((on + 0.1) * RATE), int((on + 0.6) * RATE)
        el = sum(v * v for v in r.left[a:b]) + 1e-20
        er = sum(v * v for v in r.right[a:b]) + 1e-20
        return 10 * math.log10(er / el)
    raise ValueError(kind)


def render_pair(work, row, n):
    ch = row.get("channel", 0)
    hold, tail = row.get("hold", 1.5), row.get("tail", 2.0)
    on = 0.2
    tk = lambda s: int(round(s * 960))  # noqa: E731
    ev = []
    if row.get("bank", 0):
        ev.append((0, bytes([0xB0 | ch, 0, row["bank"]])))
    ev.append((0, bytes([0xC0 | ch, row.get("program", 0)])))
    for t, msg in row.get("events", []):
        ev.append((tk(on + t), bytes([msg[0] | ch]) + bytes(msg[1:])))
    ev.append((tk(on), bytes([0x90 | ch, row["key"], row.get("vel", 127)])))
    ev.append((tk(on + hold), bytes([0x80 | ch, row["key"], 0])))
    ev.append((tk(on + hold + tail), bytes([0xB0 | ch, 7, 100])))
    ev.sort(key=lambda e: e[0])
    mid = os.path.join(work, "r%d.mid" % n)
    write_smf(mid, [ev], 480)
    folder = os.path.join(work, "font%d" % n)
    os.mkdir(folder)
    ext = ".sf3" if row["font"].endswith(".sf3") else ".sf2"
    os.symlink(row["font"], os.path.join(folder, "font" + ext))
    fs, ours = os.path.join(work, "f%d.wav" % n), os.path.join(work, "o%d.wav" % n)
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", GAIN, "-r", str(RATE),
                    "-o", "audio.file.format=float", "-F", fs, row["font"], mid],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([RENDER, "--midi", mid, "--sf2-dir", folder, "--gain", GAIN, "--no-reverb",
                    "--no-chorus", "--out", ours], check=True, stdout=subprocess.DEVNULL)
    return Render(fs, on, on + hold), Render(ours, on, on + hold)


# Each row: feature, font, program (bank, channel), key, velocity, hold, events (seconds after
# the note-on, channel message without its channel), the metric, and a note on the zones.
ROWS = [
    # Volume envelope
    dict(feature="vol env delay", font=FLUID, program=122, key=60, metric="delay", hold=4.0,
         zones="Sea Shore: delayVolEnv 1168 (1.96 s)"),
    dict(feature="vol env delay: the delayed layer 2.6 s in", font=FLUID, program=122, key=60,
         metric="level", at=2.6, hold=4.0, zones="Sea Shore: its delayed zone enters at 1.96 s"),
    dict(feature="vol env attack", font=FLUID, program=48, key=60, metric="attack", hold=2.0,
         zones="Strings: attackVolEnv per layer"),
    dict(feature="vol env attack", font=TIM, program=89, key=60, metric="attack", hold=2.0,
         zones="Warm Pad"),
    dict(feature="vol env hold", font=FLUID, program=104, key=60, metric="fall6", hold=2.0,
         zones="Sitar: holdVolEnv -1200 (0.5 s)"),
    dict(feature="vol env decay", font=FLUID, program=11, key=60, metric="level", at=0.8,
         zones="Vibraphone: decayVolEnv"),
    dict(feature="vol env decay", font=TIM, program=24, key=48, metric="level", at=0.8,
         zones="Nylon guitar"),
    dict(feature="vol env sustain", font=TIM, program=38, key=36, metric="level", at=1.4,
         zones="Synth Bass 1: sustainVolEnv"),
    dict(feature="vol env release", font=FLUID, program=0, key=60, metric="release",
         zones="Piano, vel 127: releaseVolEnv 316 (preset) + 0"),
    dict(feature="vol env release", font=TIM, program=48, key=60, metric="release", hold=2.5,
         zones="Strings: releaseVolEnv 1501-1913"),
    dict(name="pizz48", feature="keynum to vol env decay (key 48)", font=TIM, program=45, key=48,
         metric="level", at=0.4, hold=1.0, zones="Pizzicato: keynumToVolEnvDecay 70"),
    dict(feature="keynum to vol env decay (key 72)", font=TIM, program=45, key=72, metric="level",
         at=0.4, hold=1.0, zones="Pizzicato: keynumToVolEnvDecay 70"),
    dict(feature="keynum to vol env hold", font=None,
         zones="no zone of FluidR3 or TimGM6mb sets it; model test only"),
    # Modulation envelope
    dict(feature="mod env to pitch (20 ms)", font=FLUID, program=118, key=60, metric="pitch",
         at=0.0, hold=0.6, zones="Synth Drum: modEnvToPitch 1200"),
    dict(feature="mod env to pitch (300 ms)", font=FLUID, program=118, key=60, metric="pitch",
         at=0.3, hold=0.6, zones="Synth Drum: modEnvToPitch 1200"),
    dict(feature="mod env to filter (50 ms)", font=FLUID, program=38, key=36, metric="bright",
         at=0.05, zones="Synth Bass 1: modEnvToFilterFc"),
    dict(feature="mod env to filter (300 ms)", font=FLUID, program=38, key=36, metric="bright",
         at=0.3, zones="Synth Bass 1"),
    dict(feature="mod env to filter (50 ms)", font=TIM, program=39, key=36, metric="bright",
         at=0.05, zones="Synth Bass 2: modEnvToFilterFc 4950, Q 7"),
    dict(feature="keynum to mod env hold/decay", font=None,
         zones="no zone of either font sets them; model test only"),
    # Filter
    dict(feature="filter cutoff (static)", font=FLUID, program=0, key=60, metric="bright", at=0.5,
         zones="Piano: initialFilterFc 12623, mod env -1000"),
    dict(feature="filter cutoff (static)", font=TIM, program=60, key=60, metric="bright", at=0.5,
         zones="French Horns: initialFilterFc 11921"),
    dict(feature="filter Q: brightness", font=FLUID, program=104, key=60, metric="bright", at=0.2,
         zones="Sitar: initialFilterQ 100 (10 dB)"),
    dict(name="sitar", feature="filter Q: level", font=FLUID, program=104, key=60, metric="loud",
         zones="Sitar: Q 10 dB lowers the DC gain 5 dB"),
    # LFOs
    dict(feature="mod LFO to filter: rate/depth/delay", font=FLUID, program=56, key=60,
         metric="lfo_bright", hold=5.0, frm=2.0,
         zones="Trumpet: modLfoToFilterFc -200, 3.6 Hz after 2.8 s"),
    dict(feature="mod LFO to pitch: rate/depth/delay", font=FLUID, program=56, key=60,
         metric="lfo_pitch", hold=5.0, frm=2.0, zones="Trumpet: modLfoToPitch 10, 3.6 Hz after 2.8 s"),
    dict(feature="mod LFO to volume: rate/depth/delay", font=FLUID, program=73, key=60,
         metric="lfo_level", hold=4.0, zones="Flute: modLfoToVolume 8, 1.2 Hz after 0.2 s"),
    dict(feature="vib LFO to pitch: rate/depth/delay", font=TIM, program=101, key=60,
         metric="lfo_pitch", hold=2.0, zones="Goblin: vibLfoToPitch 600"),
    # Default modulators
    dict(name="pno127", feature="velocity 127", font=FLUID, program=0, key=60, metric="loud",
         zones="Piano"),
    dict(feature="vel to attenuation (vel 64)", font=FLUID, program=0, key=60, vel=64, metric="loud",
         ref="pno127", zones="default, concave, 960 cB"),
    dict(feature="vel to attenuation (vel 20)", font=FLUID, program=0, key=60, vel=20, metric="loud",
         ref="pno127", zones="default, concave, 960 cB"),
    dict(name="pnob127", feature="velocity 127 brightness", font=FLUID, program=0, key=60,
         metric="bright", at=0.2, zones="Piano (no file override)"),
    dict(feature="vel to filter cutoff (vel 20)", font=FLUID, program=0, key=60, vel=20,
         metric="bright", at=0.2, ref="pnob127", ratio=True, zones="default -2400 cents"),
    dict(feature="CC1 to vibrato depth", font=FLUID, program=80, key=69, metric="lfo_pitch",
         hold=2.0, events=[(-0.1, (0xB0, 1, 127))], zones="Square Lead, CC1 127: default 50 cents"),
    dict(feature="channel pressure to vibrato", font=FLUID, program=80, key=69, metric="lfo_pitch",
         hold=2.0, events=[(-0.1, (0xD0, 127))], zones="Square Lead, pressure 127: default 50 cents"),
    dict(name="org", feature="organ, CC7 100", font=FLUID, program=16, key=60, metric="loud",
         zones="Organ"),
    dict(feature="CC7 to attenuation (CC7 64)", font=FLUID, program=16, key=60, metric="loud",
         events=[(-0.1, (0xB0, 7, 64))], ref="org", zones="default, concave"),
    dict(feature="CC11 to attenuation (CC11 64)", font=FLUID, program=16, key=60, metric="loud",
         events=[(-0.1, (0xB0, 11, 64))], ref="org", zones="default, concave"),
    dict(feature="CC10 to pan (CC10 32)", font=TIM, program=80, key=69, metric="balance",
         events=[(-0.1, (0xB0, 10, 32))], zones="Square Lead (mono): default, amount 500"),
    dict(feature="pitch wheel (+8191, 2 semitones)", font=TIM, program=80, key=69,
         metric="pitch", at=0.3, events=[(-0.1, (0xE0, 127, 127))], zones="default, 12700 x sensitivity"),
    # File modulators
    dict(name="brass127", feature="brass vel 127 brightness", font=FLUID, program=61, key=60,
         metric="bright", at=0.3, zones="Brass Section"),
    dict(feature="file modulator: vel (concave) to cutoff, vel 40", font=FLUID, program=61, key=60,
         vel=40, metric="bright", at=0.3, ref="brass127", ratio=True,
         zones="Brass Section: 0x0502 -> filterFc -1000; 2.01 vel->cutoff override"),
    dict(feature="file modulator: CC1 to vibrato off (override)", font=TIM, program=60, key=60,
         metric="lfo_pitch", hold=2.0, events=[(-0.1, (0xB0, 1, 127))],
         zones="French Horns: CC1 -> vibLfoToPitch amount 0"),
    # Samples and zones
    dict(feature="overridingRootKey, pitch", font=FLUID, program=0, key=60, metric="pitch", at=0.3,
         zones="Piano: rootKey per zone"),
    dict(feature="overridingRootKey far below root", font=TIM, program=52, key=60, metric="pitch",
         at=0.5, zones="Choir Aahs"),
    dict(feature="scaleTuning 50 (key 45)", font=TIM, program=0, channel=9, key=45,
         metric="pitch", at=0.05, hold=0.5, zones="Standard kit tom: scaleTuning 50"),
    dict(feature="sample mode 0 (one-shot)", font=TIM, program=0, channel=9, key=38,
         metric="length", hold=0.2, zones="Snare: plays to the sample's end"),
    dict(feature="sample mode 1 (loop)", font=FLUID, program=89, key=60, metric="level", at=1.8,
         hold=2.0, zones="Warm Pad: loops while held"),
    dict(feature="sample mode 3 (loop, then to the end)", font=TIM, program=26, key=60,
         metric="release", hold=1.0, zones="Jazz Guitar: sampleModes 3"),
    dict(feature="exclusive class (open hat choked)", font=FLUID, program=0, channel=9, key=46,
         metric="length", hold=0.3, events=[(0.3, (0x90, 42, 127)), (0.4, (0x80, 42, 0))],
         zones="Standard kit: hi-hats share a class"),
    dict(feature="global zone inheritance (pan)", font=FLUID, program=26, key=60,
         metric="balance", zones="Jazz Guitar: pan in the global zone"),
    dict(feature="preset-level add (release, vel 64)", font=FLUID, program=0, key=60, vel=64,
         metric="release", zones="Piano: preset releaseVolEnv -1586 at vel 0-64"),
    dict(feature="address offsets", font=None,
         zones="only loop offsets of 0 or 1 point in these fonts; model test only"),
    dict(name="sf3", feature="SF3 (Ogg Vorbis) level", font=SF3, program=0, key=60, metric="loud",
         zones="MuseScore General Lite piano"),
    dict(feature="SF3 brightness", font=SF3, program=0, key=60, metric="bright", at=0.3,
         zones="MuseScore General Lite piano"),
    dict(feature="SF3 release", font=SF3, program=0, key=60, metric="release",
         zones="MuseScore General Lite piano"),
]


def fmt(v, unit):
    if isinstance(v, tuple):
        return "%.2f Hz / %.1f %s / %.0f ms" % (v[0], v[1], unit, v[2] * 1000)
    return "%.1f %s" % (v, unit) if not math.isnan(v) else "n/a"


UNITS = {"delay": "ms", "attack": "ms", "fall6": "ms", "level": "dB", "release": "ms",
         "length": "ms", "bright": "Hz", "pitch": "cents", "lfo_pitch": "cents", "lfo_bright": "Hz",
         "lfo_level": "dB", "loud": "dB", "balance": "dB"}


def main():
    global RENDER, ANALYZE
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    RENDER, ANALYZE = os.path.join(build, "veldrun-render"), os.path.join(build, "veldrun-analyze")
    work = tempfile.mkdtemp()
    results = {}
    print("| feature | font: zones | fluidsynth | ours | difference |")
    print("|---|---|---|---|---|")
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    for n, row in enumerate(ROWS):
        if only and only not in row["feature"] and row.get("name") is None:
            continue
        if row["font"] is None:
            print("| %s | %s | — | — | — |" % (row["feature"], row["zones"]))
            continue
        if not os.path.exists(row["font"]):
            print("| %s | %s missing | | | |" % (row["feature"], row["font"]))
            continue
        f, o = render_pair(work, row, n)
        a, b = measure(f, row), measure(o, row)
        if "name" in row:
            results[row["name"]] = (a, b)
        unit = UNITS[row["metric"]]
        if "ref" in row:
            ra, rb = results[row["ref"]]
            if row.get("ratio"):
                a, b, unit = a / ra, b / rb, "x"
            else:
                a, b = a - ra, b - rb
        if isinstance(a, tuple):
            diff = "rate %+.2f Hz, depth %+.1f, start %+.0f ms" % (b[0] - a[0], b[1] - a[1], (b[2] - a[2]) * 1000)
        elif unit == "ms" and a > 0:
            diff = "%+.0f ms (%.2fx)" % (b - a, b / a)
        else:
            diff = "%+.2f %s" % (b - a, unit)
        font = os.path.basename(row["font"]).split(".")[0]
        print("| %s | %s: %s | %s | %s | %s |" % (row["feature"], font, row["zones"], fmt(a, unit), fmt(b, unit), diff))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
