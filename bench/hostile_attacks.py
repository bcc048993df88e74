"""Plays hostile input at a running veldrun-sampler and measures what it does to the audio.

For each attack: a fresh engine (--audio null --record, its own socket, HOME and folders)
whose audio thread is put at SCHED_FIFO 50 plays a steady pattern; the attack is sent
through the socket while a monitor connection polls STATUS every 250 ms and a sampler
thread reads VmRSS from /proc every 20 ms. Per attack (the median of the runs):
- worst period: the largest STATUS period_worst_us over the attack and 2 s after it, the
  longest gap between the starts of two null-backend period callbacks (nominal 2.67 ms);
- worst render: the largest load_worst times the period, the longest callback (rendering
  and engine-mutex waits), the part of a period the engine itself can stretch;
- windows with a period of 10 ms or more: of the STATUS windows polled, per run;
- steady: the worst period of the 2 s before the attack;
- late and overlong: the STATUS late_periods and overlong_renders the attack added;
- audio faults: page faults the audio thread took meanwhile;
- resident memory before, at its peak and after;
- alive: STATUS still answers with the pattern playing, and SIGTERM ends it with status 0;
- the RMS of the recording's last second (below -40 dBFS counts as silent).
The attack "none" is the control: the pattern alone.

usage: hostile_attacks.py [--build DIR] [--runs N] [--only NAME,...] [--priority thread|process|none]
"""
import argparse
import contextlib
import errno
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import hostile_files
from hostile_engine import rss_mb, thread_switches, raise_audio_thread, thread_faults, Engine, last_second_dbfs, Watch

PATTERN = ("SEQ_CLEAR|1920|120|480\n" +
           "".join("SEQ_ADD|%d|10|Tone|69|100|0.55|0.8|0|0|0\n" % t for t in (0, 480, 960, 1440)) +
           "SEQ_COMMIT|1\n")
SETTLE_S = 2.0       # steady playing before and after each attack
AUDIBLE_DBFS = -40.0  # the recording's last second must be louder than this


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def zone(name):
    return "ZONE|5|%s|1|0|0|0|0|0.5|0.25|0.8|0|0\n" % name


def nothing(e):
    yield
    time.sleep(5.0)
    return "control: the pattern alone, 5 s"


def flac_bomb_declared(e):
    write(os.path.join(e.bank, "Samples", "bomb.flac"), hostile_files.constant_flac(2041))
    yield
    e.send(zone("bomb.flac"))
    time.sleep(1.0)
    return "28.6 KB, 2041 x 65535 samples declared"


def flac_bomb_hidden(e):
    data = hostile_files.constant_flac(8200, declared=False)
    write(os.path.join(e.bank, "Samples", "hidden.flac"), data)
    yield
    e.send(zone("hidden.flac"))
    time.sleep(2.0)
    return "%.0f KB, no length declared" % (len(data) / 1000)


def font_folder(e, name, presets, zones):
    folder = os.path.join(e.root, name)
    write(os.path.join(folder, "huge.sf2"), hostile_files.zone_bomb_sf2(presets, zones))
    return folder


def sf2_zone_bomb(e):
    folder = font_folder(e, "Fonts", 64, 65535)
    yield
    e.send("SET_SF2_DIR|%s\n" % folder)
    time.sleep(1.0)
    return "64 x 65535 zones, 531 KB"


def place_startup_font(e):
    write(os.path.join(e.home, "Documents", "Halvane", "SoundFonts", "huge.sf2"),
          hostile_files.zone_bomb_sf2(64, 65535))


def sf2_startup_scan(e):
    # The font was scanned before the socket came up; scan the folder again now.
    yield
    e.send("SET_SF2_DIR|%s\n" % os.path.join(e.home, "Documents", "Halvane", "SoundFonts"))
    time.sleep(1.0)
    return "socket up after %.2f s" % e.socket_up_s


def sf2_replace_presets(e):
    # 8 x 65535 = 524 280 zones: just under the cap of 524 288 per font, so each font is
    # flattened and the next one replaces its presets (the old table is freed).
    folders = [font_folder(e, "Fonts%d" % n, 8, 65535) for n in range(3)]
    yield
    for n, folder in enumerate(folders):
        e.send("SET_SF2_DIR|%s\nVOICE|6|SF2:0:%d:Huge|60|100|0.3|0.5|0|0|0\n" % (folder, n))
    time.sleep(1.0)
    return "3 fonts of 8 x 65535 zones in turn"


