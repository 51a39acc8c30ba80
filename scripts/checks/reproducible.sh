#!/usr/bin/env bash
# Reproducible deliverables: one deliverable per target, built in the usual
# folder (build/<target>, made by cross.sh, configured here when missing)
# and again in a second folder with another path, must be byte-identical
# (macOS bundles included: their UUID is derived from the content).
#   ML_REPRO_DELIVERABLE (default HPmemristor) picks the deliverable.
set -euo pipefail
cd "$(dirname "$0")/../.."

name=${ML_REPRO_DELIVERABLE:-HPmemristor}
second=build/reproducible/second-folder
jobs=$(nproc)
failed=0
for target in win32 win64 maci64; do
  case $target in
    win32) suffix=.mexw32 arch=i386 ;;
    win64) suffix=.mexw64 arch=x86_64 ;;
    maci64) suffix=.mexmaci64 arch=x86_64 ;;
  esac
  module=plugins/$target-$arch/$name$suffix
  for dir in "build/$target" "$second/$target"; do
    [ -f "$dir/build.ninja" ] || cmake --preset "$target" -B "$dir" >/dev/null
    cmake --build "$dir" -j "$jobs" --target "${name}__$target" >/dev/null
  done
  if cmp -s "build/$target/$module" "$second/$target/$module"; then
    echo "reproducible: $target $name$suffix identical ($(stat -c %s "build/$target/$module") bytes, sha256 $(sha256sum "build/$target/$module" | cut -c1-16)...)"
  else
    echo "FAIL reproducible: $target $name$suffix differs between build/$target and $second/$target:"
    cmp -l "build/$target/$module" "$second/$target/$module" | head -5
    failed=1
  fi
done
exit $failed
