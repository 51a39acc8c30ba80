#!/usr/bin/env bash
# Lays out the distribution tree: one folder per target (win32, win64, maci64)
# holding every deliverable built for it, and MANIFEST.txt listing each file
# with its size in bytes and its SHA-256 sum.
#
#   bash scripts/package.sh [folder]        (default: dist)
#
# Builds the plug-ins of the win32, win64 and maci64 presets first (in the
# folders scripts/checks/cross.sh uses: ML_CROSS_BUILD, default build).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-dist}
root=${ML_CROSS_BUILD:-build}
configure=()
[ -n "${ML_SUBSYSTEMS:-}" ] && configure+=("-DML_SUBSYSTEMS=$ML_SUBSYSTEMS")
targets=(win32 win64 maci64)

if [ -e "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/MANIFEST.txt" ]; then
  echo "package: $out exists and is not a distribution tree; choose another folder" >&2
  exit 1
fi

for target in "${targets[@]}"; do
  cmake --preset "$target" -B "$root/$target" "${configure[@]}" >/dev/null
  cmake --build "$root/$target" -j "$(nproc)" --target ml_plugins
done

rm -rf "$out"
mkdir -p "$out"
for target in "${targets[@]}"; do
  mkdir -p "$out/$target"
  while IFS=$'\t' read -r name variant file; do
    [ -n "$name" ] || continue
    cp "$file" "$out/$target/"
  done <"$root/$target/plugins/plugins.tsv"
done

(
  cd "$out"
  printf 'file\tbytes\tsha256\n'
  for target in "${targets[@]}"; do
    for file in "$target"/*; do
      [ -f "$file" ] || continue
      printf '%s\t%s\t%s\n' "$file" "$(stat -c %s "$file")" "$(sha256sum "$file" | cut -d' ' -f1)"
    done
  done
) >"$out/MANIFEST.txt.tmp"
mv "$out/MANIFEST.txt.tmp" "$out/MANIFEST.txt"

for target in "${targets[@]}"; do
  echo "package: $out/$target: $(find "$out/$target" -type f | wc -l) deliverables"
done
echo "package: $out/MANIFEST.txt"
