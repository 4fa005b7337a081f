#!/usr/bin/env bash
# One-request latency: `ztv api -route ...` against curl sending the same
# POST (same headers, same body) to the same local emulator, interleaved,
# in one run. Prints the mean wall time of each and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-100}
# shellcheck source=bench/lib.sh
. bench/lib.sh

route="files/create_folder"
payload='{"name":"bench"}'
ztv_once() { "$build/ztv" api -route "$route" -json-payload "$payload" >/dev/null; }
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
