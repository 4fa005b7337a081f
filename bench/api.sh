#!/usr/bin/env bash
# One-request latency: `ztv api -route ...` against curl sending the same
# POST (same headers, same body) to the same local emulator, interleaved,
# in one run. Prints the mean wall time of each and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-100}
[ -x build/ztv ] && [ -x build/ztv-emulator ] || bash scripts/build.sh

work=$(mktemp -d)
emu_pid=""
cleanup() { [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/data" "$work/home"
build/ztv-emulator --port 0 --data "$work/data" --key bench-key >"$work/emu.log" 2>&1 &
emu_pid=$!
for _ in $(seq 1 100); do grep -q "listening on" "$work/emu.log" && break; sleep 0.1; done
line=$(grep "listening on" "$work/emu.log")
server=$(echo "$line" | sed -E 's/.*listening on ([^ ]+).*/\1/')
cert=$(echo "$line" | sed -E 's/.* cert ([^ ]+).*/\1/')
export HOME="$work/home" SSL_CERT_FILE="$cert"
printf '{"key":"bench-key","server":"%s","scope":""}' "$server" >"$HOME/.ztv_config"

route="files/create_folder"
payload='{"name":"bench"}'
ztv_once() { build/ztv api -route "$route" -json-payload "$payload" >/dev/null; }
curl_once() {
  curl -s -o /dev/null --cacert "$cert" -X POST "https://$server/api/$route" \
    -H "User-Agent: Zentrova CLI/2.12.0 (linux/amd64)" -H "Authorization: Key bench-key" \
    -H "Content-Type: application/json" --data "$payload"
}
ztv_once; curl_once  # warm the page cache

ztv_ns=0; curl_ns=0
for _ in $(seq 1 "$runs"); do
  t0=$(date +%s%N); ztv_once; t1=$(date +%s%N); curl_once; t2=$(date +%s%N)
  ztv_ns=$((ztv_ns + t1 - t0)); curl_ns=$((curl_ns + t2 - t1))
done
awk -v z="$ztv_ns" -v c="$curl_ns" -v n="$runs" -v cores="$(nproc)" 'BEGIN {
  printf "runs %d, cores %d\nztv api  mean %.2f ms\ncurl     mean %.2f ms\nratio ztv/curl %.3f (goal <= 1.2)\n",
    n, cores, z / n / 1e6, c / n / 1e6, z / c }'
