#!/usr/bin/env bash
# cpack in the Windows build makes ztv-<version>-windows-amd64.zip holding
# ztv.exe, ztv-jobs.exe, the README and docs/WINDOWS.md; each program imports only DLLs of
# Windows itself, and unpacked it starts under Wine (its flag parser answers;
# -version asks the service for the latest version, which the end-to-end
# group checks against the emulator).
#   windows_zip_test.sh BUILD_DIR VERSION
set -euo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
build=$(cd "$1" && pwd)
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log"
  exit 1
}
name=ztv-$version-windows-amd64
zip=$scratch/pkg/$name.zip
[[ -f $zip ]] || { echo "FAIL: no $zip"; ls "$scratch/pkg"; exit 1; }
listed=$(unzip -Z1 "$zip" | grep -v "/$" | LC_ALL=C sort | tr "\n" " ")
expected="$name/README.md $name/docs/WINDOWS.md $name/ztv-jobs.exe $name/ztv.exe "
[[ $listed == "$expected" ]] || fail "the zip holds: $listed"
unzip -q "$zip" -d "$scratch/out"

# The DLLs every Windows system has; nothing else may be needed.
system=" ADVAPI32.dll bcrypt.dll CRYPT32.dll KERNEL32.dll msvcrt.dll ntdll.dll SHELL32.dll WS2_32.dll Secur32.dll iphlpapi.dll USER32.dll "
for program in ztv.exe ztv-jobs.exe; do
  while read -r dll; do
    [[ $system == *" $dll "* ]] || fail "$program imports $dll"
  done < <(x86_64-w64-mingw32-objdump -p "$scratch/out/$name/$program" | sed -n 's/.*DLL Name: //p')
  status=0
  report=$(WINEDEBUG=-all WINEPREFIX="$build/wineprefix" wine "$scratch/out/$name/$program" -no-such-flag 2>&1) || status=$?
  [[ $status -eq 2 && $report == *"flag provided but not defined: -no-such-flag"* ]] ||
    fail "$program -no-such-flag: status $status, $report"
done
[ "$failed" -eq 0 ] && echo "ok: $name.zip"
exit "$failed"
