#!/usr/bin/env bash
# A folder upload of COUNT (2,000) small files killed with SIGKILL at half,
# then continued by the same command: the continuing run skips the files
# the first one closed, removes the ones it left open and sends the rest.
# Compared in the same run with one uninterrupted upload of the same folder
# by the same build. Prints wall and CPU times of each, and whether every
# file arrived once, closed and whole.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${COUNT:-2000}
# shellcheck source=bench/lib.sh
. bench/lib.sh
unset ZTV_NO_RESUME
build=$(cd "$build" && pwd)  # the runs start in the scratch folder

mkdir -p "$work/tree"
for i in $(seq 1 "$count"); do
  d="$work/tree/d$((i % 20))"
  mkdir -p "$d"
  head -c $((1024 + i % 4096)) /dev/urandom >"$d/f$i.bin"
done
cat "$work"/tree/*/* >/dev/null  # in the page cache for every run
half=$((count / 2))

runs=${RUNS:-3}
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "0-$((CORES - 1))")
folder_id() { "$build/ztv" mkdir "$1" -json | jq -r .id; }
# Files below a service folder as "state name" lines, each file once per copy.
files_below() {  # folder id
  local json
  json=$("$build/ztv" ls -json -folder-id "$1")
  echo "$json" | jq -r '.files[] | select(.type == "UserFile") | "\(.state) \(.name)"'
  for sub in $(echo "$json" | jq -r '.files[] | select(.type == "Folder") | .id'); do files_below "$sub"; done
}
check() {  # folder id -> "files closed-once open"
  files_below "$1" | awk '{ n++; if ($1 == "closed") c[$2]++; else o++ }
    END { once = 0; for (k in c) if (c[k] == 1) once++; printf "%d %d %d\n", n, once, o + 0 }'
}

for i in $(seq 1 "$runs"); do
  whole=$(folder_id "whole-$i")
  (cd "$work" && /usr/bin/time -v -o "$work/whole.$i.time" "${pin[@]}" "$build/ztv" upload-file tree \
    -folder-id "$whole" >"$work/whole.out")

  # The first $half chunk PUTs are served (after 1 ms: a rule needs an
  # effect); every later one waits a minute, and the run is killed once the
  # journal shows the half stored.
  into=$(folder_id "cut-$i")
  api DELETE /__emulator/journal >/dev/null
  api POST /__emulator/faults "[{\"method\":\"PUT\",\"pathPrefix\":\"/storage/upload/\",\"delayMs\":1,\"times\":$half},
    {\"method\":\"PUT\",\"pathPrefix\":\"/storage/upload/\",\"delayMs\":60000,\"times\":-1}]" >/dev/null
  (cd "$work" && exec "${pin[@]}" "$build/ztv" upload-file tree -folder-id "$into" >"$work/cut.out" 2>&1) &
  cut_pid=$!
  until [ "$(api GET /__emulator/journal | jq '[.[] | select(.method == "PUT")] | length')" -ge "$half" ]; do
    sleep 0.05
  done
  kill -9 "$cut_pid" 2>/dev/null || true
  wait "$cut_pid" 2>/dev/null || true
  api DELETE /__emulator/faults >/dev/null
  api DELETE /__emulator/journal >/dev/null
  (cd "$work" && /usr/bin/time -v -o "$work/continued.$i.time" "${pin[@]}" "$build/ztv" upload-file tree \
    -folder-id "$into" >"$work/continued.out")
  grep -q "^>> Resuming upload of tree" "$work/continued.out" || { echo "not continued:"; head "$work/continued.out"; exit 1; }
  sent=$(api GET /__emulator/journal | jq '[.[] | select(.method == "PUT")] | length')
  echo "$(check "$whole") $(check "$into")" >>"$work/checks"
  echo "$(wall_s "$work/whole.$i.time") $(cpu_s "$work/whole.$i.time") $(wall_s "$work/continued.$i.time") \
$(cpu_s "$work/continued.$i.time") $sent" >>"$work/rounds"
done

awk -v count="$count" '{ ok += ($1 == count && $2 == count && $3 == 0 && $4 == count && $5 == count && $6 == 0) }
  END { printf "rounds where both folders hold every file once, closed, no open file: %d of %d\n", ok, NR }' \
  "$work/checks"
awk -v cores="${CORES:-$(nproc)}" -v runs="$runs" -v count="$count" -v half="$half" '
{ for (i = 1; i <= NF; i++) sum[i] += $i }
END {
  for (i = 1; i <= NF; i++) m[i] = sum[i] / NR
  printf "cores %d, %d files, killed after %d stored, %d rounds\n", cores, count, half, runs
  printf "files sent by the continuing run: %.1f\n", m[5]
  printf "wall     whole %.2f s   continuing %.2f s   ratio %.3f (goal <= 0.6)\n", m[1], m[3], m[3] / m[1]
  printf "CPU      whole %.2f s   continuing %.2f s   ratio %.3f\n", m[2], m[4], m[4] / m[2]
}' "$work/rounds"
[ -n "${SHOW_ROUNDS:-}" ] && cat "$work/rounds" "$work/checks" || true