def index_dev_zero(e):
    os.symlink("/dev/zero", os.path.join(e.bank, "bank-index.json"))
    yield
    e.send("SET_JSON_DIR|%s\n" % e.bank)
    time.sleep(0.5)
    return "bank-index.json -> /dev/zero"


def fifos(e):
    os.mkfifo(os.path.join(e.bank, "Samples", "pipe.flac"))
    os.mkfifo(os.path.join(e.bank, "Fifo.json"))
    write(os.path.join(e.bank, "Piped.json"), b'{"name": "Piped", "zones": [{"sample": "pipe.flac"}]}\n')
    os.mkfifo(os.path.join(e.bank, "bank-index.json"))
    fonts = os.path.join(e.root, "Fonts")
    os.makedirs(fonts)
    os.mkfifo(os.path.join(fonts, "x.sf2"))
    yield
    e.send("SET_JSON_DIR|%s\nSET_SF2_DIR|%s\n%sVOICE|5|Piped|60|100|0.5|1|0|0|0\n"
           "VOICE|5|Fifo|60|100|0.5|1|0|0|0\n" % (e.bank, fonts, zone("pipe.flac")))
    time.sleep(0.5)
    return "sample, manifest, bank index, font"


def damaged_flac(e):
    data = bytearray(hostile_files.sine_flac(105.0))
    data[len(data) - 3000] ^= 0x5A
    write(os.path.join(e.bank, "Samples", "damaged.flac"), bytes(data))
    yield
    e.send(zone("damaged.flac"))
    time.sleep(2.0)
    return "%.1f MB, one byte 3000 from the end" % (len(data) / 1e6)


def thousand_manifests(e):
    for n in range(1000):
        write(os.path.join(e.bank, "Voice%04d.json" % n),
              b'{"name": "V", "zones": [{"sample": "tone.flac"}]}\n')


def index_thousand_manifests(e):
    thousand_manifests(e)
    yield
    e.send("SET_JSON_DIR|%s\n" % e.bank)
    time.sleep(0.5)
    return "SET_JSON_DIR of a bank of 1000 manifests"


def long_voice_names(e):
    thousand_manifests(e)
    e.send("SET_JSON_DIR|%s\n" % e.bank)
    one = "VOICE|5|%s|60|100|0.5|1|0|0|0\n" % ("x" * (1 << 20))
    distinct = "".join("VOICE|5|%03d%s|60|100|0.5|1|0|0|0\n" % (n, "y" * ((1 << 20) - 100))
                       for n in range(200))
    yield
    e.send(one)
    e.send(distinct)
    time.sleep(0.5)
    return "1000 manifests indexed before; 1 + 200 names of 1 MB"


def unknown_voice_names(e):
    thousand_manifests(e)
    e.send("SET_JSON_DIR|%s\n" % e.bank)
    lines = "".join("VOICE|5|unknown%03d|60|100|0.5|1|0|0|0\n" % n for n in range(200))
    yield
    e.send(lines)
    time.sleep(0.5)
    return "1000 manifests indexed before; 200 unknown 10-byte names"


def million_seq_add(e):
    lines = ("SEQ_CLEAR|1920|120|480\n" +
             "".join("SEQ_ADD|%d|10|Tone|%d|100|0.1|0.3|0|0|0\n" % (n % 1920, 48 + n % 36)
                     for n in range(1000000)) + "SEQ_COMMIT|1\n").encode()
    yield
    e.send(lines)
    time.sleep(3.0)
    return "1 M SEQ_ADD (of which 65 536 kept), then played"


def seq_clear_huge_tpq(e):
    yield
    e.send("SEQ_CLEAR|1920|120|1e9\n" +
           "".join("SEQ_ADD|%d|10|Tone|69|100|0.55|0.8|0|0|0\n" % t for t in (0, 480, 960, 1440)) +
           "SEQ_COMMIT|1\n")
    time.sleep(3.0)
    return "ticks per quarter 1e9"


def open_connections(e, count, payload=b""):
    """count non-blocking connections, each given as much of payload as the socket takes;
    returns the connected sockets."""
    held = []
    for _ in range(count):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(e.sock)
        except OSError as err:
            if err.errno not in (errno.EAGAIN, errno.EINPROGRESS):
                s.close()
                continue
        held.append(s)
    for s in held:
        with contextlib.suppress(OSError):
            s.send(payload)
    return held


def idle_connections(e):
    yield
    held = open_connections(e, 1100)
    time.sleep(5.0)
    for s in held:
        s.close()
    time.sleep(0.5)
    return "%d of 1100 connected, held 5 s" % len(held)


