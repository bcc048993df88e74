"""The engine under attack: a veldrun-sampler process with its own socket, folders and
recording, its audio thread raised to SCHED_FIFO, and the STATUS and memory watch kept
while an attack runs (used by hostile_attacks.py)."""
import array
import contextlib
import math
import os
import select
import signal
import socket
import subprocess
import threading
import time

import hostile_files


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def thread_switches(pid):
    """Voluntary context switches of each thread of pid."""
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        with contextlib.suppress(OSError), open("/proc/%d/task/%s/status" % (pid, tid)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    out[int(tid)] = int(line.split()[1])
    return out


def raise_audio_thread(pid):
    """The null backend's period thread wakes 300-400 times a second, far more than any
    other thread of the engine: it is the one whose switches grow fastest. It is put at
    SCHED_FIFO 50; returns its thread id."""
    first = thread_switches(pid)
    time.sleep(0.3)
    second = thread_switches(pid)
    tid = max(second, key=lambda t: second[t] - first.get(t, 0))
    subprocess.run(["chrt", "-f", "-p", "50", str(tid)], check=True)
    with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
        policy = int(f.read().rsplit(")", 1)[1].split()[38])
    if policy != 1:  # SCHED_FIFO
        raise RuntimeError("audio thread %d not at SCHED_FIFO (policy %d)" % (tid, policy))
    return tid


def thread_faults(pid, tid):
    """Page faults (minor + major) the thread has taken; 0 when unknown."""
    if tid is None:
        return 0
    try:
        with open("/proc/%d/task/%d/stat" % (pid, tid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[7]) + int(fields[9])
    except OSError:
        return 0


class Engine:
    """One veldrun-sampler process in a folder of its own."""

    def __init__(self, build, root, priority, before_start=None):
        self.root = root
        self.sock = os.path.join(root, "s")
        self.wav = os.path.join(root, "out.wav")
        self.bank = os.path.join(root, "Bank")
        os.makedirs(os.path.join(self.bank, "Samples"))
        with open(os.path.join(self.bank, "Samples", "tone.flac"), "wb") as f:
            f.write(hostile_files.sine_flac(2.0))
        with open(os.path.join(self.bank, "Tone.json"), "w") as f:
            f.write('{"name": "Tone", "zones": [{"sample": "tone.flac", "rootKey": 69}]}\n')
        self.home = os.path.join(root, "home")
        os.makedirs(os.path.join(self.home, "Documents", "Halvane", "SoundFonts"))
        if before_start:
            before_start(self)
        cmd = [os.path.join(build, "veldrun-sampler"), "--audio", "null", "--record", self.wav,
               "--socket", self.sock, "--factory-bank", self.bank]
        if priority == "process":
            cmd = ["chrt", "-f", "50"] + cmd
        env = dict(os.environ, HOME=self.home)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, cwd=root, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self.monitor = None
        self.monitor_lock = threading.Lock()
        deadline = time.monotonic() + 20
        while True:
            try:
                self.monitor = self.connect()
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("engine did not start")
                time.sleep(0.02)
        self.socket_up_s = time.monotonic() - self.started
        self.audio_tid = raise_audio_thread(self.pid) if priority == "thread" else None

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.sock)
        return s

    def send(self, text, conn=None):
        """Sends lines on a connection of their own (closed after), or on conn."""
        data = text.encode() if isinstance(text, str) else text
        if conn is not None:
            conn.sendall(data)
            return
        with contextlib.closing(self.connect()) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            s.settimeout(120)
            with contextlib.suppress(OSError):
                while s.recv(65536):
                    pass

    def status(self, timeout=30.0):
        """STATUS on the monitor connection, as a dict; None when no reply comes in time."""
        with self.monitor_lock:
            return self._status(timeout)

    def _status(self, timeout):
        try:
            self.monitor.sendall(b"STATUS\n")
            buf = b""
            deadline = time.monotonic() + timeout
            while not buf.endswith(b"END\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.monitor], [], [], left)[0]:
                    return None
                chunk = self.monitor.recv(65536)
                if not chunk:
                    return None
                buf += chunk
        except OSError:
            return None
        line = buf.decode(errors="replace").split("\n")[0]
        return dict(kv.split("=", 1) for kv in line.split("|") if "=" in kv)

    def stop(self):
        """SIGTERM; the exit status (None when it had to be killed)."""
        with contextlib.suppress(OSError):
            self.monitor.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


def last_second_dbfs(wav):
    """RMS in dBFS of the last second of a 32-bit float stereo WAV."""
    with open(wav, "rb") as f:
        data = f.read()
    at, rate, start = 12, 48000, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if cid == b"fmt ":
            rate = int.from_bytes(data[at + 12:at + 16], "little")
        if cid == b"data":
            start = at + 8
            break
        at += 8 + size + (size & 1)
    if start is None:
        return float("-inf")
    samples = array.array("f")
    body = data[start:]
    samples.frombytes(body[:len(body) - len(body) % 8][-rate * 8:])
    if not samples:
        return float("-inf")
    mean_square = sum(v * v for v in samples) / len(samples)
    return 10.0 * math.log10(mean_square) if mean_square > 0 else float("-inf")


class Watch:
    """Samples VmRSS every 20 ms and polls STATUS every 250 ms on the monitor connection
    while an attack runs; keeps the peak RSS and the largest period_worst_us."""

    def __init__(self, engine):
        self.engine = engine
        self.peak_rss = rss_mb(engine.pid)
        self.worst_us = 0
        self.worst_render_ms = 0.0
        self.windows = 0
        self.long_windows = 0  # STATUS windows (about 250 ms) holding a period of 10 ms or more
        self.unanswered = 0
        self.done = threading.Event()
        self.threads = [threading.Thread(target=self._rss), threading.Thread(target=self._status)]
        for t in self.threads:
            t.start()

    def _rss(self):
        while not self.done.wait(0.02):
            self.peak_rss = max(self.peak_rss, rss_mb(self.engine.pid))

    def _status(self):
        while not self.done.wait(0.25):
            self.take()

    def take(self):
        s = self.engine.status()
        if s is None:
            self.unanswered += 1
            return None
        self.worst_us = max(self.worst_us, int(s.get("period_worst_us", "0")))
        self.windows += 1
        self.long_windows += int(s.get("period_worst_us", "0")) >= 10000
        period_ms = 1000.0 * int(s.get("period", "0")) / max(1, int(s.get("rate", "1")))
        self.worst_render_ms = max(self.worst_render_ms, float(s.get("load_worst", "0")) * period_ms)
        return s

    def finish(self):
        self.done.set()
        for t in self.threads:
            t.join()
        return self.take()


# ---- the attacks: generators given the engine. Up to their yield they write files and
# build texts (not measured); after it they attack, and they return a short note.
