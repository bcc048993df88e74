#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, when missing.
# Sourced by run.sh and test.sh; quick when everything is already there.
veldrun_packages=(
  build-essential cmake pkg-config
  portaudio19-dev libflac-dev libsndfile1-dev
  libvorbis-dev  # Ogg Vorbis: compressed SoundFont samples (vorbisfile), and the tests' encoder
  librtmidi-dev libjack-jackd2-dev jackd2 libsystemd-dev
  systemd     # systemd-analyze, which checks the shipped service unit
  libgtest-dev libgmock-dev libbenchmark-dev
  flac sox socat python3 timgm6mb-soundfont fluid-soundfont-gm
  locales     # de_DE's sources, from which the manifest-number test builds a decimal-comma locale
  fluidsynth  # the SoundFont peer the preset-listing tests and the compare scripts check against
)
# Only fuzz.sh needs these (clang with libFuzzer); the normal build uses g++.
veldrun_fuzz_packages=(clang libclang-rt-14-dev)

veldrun_install_missing() {
  local missing=()
  local p
  for p in "${veldrun_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq >&2 || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The build folder: build/ beside the sources unless VELDRUN_BUILD_DIR names another.
veldrun_build_dir="${VELDRUN_BUILD_DIR:-$veldrun_root/build}"

# veldrun_build [TARGET ...]: a Release build in the build folder; all targets when none is
# named. A folder already configured keeps its settings (the build reconfigures by itself
# when a CMakeLists.txt changes).
veldrun_build() {
  if [ ! -f "$veldrun_build_dir/CMakeCache.txt" ]; then
    cmake -S "$veldrun_root" -B "$veldrun_build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  local targets=()
  local t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$veldrun_build_dir" -j"$(nproc)" "${targets[@]}"
}
