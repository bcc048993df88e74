#!/usr/bin/env python3
"""Why an audio period ran long: reads a `perf sched record -a` trace of running engines
and explains every time an engine's real-time audio thread stayed off its CPU, or on it,
longer than a threshold.

usage: perf sched record -a -o FILE -- bench/hostile-attacks.sh [BUILD] [-- options]
       bench/trace_long_periods.py FILE [--threshold-ms 4]

The audio threads are the veldrun-sampler threads the trace shows at a real-time priority.
Each long stretch is split into
  sleep  from the thread leaving its CPU to its wake-up, with who woke it: "timer on an
         idle CPU" (the sleep of a period ended by the clock, late when the sleep is longer
         than a period), an engine thread (the engine mutex handed over), or another task;
  queue  from its wake-up to running again, with the tasks that held the CPU meanwhile
         (a real-time thread waits there only for the kernel or a higher priority);
  run    a stretch on the CPU: the thread's own work (a render, or the host stealing time).
"""
import argparse
import collections
import re
import subprocess
import sys

LINE = re.compile(r"\s*(.+?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+sched:(\w+):\s+(.*)")
FIELD = re.compile(r"(\w+)=(\S+)")
ENGINE = "veldrun-sampler"
REAL_TIME_PRIO = 100  # kernel priorities below this are real-time


def events(path):
    """(comm, tid, cpu, time, event, fields) for the switches and wake-ups of the trace."""
    cmd = ["perf", "script", "-i", path, "-F", "comm,tid,cpu,time,event,trace"]
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as p:
        for line in p.stdout:
            m = LINE.match(line)
            if m and m.group(5) in ("sched_switch", "sched_waking"):
                comm, tid, cpu, t, event, rest = m.groups()
                yield comm.strip(), int(tid), int(cpu), float(t), event, dict(FIELD.findall(rest))


class Thread:
    def __init__(self):
        self.left = None      # when it last left its CPU asleep
        self.woken = None     # (time, waker) of the wake-up that ended that sleep
        self.entered = None   # when it last came onto a CPU
        self.cpu = None       # the CPU it was woken onto
        self.held = collections.Counter()  # the tasks on that CPU while it queued


def waker_kind(comm, tid, audio):
    if comm.startswith("swapper"):
        return "timer on an idle CPU"
    if comm == ENGINE and tid != audio:
        return "engine thread %d" % tid
    if tid == audio:
        return "timer (in its own context)"
    return "%s[%d]" % (comm, tid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("trace")
    parser.add_argument("--threshold-ms", type=float, default=4.0)
    args = parser.parse_args()
    limit = args.threshold_ms / 1000.0
    threads = collections.defaultdict(Thread)
    running = {}  # cpu -> the task on it now
    found = 0
    for comm, tid, cpu, t, event, f in events(args.trace):
        if event == "sched_waking":
            target = int(f.get("pid", "-1"))
            if f.get("comm") == ENGINE and int(f.get("prio", "120")) < REAL_TIME_PRIO:
                th = threads[target]
                if th.left is not None and th.woken is None:
                    th.woken = (t, waker_kind(comm, tid, target))
                    th.cpu = int(f.get("target_cpu", "-1"))
                    th.held = collections.Counter()
                    if th.cpu in running:
                        th.held[running[th.cpu]] += 1
            continue
        prev, nxt = int(f["prev_pid"]), int(f["next_pid"])
        running[cpu] = f.get("next_comm", "?")
        for audio, th in threads.items():
            if th.woken is not None and th.cpu == cpu and audio != nxt:
                th.held[running[cpu]] += 1
        if f.get("prev_comm") == ENGINE and int(f.get("prev_prio", "120")) < REAL_TIME_PRIO:
            th = threads[prev]
            if th.entered is not None and t - th.entered > limit:
                found += 1
                print("%.6f tid %d  run %.2f ms on CPU %d" % (th.entered, prev, (t - th.entered) * 1e3, cpu))
            th.left = t if f.get("prev_state", "R") != "R" else None
            th.woken = None
            th.entered = None
        if f.get("next_comm") == ENGINE and int(f.get("next_prio", "120")) < REAL_TIME_PRIO:
            th = threads[nxt]
            if th.left is not None and t - th.left > limit:
                found += 1
                woke_at, who = th.woken if th.woken else (t, "unknown")
                queued = ", ".join("%s x%d" % kv for kv in th.held.most_common(3)) or "nothing"
                print("%.6f tid %d  off CPU %.2f ms: sleep %.2f ms, woken by %s; queue %.2f ms "
                      "(CPU held by %s)" % (th.left, nxt, (t - th.left) * 1e3,
                                           (woke_at - th.left) * 1e3, who, (t - woke_at) * 1e3,
                                           queued))
            th.entered = t
            th.left = None
            th.woken = None
    print("%d stretches over %.1f ms in %d real-time engine threads" % (found, args.threshold_ms,
                                                                      len(threads)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
