#!/usr/bin/env bash
# tools/soak.sh [MINUTES] [CLIENTS] [RATE]: the soak test at length (default 10 minutes,
# 4 clients, 500 lines per second per client) against the real engine on the null backend.
# Prints the figures (lines sent, RSS at start, middle and end, audio kept) and the verdict.
set -euo pipefail
veldrun_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$veldrun_root/tools/deps.sh"
veldrun_install_missing
veldrun_build test_app veldrun-sampler
VELDRUN_SOAK_SECONDS=$(( ${1:-10} * 60 )) VELDRUN_SOAK_CLIENTS="${2:-4}" \
VELDRUN_SOAK_RATE="${3:-500}" \
  "$veldrun_root/build/tests/test_app" --gtest_filter='Soak.*'
