#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

./build/default/bin/memlab list
./build/default/bin/memlab describe negresistor
