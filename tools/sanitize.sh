#!/usr/bin/env bash
# Sanitizer runs: the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), and the threaded tests built with ThreadSanitizer (build-tsan). Non-zero on
# any test failure or sanitizer report.
# Usage: tools/sanitize.sh [asan] [tsan]   (both when neither is named)
set -euo pipefail
veldrun_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$veldrun_root/tools/deps.sh"
veldrun_install_missing

# The tests that run several threads on one engine or server.
threaded_tests='FileLocking*:ControlSocket*:NullAudioBackend*:AudioCallback*'

# sanitized_build DIR SANITIZERS [TARGET ...]
sanitized_build() {
  local dir="$veldrun_root/$1" sanitizers="$2"
  shift 2
  local targets=() t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake -S "$veldrun_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELDRUN_SANITIZE="$sanitizers" -DVELDRUN_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

# ThreadSanitizer needs the classic address layout on kernels with wide mmap randomisation.
no_aslr() {
  if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

# The soak's memory check does not apply here: AddressSanitizer keeps freed memory in its
# quarantine (up to 256 MB), so the process grows by design. The soak runs in the normal build.
run_asan() {
  sanitized_build build-asan address,undefined
  cd "$veldrun_root/build-asan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=$veldrun_root/tools/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$(nproc)" -E '^Soak\.'
}

run_tsan() {
  sanitized_build build-tsan thread test_engine
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    no_aslr "$veldrun_root/build-tsan/tests/test_engine" --gtest_filter="$threaded_tests"
}

modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(tsan asan)
for mode in "${modes[@]}"; do
  case "$mode" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;;
  esac
done
