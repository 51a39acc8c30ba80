#!/usr/bin/env bash
# The thread test under ThreadSanitizer (the tsan preset): every method of
# every deliverable called from several threads at once on shared instances,
# each result compared with a single-threaded call. First makes sure
# ThreadSanitizer reports the race planted in a fixture. ML_TSAN_BUILD is the
# build folder (build/tsan); ML_SUBSYSTEMS, when set, limits it.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${ML_TSAN_BUILD:-build/tsan}

configure=()
[ -n "${ML_SUBSYSTEMS:-}" ] && configure+=("-DML_SUBSYSTEMS=$ML_SUBSYSTEMS")
cmake --preset tsan -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target ml_threads_test
test="$build/bin/ml_threads_test"
# ThreadSanitizer's fixed memory layout can clash with a kernel that
# randomises mappings over more address bits; run without randomisation
# where the system allows it.
run=()
setarch "$(uname -m)" -R true 2>/dev/null && run=(setarch "$(uname -m)" -R)
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if "${run[@]}" "$test" --gtest_also_run_disabled_tests --gtest_filter='ThreadsSelfCheck.*' >"$log" 2>&1; then
  echo "threads: ThreadSanitizer did not report the race planted in fixtures/static_cache.cpp" >&2
  exit 1
fi
if ! grep -q "ThreadSanitizer: data race" "$log" || ! grep -q "static_cache.cpp" "$log"; then
  tail -20 "$log" >&2
  echo "threads: the run on fixtures/static_cache.cpp failed, but not at the planted race" >&2
  exit 1
fi
echo "threads: self-check: ThreadSanitizer reported the planted race"

"${run[@]}" "$test" --gtest_brief=1
