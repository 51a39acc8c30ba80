#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests use.
# Safe to run repeatedly: packages already present are left alone.
set -euo pipefail

packages=(
  # build and tests
  cmake ninja-build g++ gcc-multilib g++-multilib
  libgtest-dev googletest libbenchmark-dev
  binutils file python3
  # host tools: command line, data files, solver, plots
  libcli11-dev nlohmann-json3-dev libsundials-dev gnuplot-nox
  # memlab fit: Levenberg-Marquardt least squares
  libceres-dev
  # cross builds of the real targets and their checks
  mingw-w64 clang lld llvm
  # fuzzing and sanitizer runtimes
  libclang-rt-14-dev
  # independent simulator used as a peer in tests and benchmarks
  ngspice
)
# Windows test runs: wine for both pointer widths.
wine_packages=(wine wine64 wine32:i386)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_i386=1
fi
for p in "${wine_packages[@]}"; do installed "$p" || missing+=("$p"); done

if ((${#missing[@]})) || ((need_i386)); then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
