#!/usr/bin/env python3
"""One-note renders of a SoundFont preset by veldrun-render and by fluidsynth, side by side.

For each velocity, both render the same note (held HOLD seconds, then released) with reverb
and chorus off, and the script prints what it measures on each:
  level    peak of the 10 ms RMS envelope, dBFS
  attack   ms from the first sound (-60 dB under the peak) to 1 dB under the peak
  at0.5/1/2  level 0.5, 1 and 2 s after the onset, dB under the peak
  release  ms from the note-off until the level falls 40 dB under its value at the note-off
  bright   RMS frequency (Hz) of the first 300 ms: a brightness measure, from the first
           difference's energy over the signal's
  bright_end  the same over the 300 ms before the note-off

usage: compare_voice_model.py BUILD_DIR FONT BANK PROGRAM NOTE [HOLD] [VELOCITIES...]
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smf_write import write_smf  # noqa: E402

RATE = 44100


def read_stereo(path):
    """The left and right channels of a WAV file of 32-bit floats or 16-bit integers."""
    data = open(path, "rb").read()
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            tag, ch, _, _, _, bits = fmt
            if tag == 3 or (tag == 0xFFFE and bits == 32):
                vals = struct.unpack("<%df" % (len(body) // 4), body[: len(body) // 4 * 4])
            else:
                vals = [v / 32768.0 for v in struct.unpack("<%dh" % (len(body) // 2), body[: len(body) // 2 * 2])]
            return list(vals[0::ch]), list(vals[(1 if ch > 1 else 0)::ch])
        pos += 8 + size + (size & 1)
    return [], []


def read_wav(path):
    """The mid (mean of left and right) of a WAV file."""
    left, right = read_stereo(path)
    return [(l + r) * 0.5 for l, r in zip(left, right)]


def envelope(x, win=441):
    out = []
    for i in range(0, len(x) - win, win):
        s = sum(v * v for v in x[i:i + win]) / win
        out.append(10 * math.log10(s + 1e-20))
    return out  # dB per 10 ms


def rms_freq(x):
    if len(x) < 3:
        return 0.0
    e = sum(v * v for v in x) + 1e-20
    d = sum((x[i] - x[i - 1]) ** 2 for i in range(1, len(x)))
    r = math.sqrt(d / e) / 2
    return RATE / math.pi * math.asin(min(r, 1.0))


def measure(x, hold, onset_guess=0.1):
    env = envelope(x)
    peak = max(env)
    first = next(i for i, v in enumerate(env) if v > peak - 60)
    reach = next(i for i, v in enumerate(env) if v > peak - 1)
    def at(t):
        i = first + int(t * 100)
        return env[i] - peak if i < len(env) else float("nan")
    off = int((onset_guess + hold) * 100)
    ref = env[off] if off < len(env) else peak
    rel = next((i for i in range(off, len(env)) if env[i] < ref - 40), len(env))
    s0 = int(first * 441)
    offs = int((onset_guess + hold) * RATE)
    return {
        "level": peak,
        "attack": (reach - first) * 10.0,
        "at0.5": at(0.5),
        "at1": at(1.0),
        "at2": at(2.0),
        "release": (rel - off) * 10.0,
        "bright": rms_freq(x[s0:s0 + int(0.3 * RATE)]),
        "bright_end": rms_freq(x[max(0, offs - int(0.3 * RATE)):offs]),
    }


def main():
    build, font, bank, program, note = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    hold = float(sys.argv[6]) if len(sys.argv) > 6 else 1.5
    velocities = [int(v) for v in sys.argv[7:]] or [127, 64, 20]
    tail = 3.0
    work = tempfile.mkdtemp()
    os.symlink(os.path.abspath(font), os.path.join(work, "font.sf2"))
    drum = bank == 128
    ch = 9 if drum else 0
    rows = []
    for vel in velocities:
        tpq = 480  # 120 bpm: 960 ticks per second
        on = int(0.1 * 960)
        offt = int((0.1 + hold) * 960)
        track = [(0, bytes([0xC0 | ch, program])), (on, bytes([0x90 | ch, note, vel])),
                 (offt, bytes([0x80 | ch, note, 0])), (offt + int(tail * 960), bytes([0xB0 | ch, 121, 0]))]
        if bank not in (0, 128):
            track.insert(0, (0, bytes([0xB0 | ch, 0, bank])))
        mid = os.path.join(work, "n%d.mid" % vel)
        write_smf(mid, [track], tpq)
        fs_out = os.path.join(work, "fs%d.wav" % vel)
        subprocess.run(["fluidsynth", "-ni", "-R", "0", "-C", "0", "-g", "1", "-r", str(RATE), "-O", "float",
                        "-F", fs_out, font, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = os.path.join(work, "s%d.txt" % vel)
        with open(script, "w") as f:
            f.write("0 SET_SF2_DIR|%s\n" % work)
            f.write("0 SPACE|hall|0\n")
            f.write("0 MASTER_LIMITER|0\n")
            c = ch + 1
            f.write("0 FX|%d|0|0|0|0|-18|3|0|0|0.3|0|0\n" % c)
            f.write("0.1 VOICE|%d|SF2:%d:%d:x|%d|%d|%.4f|1|0|%d|0\n" % (c, bank, program, note, vel, hold, 1 if drum else 0))
        ours = os.path.join(work, "v%d.wav" % vel)
        subprocess.run([os.path.join(build, "veldrun-render"), "--seconds", str(0.1 + hold + tail), "--out", ours, script],
                       check=True, stdout=subprocess.DEVNULL)
        rows.append((vel, measure(read_wav(fs_out), hold), measure(read_wav(ours), hold)))
    keys = ["level", "attack", "at0.5", "at1", "at2", "release", "bright", "bright_end"]
    print("vel  who   " + " ".join("%10s" % k for k in keys))
    for vel, a, b in rows:
        for who, m in (("fluid", a), ("ours", b)):
            print("%3d  %-5s " % (vel, who) + " ".join("%10.1f" % m[k] for k in keys))
    top_a, top_b = rows[0][1]["level"], rows[0][2]["level"]
    for vel, a, b in rows[1:]:
        print("vel %d relative to vel %d: fluid %.1f dB, ours %.1f dB" % (vel, rows[0][0], a["level"] - top_a, b["level"] - top_b))


if __name__ == "__main__":
    main()
