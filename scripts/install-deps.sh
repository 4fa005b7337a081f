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
  nginx-light tinyproxy
  python3
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 unzip
)
# Servers the end-to-end tests start by themselves, as unprivileged
# processes with their own configuration; their system services must never
# run.
services=(nginx tinyproxy)
for option in "$@"; do
  case "$option" in
    --bench) packages+=(jq time) ;;
    --fuzz) packages+=(clang-19 libclang-rt-19-dev libfuzzer-19-dev) ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # While installing, a policy that refuses every service start (when none
  # is there already), so that installing a server does not start it.
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
    own_policy=yes
  fi
  status=0
  { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } || status=$?
  [ -n "$own_policy" ] && $SUDO rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi

# Nothing starts the servers' system services at boot, and one that runs
# (installed before this script took care) is stopped.
for s in "${services[@]}"; do
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    if systemctl is-enabled --quiet "$s" 2>/dev/null || systemctl is-active --quiet "$s" 2>/dev/null; then
      $SUDO systemctl disable --now "$s" >/dev/null 2>&1 || true
    fi
  elif [ -x "/etc/init.d/$s" ]; then
    if ls /etc/rc[2-5].d/S*"$s" >/dev/null 2>&1; then $SUDO update-rc.d "$s" disable >/dev/null 2>&1 || true; fi
    if "/etc/init.d/$s" status >/dev/null 2>&1; then $SUDO "/etc/init.d/$s" stop >/dev/null 2>&1 || true; fi
  fi
done

# The Windows libraries of the cross build, made once per version.
bash "$(dirname "$0")/cross-libs.sh"
