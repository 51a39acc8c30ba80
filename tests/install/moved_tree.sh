#!/usr/bin/env bash
# An installed tree works wherever it is moved:
#   moved_tree.sh BUILD_DIR SOURCE_DIR [sanitized]
# installs the build into a temporary prefix, moves the prefix, and runs
# memlab from there with no help from the environment; nothing installed may
# name the build or source folder (except in a sanitized build, whose
# diagnostics carry the source file names), and every library and plug-in
# must resolve its host libraries inside the moved tree.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/first" --strip >"$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install"; }
mv "$scratch/first" "$scratch/moved"
tree=$scratch/moved
clean_env=(env -u LD_LIBRARY_PATH -u MEMLAB_PRESETS -u MEMLAB_PLUGIN_LIST)

if [ "${3:-}" != sanitized ]; then
  for dir in "$build" "$source"; do
    if named=$(grep -rlF "$dir" "$tree"); then fail "installed files name $dir: $named"; fi
  done
fi

# Run paths: memlab, its modules and every plug-in find libne_mli.so and
# libphysmod_foundation_util.so in the moved tree's lib/.
[ -x "$tree/bin/memlab" ] || fail "no bin/memlab"
plugins=$(find "$tree/lib/memlab/plugins" -name '*.so')
[ -n "$plugins" ] || fail "no plug-ins installed under lib/memlab/plugins"
for file in "$tree/bin/memlab" $(find "$tree/lib/memlab" -maxdepth 1 -name '*.so') $plugins; do
  for lib in libne_mli.so libphysmod_foundation_util.so; do
    resolved=$("${clean_env[@]}" ldd "$file" | awk -v l="$lib" '$1 == l { print $3 }')
    [ -z "$resolved" ] || [ "$(realpath "$resolved")" = "$tree/lib/$lib" ] || fail "$file takes $lib from ${resolved:-nowhere}"
  done
done

cd "$scratch"
"${clean_env[@]}" "$tree/bin/memlab" --version >version.txt || fail "memlab --version"
grep -q "plug-in list $tree/lib/memlab/plugins/plugins.tsv" version.txt || fail "--version: $(cat version.txt)"

# Every listed plug-in is a file of the moved tree, and as many as the build made.
"${clean_env[@]}" "$tree/bin/memlab" list >list.txt || fail "memlab list"
[ "$(wc -l <list.txt)" -eq "$(grep -c . "$build/plugins/plugins.tsv")" ] || fail "memlab list shows $(wc -l <list.txt) plug-ins"
while read -r _ _ file; do
  case $file in "$tree"/lib/memlab/plugins/*) [ -f "$file" ] || fail "listed $file is missing" ;; *) fail "listed $file is outside the tree" ;; esac
done <list.txt

# A run with the installed presets.
"${clean_env[@]}" "$tree/bin/memlab" simulate HPmemristor_Joglekar --out run.csv >run.txt 2>run.err ||
  fail "memlab simulate: $(cat run.err)"
grep -q "preset default" run.txt || fail "simulate did not use the default preset: $(cat run.txt)"
[ "$(grep -vc '^#' run.csv)" -gt 100 ] || fail "run.csv has $(grep -vc '^#' run.csv) lines"
# memlab fit loads the fitter's module from the moved tree (where the build
# has it): the data file is then what it complains of.
if [ -f "$build/lib/memlab/memlab_fit.so" ]; then
  [ -f "$tree/lib/memlab/memlab_fit.so" ] || fail "no lib/memlab/memlab_fit.so installed"
  if "${clean_env[@]}" "$tree/bin/memlab" fit HPmemristor_Joglekar --data none.csv --free R_on >fit.txt 2>fit.err; then fail "memlab fit without data succeeded"; fi
  grep -q "cannot read data file none.csv" fit.err || fail "memlab fit in the moved tree: $(cat fit.err)"
fi
echo "installed tree moved to $tree: memlab ran there"
