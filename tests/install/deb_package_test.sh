#!/usr/bin/env bash
# cpack builds ztv_<version>_<arch>.deb whose dependencies name the packages
# of the libraries ztv links; unpacked into a scratch root with dpkg -x, the
# program runs from there (its version report, checked against the emulator).
#   deb_package_test.sh BUILD_DIR EMULATOR VERSION
set -euo pipefail
# A command that fails on its own ends the test: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
build=$1
emulator=$2
version=$3
scratch=$(mktemp -d)
source "$(dirname "$0")/emulator.sh"
trap 'stop_emulator; rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
deb=$scratch/pkg/ztv_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "FAIL: no $deb"; ls "$scratch/pkg"; exit 1; }

# Each shared library the program needs comes with a dependency on its package.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libcurl4* && $depends == *libssl3* ]] || fail "Depends: $depends"
while read -r library; do
  path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')
  [[ -n $path ]] || { fail "$library not found"; continue; }
  # The package database may name the file under /lib or under /usr/lib.
  owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null) || :
  package=${owner%%:*}
  [[ -n $package ]] || { fail "no package owns $path"; continue; }
  [[ " $depends," == *" $package "* || " $depends," == *" $package,"* ]] || fail "no dependency on $package ($library)"
done < <(readelf -d "$build/ztv" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')

dpkg -x "$deb" "$scratch/root"
for file in usr/bin/ztv usr/share/man/man1/ztv.1 usr/share/bash-completion/completions/ztv \
  usr/share/zsh/vendor-completions/_ztv; do
  [[ -f $scratch/root/$file ]] || fail "$file missing from the package"
done
[[ ! -e $scratch/root/usr/bin/ztv-emulator ]] || fail "the package carries the emulator"

start_emulator "$emulator" "$scratch"
mkdir "$scratch/home"
report=$(HOME=$scratch/home SSL_CERT_FILE=$EMU_CERT "$scratch/root/usr/bin/ztv" -version -server "$EMU_SERVER")
grep -qx "  CLI Version :    $version" <<<"$report" || fail "version report: $report"
! grep -q 'Error' <<<"$report" || fail "version report: $report"
exit $failed