def unfinished_lines(e):
    line = b"VOICE|5|" + b"z" * ((1 << 20) - 8)  # 1 MiB, no line feed
    yield
    held = open_connections(e, 500)
    sent = dict.fromkeys(held, 0)
    deadline = time.monotonic() + 12.0  # past the engine's 10 s limit for an unfinished line
    while time.monotonic() < deadline:
        for s in held:
            if sent[s] < len(line):
                with contextlib.suppress(OSError):
                    sent[s] += s.send(line[sent[s]:])
        time.sleep(0.05)
    full = sum(1 for n in sent.values() if n == len(line))
    for s in held:
        s.close()
    time.sleep(0.5)
    return "%d of 500 connected, %d sent all 1 MiB, held 12 s" % (len(held), full)


def folder_spellings(e):
    fonts = os.path.join(e.root, "sf2")
    write(os.path.join(fonts, "one.sf2"), hostile_files.zone_bomb_sf2(1, 1))
    os.symlink(fonts, os.path.join(e.root, "link"))
    spellings = [fonts + "/." * n for n in range(14)] + \
                ["./" * n + "sf2" for n in range(1, 14)] + \
                ["sf2/../" * n + "sf2" for n in range(1, 7)] + \
                [e.root + "/link" + "/." * n for n in range(7)]
    yield
    e.send("".join("SET_SF2_DIR|%s\n" % s for s in spellings))
    time.sleep(0.5)
    s = e.status() or {}
    return "%d spellings: fonts=%s" % (len(spellings), s.get("fonts", "?"))


ATTACKS = [
    ("none", nothing, None),
    ("flac-bomb-28KB", flac_bomb_declared, None),
    ("flac-bomb-121KB-undeclared", flac_bomb_hidden, None),
    ("sf2-64x65535-zones", sf2_zone_bomb, None),
    ("sf2-in-startup-scan", sf2_startup_scan, place_startup_font),
    ("sf2-replace-512K-zone-presets", sf2_replace_presets, None),
    ("bank-index-dev-zero", index_dev_zero, None),
    ("fifos", fifos, None),
    ("damaged-9MB-flac", damaged_flac, None),
    ("1000-manifests-indexed", index_thousand_manifests, None),
    ("1MB-voice-names", long_voice_names, None),
    ("200-unknown-voice-names", unknown_voice_names, None),
    ("1M-seq-add", million_seq_add, None),
    ("seq-clear-tpq-1e9", seq_clear_huge_tpq, None),
    ("1100-idle-connections", idle_connections, None),
    ("500-unfinished-1MiB-lines", unfinished_lines, None),
    ("40-folder-spellings", folder_spellings, None),
]


def run_attack(build, priority, name, attack, before_start):
    root = tempfile.mkdtemp(prefix="hostile-")
    e = None
    try:
        e = Engine(build, root, priority, before_start)
        first = e.status() or {}  # covers start-up; starts a window
        steps = attack(e)
        next(steps)  # writes the attack's files and texts before anything is measured
        e.send(PATTERN)
        time.sleep(SETTLE_S)
        e.status()
        time.sleep(SETTLE_S)
        base = e.status() or {}
        rss_before = rss_mb(e.pid)
        faults_before = thread_faults(e.pid, e.audio_tid)
        watch = Watch(e)
        started = time.monotonic()
        try:
            next(steps)
            raise RuntimeError(name + " did not end")
        except StopIteration as end:
            note = end.value
        if before_start:
            note += "; longest period from start to socket up %.2f ms (ordinary priority)" % (
                int(first.get("period_worst_us", "0")) / 1000.0)
        attack_s = time.monotonic() - started
        time.sleep(SETTLE_S)
        final = watch.finish()
        rss_after = rss_mb(e.pid)
        faults = thread_faults(e.pid, e.audio_tid) - faults_before
        alive = (e.proc.poll() is None and final is not None and final.get("pattern") == "playing")
        code = e.stop()
        rms = last_second_dbfs(e.wav)
        return {
            "attack": name, "note": note, "attack_s": attack_s, "audio_tid": e.audio_tid,
            "base_worst_ms": int(base.get("period_worst_us", "0")) / 1000.0,
            "worst_ms": watch.worst_us / 1000.0,
            "render_ms": watch.worst_render_ms,
            "late": int(final["late_periods"]) - int(base.get("late_periods", "0")) if final else -1,
            "overlong": int(final["overlong_renders"]) - int(base.get("overlong_renders", "0")) if final else -1,
            "rss_before": rss_before, "rss_peak": watch.peak_rss, "rss_after": rss_after,
            "faults": faults,
            "long_windows": "%d/%d" % (watch.long_windows, watch.windows),
            "alive": alive and code == 0, "rms_dbfs": rms,
            "audible": rms > AUDIBLE_DBFS, "unanswered": watch.unanswered,
        }
    finally:
        if e is not None and e.proc.poll() is None:
            e.stop()
        shutil.rmtree(root, ignore_errors=True)


