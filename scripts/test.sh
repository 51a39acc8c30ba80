#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the native suite, the
# 32-bit (i386) suite, the native suite under ASan/UBSan, then each extra check
# in scripts/checks/ (cross-built targets, fuzzing, ...).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
for preset in default i386 sanitize; do
  echo "=== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "=== check: $check"
  bash "$check"
done
