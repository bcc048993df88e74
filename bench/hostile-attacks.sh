#!/usr/bin/env bash
# Hostile input against a live engine, one fresh veldrun-sampler per attack and run: the
# longest audio period, the late periods, resident memory before, at its peak and after,
# and whether the engine still answers and plays. A measurement, not a test (not in ctest).
# Run as root (the audio thread is put at SCHED_FIFO with chrt); cyclictest (Debian's
# rt-tests), when installed, first measures the machine's own wake-up latency.
#
# usage: bench/hostile-attacks.sh [BUILD_DIR] [-- options of bench/hostile_attacks.py]
#   BUILD_DIR  holds a release veldrun-sampler (default: build beside this script's folder)
#   options    --runs N (default 3; the table shows medians), --only NAME,...,
#              --priority thread|process|none, --control-seconds S (default 20)
# Each run's line names its audio thread; to learn why a period ran long, record a trace
# (perf sched record -a -o FILE -- bench/hostile-attacks.sh ...) and read it with
# bench/trace_long_periods.py FILE.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
if [[ $# -gt 0 && "$1" != "--" && "$1" != -* ]]; then
    build="$1"
    shift
fi
[[ "${1:-}" == "--" ]] && shift
if [[ ! -x "$build/veldrun-sampler" ]]; then
    echo "hostile-attacks: no veldrun-sampler in $build (build it first)" >&2
    exit 2
fi
echo "machine: $(nproc) cores, $(uptime)" >&2
exec python3 "$here/hostile_attacks.py" --build "$build" "$@"
