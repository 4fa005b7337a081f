#!/usr/bin/env bash
# The main job, end to end against the local emulator: start it with a
# temporary data folder, point a temporary HOME at it, upload a file, list
# it, download it, compare the bytes, stop the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/ztv ] && [ -x build/ztv-emulator ] || bash scripts/build.sh

work=$(mktemp -d)
emu_pid=""
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data" "$work/home" "$work/out"
build/ztv-emulator --port 0 --data "$work/data" --key demo-key >"$work/emulator.log" 2>&1 &
emu_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/emulator.log" 2>/dev/null && break
  sleep 0.1
done
line=$(grep "listening on" "$work/emulator.log")
server=$(echo "$line" | sed -E 's/.*listening on ([^ ]+).*/\1/')
cert=$(echo "$line" | sed -E 's/.* cert ([^ ]+).*/\1/')
echo "emulator: $server"

export HOME="$work/home" SSL_CERT_FILE="$cert"
ztv="$PWD/build/ztv"
# The configuration names the emulator as the server; the first command
# given -key stores the key beside it.
printf '{"key":"","server":"%s","scope":""}' "$server" >"$HOME/.ztv_config"

head -c $((20 * 1024 * 1024 + 12345)) /dev/urandom >"$work/report.bin"
echo "== upload"
"$ztv" upload-file "$work/report.bin" -key demo-key
echo "== list"
"$ztv" ls
echo "== download"
(cd "$work/out" && "$ztv" download report.bin)
cmp "$work/report.bin" "$work/out/report.bin"
echo "== downloaded bytes are identical to the uploaded ones"
