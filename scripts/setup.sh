#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests use.
# Safe to run repeatedly: packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc-multilib g++-multilib
  libgtest-dev googletest libbenchmark-dev
  binutils file python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
