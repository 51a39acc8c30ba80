#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the main job:
# every deliverable simulated in the test circuit with its default preset,
# plotted and tabled on one HTML page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

./build/default/bin/memlab list
./build/default/bin/memlab gallery --out build/default/gallery
