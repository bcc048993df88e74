#!/usr/bin/env bash
# fuzz.sh [SECONDS] [TARGET ...]: builds the libFuzzer targets with clang into build-fuzz/ and
# runs each for SECONDS (default 60), one after the other, then prints per target its
# executions per second, coverage and run time. Inputs found go to build-fuzz/corpus/<target>/
# (the seeds in fuzz/corpus/ stay as they are); crashes to build-fuzz/artifacts/<target>/.
# Exit status: 0 when no target failed, 1 when one did, 77 when clang or libFuzzer is missing.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_commands fuzz_manifests fuzz_sf2 fuzz_flac fuzz_midifile fuzz_vorbis)
out="$root/build-fuzz"

veldrun_root="$root"  # tools/deps.sh reads it
source "$root/tools/deps.sh"
veldrun_install_missing "${veldrun_fuzz_packages[@]}" || true

probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe_dir/probe.cpp"
if ! command -v clang++ >/dev/null ||
   ! clang++ -fsanitize=fuzzer "$probe_dir/probe.cpp" -o "$probe_dir/probe" 2>/dev/null; then
  echo "fuzz.sh: skipped, clang++ with libFuzzer is not installed (packages clang, libclang-rt-14-dev)"
  exit 77
fi

mkdir -p "$out"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DVELDRUN_FUZZ=ON -DVELDRUN_BUILD_TESTS=OFF -DVELDRUN_BUILD_BENCH=OFF >"$out/build.log" 2>&1; then
  cat "$out/build.log"; exit 1
fi
build_args=()
for t in "${targets[@]}"; do build_args+=(--target "$t"); done
cmake --build "$out" -j2 "${build_args[@]}" >>"$out/build.log" 2>&1 || { tail -50 "$out/build.log"; exit 1; }

failed=0
printf '%-16s %10s %10s %8s %8s  %s\n' target execs exec/s cov ft result
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  log="$out/$t.log"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  # Leaks are reported too; an input slower than 10 s or a process over 2 GB is a failure.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/$t/" \
    "${dict[@]}" "$out/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1
  status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  ft="$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)"
  result=ok
  if [ $status -ne 0 ]; then
    result="FAILED (exit $status, log $log)"
    failed=1
  fi
  printf '%-16s %10s %10s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "$result ${seconds}s"
  [ $status -ne 0 ] && grep -E 'ERROR|SUMMARY|runtime error|output value|Test unit written' "$log" | head -20
done
exit $failed
