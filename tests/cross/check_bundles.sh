#!/usr/bin/env bash
# Structural checks of the macOS bundles, which cannot run here:
#   check_bundles.sh <plugins.tsv of the maci64 build> <component paths>
# The component paths are "name<TAB>target<TAB>path" lines (ml_probe paths on
# the x86-64 Linux build, which makes every target's variant). Each bundle must
# be an x86-64 Mach-O bundle exporting only _mexFunction, load the five host
# libraries through @loader_path and nothing but the system library besides,
# and carry the macOS component path and neither Windows one.
set -euo pipefail

list=$1
paths=$2
expected_dylibs="/usr/lib/libSystem.B.dylib
@loader_path/libmat.dylib
@loader_path/libmex.dylib
@loader_path/libmwne_mli.dylib
@loader_path/libmwphysmod_foundation_util.dylib
@loader_path/libmx.dylib"

path_of() {  # name target
  awk -F'\t' -v n="$1" -v t="$2" '$1 == n && $2 == t { print $3 }' "$paths"
}

failures=0
count=0
fail() {
  echo "FAIL $1: $2"
  failures=$((failures + 1))
}

while IFS=$'\t' read -r name variant file; do
  [ -n "$name" ] || continue
  count=$((count + 1))
  # magic cputype cpusubtype caps filetype ...
  header=$(llvm-objdump --macho --private-header "$file" 2>/dev/null | awk '$1 ~ /^MH_MAGIC/ { print $1, $2, $5 }' || true)
  if [ "$header" != "MH_MAGIC_64 X86_64 BUNDLE" ]; then
    fail "$name" "not a 64-bit x86-64 Mach-O bundle (header: ${header:-none})"
    continue
  fi

  exported=$(llvm-nm --extern-only --defined-only --just-symbol-name "$file")
  [ "$exported" = _mexFunction ] || fail "$name" "exported symbols are {$(echo $exported)}, not only _mexFunction"
  trie=$(llvm-objdump --macho --exports-trie "$file" | awk 'NR > 3 { print $2 }')
  [ "$trie" = _mexFunction ] || fail "$name" "export trie holds {$(echo $trie)}, not only _mexFunction"

  dylibs=$(llvm-objdump --macho --dylibs-used "$file" | awk 'NR > 1 { print $1 }' | sort)
  [ "$dylibs" = "$expected_dylibs" ] || fail "$name" "loads {$(echo $dylibs)}, not the five host libraries through @loader_path and the system library"

  strings=$(llvm-strings --all "$file")
  mac=$(path_of "$name" maci64)
  if [ -z "$mac" ]; then
    fail "$name" "no macOS component path known for it"
  elif ! grep -qxF -- "$mac" <<<"$strings"; then
    fail "$name" "does not carry its macOS component path \"$mac\""
  fi
  for target in win32 win64; do
    win=$(path_of "$name" $target)
    if [ -n "$win" ] && [ "$win" != "$mac" ] && grep -qxF -- "$win" <<<"$strings"; then
      fail "$name" "carries the $target component path \"$win\""
    fi
  done
done <"$list"

if [ "$count" -eq 0 ]; then
  echo "FAIL: $list lists no bundle"
  exit 1
fi
echo "macOS bundles: $count checked, $failures failures"
[ "$failures" -eq 0 ]
