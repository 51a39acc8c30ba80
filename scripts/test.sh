#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the native suite, the
# 32-bit (i386) suite, the native suite under ASan/UBSan, then each extra check
# in scripts/checks/ (cross-built targets under Wine, fuzzing, threads).
# Every step runs even when an earlier one fails; the closing line counts them.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --for tests || { echo "setup failed"; exit 1; }

jobs=$(nproc)
passed=0
failed=()

step() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "--- $name: passed ($((SECONDS - start)) s)"
  else
    failed+=("$name")
    echo "--- $name: FAILED ($((SECONDS - start)) s)"
  fi
}

preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}

for p in default i386 sanitize; do
  step "build and test: $p" preset "$p"
done
for check in scripts/checks/*.sh; do
  [ -e "$check" ] && step "check: $check" bash "$check"
done

for f in "${failed[@]}"; do echo "failed step: $f"; done
echo "steps: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
