#!/usr/bin/env bash
# Rebuilds the demo factory bank (FactoryBank/ at the repository root) from the synthesizer in
# tools/make-factory-bank.cpp. Needs g++ and libFLAC (tools/deps.sh installs them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -o "$work/make-factory-bank" "$root/tools/make-factory-bank.cpp" \
    $(pkg-config --cflags --libs flac)
rm -rf "$root/FactoryBank"
"$work/make-factory-bank" "$root/FactoryBank"
du -sh "$root/FactoryBank"
