#!/usr/bin/env bash
# Installs the dependencies and builds ztv, the emulator and the tests into
# build/. ZTV_WERROR=ON in the environment makes every warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZTV_WERROR="${ZTV_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