def machine_control(seconds):
    """The machine's own wake-up latency for a SCHED_FIFO 50 thread at the engine's period
    (cyclictest, when installed): (largest µs, wake-ups of 10 ms or more, wake-ups)."""
    if seconds <= 0 or not shutil.which("cyclictest"):
        return None
    with tempfile.NamedTemporaryFile("r", suffix=".hist") as hist:
        subprocess.run(["cyclictest", "-m", "-p", "50", "-i", "2667", "-D", str(seconds), "-q",
                        "-t", "1", "--histogram=10000", "--histfile=" + hist.name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        text = hist.read()
    field = lambda key: next(int(l.split(":")[1].split()[0]) for l in text.splitlines() if l.startswith(key))
    return field("# Max Latencies"), field("# Histogram Overflows"), field("# Total")


def median_row(rows):
    pick = sorted(rows, key=lambda r: r["worst_ms"])[len(rows) // 2]
    row = dict(pick)
    for key in ("worst_ms", "render_ms", "base_worst_ms", "late", "overlong", "rss_before", "rss_peak",
                "rss_after", "rms_dbfs", "attack_s", "faults"):
        row[key] = statistics.median(r[key] for r in rows)
    row["worst_all"] = "/".join("%.2f" % r["worst_ms"] for r in rows)
    row["long_windows"] = " ".join(r["long_windows"] for r in rows)
    row["alive"] = all(r["alive"] for r in rows)
    row["audible"] = all(r["audible"] for r in rows)
    return row


def print_table(rows, runs):
    print("| attack | worst period ms (runs) | windows with a period >= 10 ms | worst render ms | steady ms | late | overlong | audio faults | RSS before / peak / after MB "
          "| alive | last s dBFS | attack s | note |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %.2f (%s) | %s | %.2f | %.2f | %g | %g | %g | %.1f / %.1f / %.1f | %s | %.1f%s | %.2f | %s |" % (
            r["attack"], r["worst_ms"], r.get("worst_all", "1 run") if runs > 1 else "1 run",
            r["long_windows"], r["render_ms"], r["base_worst_ms"], r["late"], r["overlong"], r["faults"], r["rss_before"], r["rss_peak"],
            r["rss_after"], "yes" if r["alive"] else "NO", r["rms_dbfs"],
            "" if r["audible"] else " SILENT", r["attack_s"], r["note"]))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--priority", choices=("thread", "process", "none"), default="thread")
    parser.add_argument("--control-seconds", type=int, default=20,
                        help="cyclictest run before the attacks (0: none)")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    chosen = [a for a in ATTACKS if not args.only or a[0] in args.only.split(",")]
    print("load before: %s" % open("/proc/loadavg").read().strip(), file=sys.stderr)
    control = machine_control(args.control_seconds)
    if control:
        print("machine control: cyclictest at FIFO 50, 2667 us interval, %d s: worst wake-up "
              "%.2f ms, %d of %d wake-ups 10 ms or later" % (args.control_seconds, control[0] / 1000.0,
                                                             control[1], control[2]))
    rows = []
    for name, attack, before_start in chosen:
        runs = []
        for n in range(args.runs):
            runs.append(run_attack(os.path.abspath(args.build), args.priority, name, attack, before_start))
            r = runs[-1]
            print("%s run %d (audio thread %s): worst %.2f ms, render %.2f ms, late %d, faults %d, RSS %.1f/%.1f/%.1f MB, alive %s, %.1f dBFS, "
                  "load %s" % (name, n + 1, r["audio_tid"], r["worst_ms"], r["render_ms"], r["late"], r["faults"], r["rss_before"], r["rss_peak"],
                               r["rss_after"], r["alive"], r["rms_dbfs"],
                               open("/proc/loadavg").read().split()[0]), file=sys.stderr)
        rows.append(median_row(runs))
    print("load after: %s" % open("/proc/loadavg").read().strip(), file=sys.stderr)
    print_table(rows, args.runs)
    return 0 if all(r["alive"] and r["audible"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
