#!/usr/bin/env bash
# The main job: sets up a fresh Debian machine (only the packages the job
# needs), builds memlab, the host libraries and the plug-ins (no tests or
# benchmarks, build/main), simulates every deliverable in the test circuit
# and writes the gallery page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
echo "run: configuring build/main"
cmake --preset main >build/configure-main.log 2>&1 || { cat build/configure-main.log; exit 1; }
echo "run: building memlab and the plug-ins with $(nproc) jobs"
cmake --build --preset main -j "$(nproc)" >build/build-main.log 2>&1 || { tail -40 build/build-main.log; exit 1; }
echo "run: simulating every deliverable for the gallery"
./build/main/bin/memlab gallery --out build/main/gallery
