#!/usr/bin/env bash
# The real target binaries: builds the 32-bit and 64-bit Windows modules (with
# the stand-in host DLLs and the test suite) and the 64-bit macOS bundles,
# then
#   - runs the test suite of each Windows build once under Wine, in a private
#     prefix made here: conformance and every component's own tests against
#     every .mexw32/.mexw64 (export name, imported DLLs and machine included);
#   - compares every registered value and method output of each Windows module
#     with the Linux variant of the same target (build/i386 for win32,
#     build/default for win64): bit for bit, except values that pass through
#     pow, exp, sin or cos (tests/cross/probe.cpp says which);
#   - checks that the 32-bit Windows modules compute in SSE2, not x87, registers;
#   - checks the structure of every macOS bundle (tests/cross/check_bundles.sh);
#   - checks that every deliverable of 64-bit Windows ships for macOS and 32-bit
#     Windows as well.
#
# Build folders: ML_CROSS_BUILD (default build) holds win32/, win64/, maci64/;
# ML_REFERENCE_X86_64 and ML_REFERENCE_I386 (default build/default, build/i386)
# are the Linux builds, configured here when missing. ML_SUBSYSTEMS, when set,
# limits the cross builds; the reference builds must hold the same subsystems.
set -euo pipefail
cd "$(dirname "$0")/../.."

root=${ML_CROSS_BUILD:-build}
ref_x86_64=${ML_REFERENCE_X86_64:-build/default}
ref_i386=${ML_REFERENCE_I386:-build/i386}
jobs=$(nproc)
configure=()
[ -n "${ML_SUBSYSTEMS:-}" ] && configure+=("-DML_SUBSYSTEMS=$ML_SUBSYSTEMS")

step() { echo "--- cross: $1 (${SECONDS}s)"; }

for preset in win32 win64 maci64; do
  step "build $preset"
  cmake --preset "$preset" -B "$root/$preset" "${configure[@]}" >/dev/null
  if [ "$preset" = maci64 ]; then
    cmake --build "$root/$preset" -j "$jobs" --target ml_plugins
  else
    cmake --build "$root/$preset" -j "$jobs" --target ml_plugins ml_tests ml_probe
  fi
done
for ref in "$ref_x86_64:default" "$ref_i386:i386"; do
  dir=${ref%:*}
  [ -f "$dir/CMakeCache.txt" ] || cmake --preset "${ref#*:}" -B "$dir" "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" --target ml_plugins ml_probe ml_libm_perturb
done

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
step "Wine prefix"
wine wineboot --init >/dev/null 2>&1

failed=0
for target in win32 win64; do
  build="$root/$target"
  ref=$ref_x86_64
  [ "$target" = win32 ] && ref=$ref_i386

  step "$target: test suite under Wine"
  # The tests of a deliverable that ships for 32-bit Windows only have no
  # variant in the 64-bit build, which GoogleTest reports as a failure of
  # its own; the Linux runs still catch a suite that is never instantiated.
  filter=()
  [ "$target" = win64 ] && filter=("--gtest_filter=-GoogleTestVerification.UninstantiatedParameterizedTestSuite*")
  wine "$build/bin/ml_tests.exe" --gtest_brief=1 "${filter[@]}" || failed=1

  step "$target: every value against the Linux variant ($ref)"
  "$ref/bin/ml_probe" dump "$ref/plugins/plugins.tsv" "$target" "$tmp/$target.linux"
  LD_PRELOAD="$PWD/$ref/lib/libm_perturb.so" \
    "$ref/bin/ml_probe" dump "$ref/plugins/plugins.tsv" "$target" "$tmp/$target.perturbed"
  wine "$build/bin/ml_probe.exe" dump "$build/plugins/plugins.tsv" "$target" "$tmp/$target.wine"
  "$ref_x86_64/bin/ml_probe" compare "$tmp/$target.linux" "$tmp/$target.perturbed" "$tmp/$target.wine" || failed=1

  # The comparison must notice one changed bit in a value that is exact
  # everywhere, and a change in the sixth hex digit of one that passes through
  # the math functions.
  awk -F'\t' 'BEGIN { OFS = "\t" }
    !done && $2 == "d" && $1 ~ /eqn_tdf_p/ { $3 = substr($3, 1, 15) (substr($3, 16) == "0" ? "1" : "0"); done = 1 }
    { print }' "$tmp/$target.wine" >"$tmp/$target.altered"
  moved=$(awk -F'\t' 'NR == FNR { if ($2 == "d") moved[$1] = $3; next }
    $2 == "d" && ($1 in moved) && moved[$1] != $3 && $3 !~ /^(7ff|fff)/ { print $1; exit }' \
    "$tmp/$target.perturbed" "$tmp/$target.linux")
  [ -z "$moved" ] || awk -F'\t' -v key="$moved" 'BEGIN { OFS = "\t" }
    $1 == key { $3 = substr($3, 1, 5) (substr($3, 6, 1) == "0" ? "8" : "0") substr($3, 7) }
    { print }' "$tmp/$target.wine" >"$tmp/$target.altered_math"
  for altered in "$tmp/$target.altered" ${moved:+"$tmp/$target.altered_math"}; do
    if "$ref_x86_64/bin/ml_probe" compare "$tmp/$target.linux" "$tmp/$target.perturbed" "$altered" >/dev/null; then
      echo "FAIL $target: the comparison accepts an altered dump ($(basename "$altered"))"
      failed=1
    fi
  done
done

step "win32: SSE2 arithmetic, no x87"
# x87 loads, stores and exchanges carry the double results of functions (the
# 32-bit calling convention); any other x87 instruction computes in x87 registers.
while IFS=$'\t' read -r name _ file; do
  x87=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$file" |
    awk '$1 ~ /^[0-9a-f]+:$/ && $2 ~ /^f/ && $2 !~ /^f(ld|st|stp)[lst]?$|^f(ldz|ld1|xch)$/ { print $2 }' | sort -u | tr '\n' ' ')
  if [ -n "$x87" ]; then
    echo "FAIL $name.mexw32: x87 instructions $x87"
    failed=1
  fi
done <"$root/win32/plugins/plugins.tsv"

step "maci64: bundle structure"
"$ref_x86_64/bin/ml_probe" paths "$ref_x86_64/plugins/plugins.tsv" >"$tmp/paths"
bash tests/cross/check_bundles.sh "$root/maci64/plugins/plugins.tsv" "$tmp/paths" || failed=1

step "targets of each deliverable"
names() { cut -f1 "$root/$1/plugins/plugins.tsv" | sort; }
if [ "$(names win64)" != "$(names maci64)" ]; then
  echo "FAIL: the 64-bit Windows and macOS deliverables differ:"
  diff <(names win64) <(names maci64) || true
  failed=1
fi
if [ -n "$(comm -23 <(names win64) <(names win32))" ]; then
  echo "FAIL: not built for 32-bit Windows: $(comm -23 <(names win64) <(names win32) | tr '\n' ' ')"
  failed=1
fi
echo "deliverables: $(names win32 | wc -l) for win32, $(names win64 | wc -l) for win64, $(names maci64 | wc -l) for maci64"

step "done"
exit "$failed"
