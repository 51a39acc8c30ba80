#!/usr/bin/env bash
# Format and lint checks of our code:
#   - every tracked C and C++ file is formatted as .clang-format says
#     (clang-format --dry-run; a file that differs fails, with the lines);
#   - clang-tidy (the checks in .clang-tidy, every finding an error) over the
#     non-plug-in code: host library and stand-in host, simulator, circuits, memlab,
#     benchmarks and test support, with the compile commands of the default
#     build (configured here when missing).
# ML_LINT_BUILD names another build folder with compile_commands.json.
set -uo pipefail
cd "$(dirname "$0")/../.."

jobs=$(nproc)
build=${ML_LINT_BUILD:-build/default}
failed=0

# Tracked files (every file below the tree but the build folders outside git).
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- "$@"
  else
    local args=()
    for pattern in "$@"; do args+=(-o -path "./$pattern"); done
    find . -path ./build -prune "${args[@]}" -print0 | sed -z 's|^\./||'
  fi
}

echo "--- lint: clang-format"
if sources '*.c' '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror; then
  echo "clang-format: every file formatted"
else
  echo "clang-format: the files above differ from .clang-format (clang-format -i FILE formats one)"
  failed=1
fi

echo "--- lint: clang-tidy"
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset default -B "$build" >/dev/null || exit 1
fi
if sources 'host/*.cpp' 'sim/*.cpp' 'fit/*.cpp' 'circuit/*.cpp' 'tools/*.cpp' 'bench/*.cpp' 'tests/support/*.cpp' \
    | xargs -0 -r -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null; then
  echo "clang-tidy: no findings"
else
  echo "clang-tidy: findings above"
  failed=1
fi
exit $failed
