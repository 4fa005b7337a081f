#!/usr/bin/env bash
# Memory and CPU of `ztv ls` of a large listing: a reply of ENTRIES entries
# (50,000 by default, about 11 MB) served by the emulator for every listing
# request, printed as the table and with -json, against `jq .` of the same
# reply file. Peak resident memory is also taken of `ztv ls` of an empty
# listing, and the figure that counts is what the large listing adds to it,
# as a multiple of the reply's size. Prints the mean CPU time and the peak
# RSS of each over RUNS runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
entries=${ENTRIES:-50000}
# shellcheck source=bench/lib.sh
. bench/lib.sh

# The reply, and a fault rule answering every listing with it.
python3 - "$entries" "$work/listing.json" "$work/rule.json" "$work/empty.json" <<'EOF'
import json, sys
n, listing, rule, empty = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
files = [{"id": 100000 + i, "uid": "file-A1b2C3d4E5f6G7h8I9j0%04d-%d" % (i % 10000, i + 1),
          "name": "report-%06d-final.csv" % i, "type": "UserFile", "locked": i % 7 == 0, "state": "closed",
          "added_by": "someone", "created_at": "2026-12-20T10:11:12.000Z", "file_size": 1000 + 37 * i}
         for i in range(n)]
body = json.dumps({"meta": {"scope": "private", "path": "/"}, "files": files}, separators=(",", ":"))
open(listing, "w").write(body)
json.dump({"method": "GET", "pathPrefix": "/api/files/cli", "status": 200, "body": body, "times": -1}, open(rule, "w"))
json.dump({"method": "GET", "pathPrefix": "/api/files/cli", "status": 200, "times": -1,
           "body": '{"meta":{"scope":"private","path":"/"},"files":[]}'}, open(empty, "w"))
EOF
rule() {  # file
  curl -s -f --cacert "$cert" -X DELETE "https://$server/__emulator/faults" >/dev/null
  curl -s -f --cacert "$cert" -X POST "https://$server/__emulator/faults" -H "Content-Type: application/json" \
    --data-binary @"$1" >/dev/null
}
reply_bytes=$(stat -c %s "$work/listing.json")

# measure NAME COMMAND...: mean CPU seconds and peak RSS (MiB) over the runs.
measure() {
  local name=$1 cpu=0 rss=0 r
  shift
  for i in $(seq 1 "$runs"); do
    /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt"
    cpu=$(echo "$cpu $(cpu_s "$work/time.txt")" | awk '{print $1 + $2}')
    r=$(rss_mib "$work/time.txt")
    rss=$(echo "$rss $r" | awk '{print ($2 > $1) ? $2 : $1}')
  done
  echo "$name $(echo "$cpu $runs" | awk '{printf "%.3f", $1 / $2}') $rss"
}

rule "$work/empty.json"
base=$(measure empty "$build/ztv" ls)
rule "$work/rule.json"
{
  measure ls "$build/ztv" ls
  measure ls-json "$build/ztv" ls -json
  measure jq jq . "$work/listing.json"
} >"$work/results.txt"

awk -v base="$base" -v bytes="$reply_bytes" -v n="$entries" -v cores="$(nproc)" '
  BEGIN { split(base, b, " "); mib = bytes / 1048576
          printf "entries %d, reply %.1f MiB, cores %d; empty listing: peak RSS %.1f MiB\n", n, mib, cores, b[3] }
  { cpu[$1] = $2; rss[$1] = $3 }
  END {
    printf "%-8s %10s %14s %22s\n", "", "CPU (s)", "peak RSS (MiB)", "added / reply (goal <= 3)"
    for (k in cpu) if (k != "jq") printf "%-8s %10.3f %14.1f %22.2f\n", k, cpu[k], rss[k], (rss[k] - b[3]) / mib
    printf "%-8s %10.3f %14.1f\n", "jq .", cpu["jq"], rss["jq"]
    printf "CPU ratio ztv/jq: ls %.2f, ls -json %.2f (goal <= 1)\n", cpu["ls"] / cpu["jq"], cpu["ls-json"] / cpu["jq"]
  }' "$work/results.txt"
