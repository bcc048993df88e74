#!/usr/bin/env bash
# Installs what is missing, builds every program (Release) and starts the engine in the
# foreground on the bundled demo bank. Extra arguments go to the engine (see --help).
set -euo pipefail
veldrun_root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$veldrun_root/tools/deps.sh"
veldrun_install_missing
veldrun_build programs
exec "$veldrun_build_dir/veldrun-sampler" "$@"
