#!/usr/bin/env bash
# Installs the Debian packages ztv needs to build, package and test; with
# --bench also the tools the benchmarks measure with (jq, GNU time); with
# --fuzz the compiler and fuzzing engine of the fuzz targets (clang 19 and
# its libFuzzer, and the sanitizer runtimes clang links with: the default
# clang cannot compile this code base).
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  curl
  man-db mandoc zsh
  dpkg-dev file
  chromium openssl
)
for option in "$@"; do
  case "$option" in
    --bench) packages+=(jq time) ;;
    --fuzz) packages+=(clang-19 libclang-rt-19-dev libfuzzer-19-dev) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
