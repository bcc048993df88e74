#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole suite; non-zero on any failure.
set -euo pipefail
veldrun_root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$veldrun_root/tools/deps.sh"
veldrun_install_missing
veldrun_build
cd "$veldrun_build_dir"
ctest --output-on-failure -j"$(nproc)" "$@"
