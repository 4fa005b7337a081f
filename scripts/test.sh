#!/usr/bin/env bash
# Builds everything and runs all tests: the Linux build in build/ (unit,
# emulator and end-to-end, the end-to-end group of ztv.exe under Wine among
# them) and the Windows build in build-windows/ (its unit tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/build-windows.sh
(cd build-windows && ctest --output-on-failure -j"$(nproc)" --timeout 300)
cd build
ctest --output-on-failure -j"$(nproc)" --timeout 300
