#!/usr/bin/env bash
# Builds everything and runs all tests (unit, emulator and end-to-end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 300
