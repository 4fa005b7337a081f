#!/usr/bin/env bash
# Installs the dependencies (the cross toolchain, Wine and the cross-built
# libraries among them) and cross-builds ztv.exe, ztv-jobs.exe and the unit
# tests for Windows on x86-64 into build-windows/. ZTV_WERROR=ON in the
# environment makes every warning an error. `cd build-windows && ctest` runs
# the unit tests under Wine; `cd build-windows && cpack` makes the zip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows-amd64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZTV_WERROR="${ZTV_WERROR:-OFF}" >/dev/null
cmake --build build-windows -j"$(nproc)"
