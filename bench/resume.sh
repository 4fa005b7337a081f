#!/usr/bin/env bash
# A 1 GiB upload cut at half, then continued: the second run hashes the
# stored half again and sends the other half. Compared in the same run with
# a whole upload of the same file by the same build. Prints wall and CPU
# times of each, and whether every copy arrived whole.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${SIZE_MIB:-1024}
# shellcheck source=bench/lib.sh
. bench/lib.sh
unset ZTV_NO_RESUME

file="$work/random-${size_mib}MiB.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null  # in the page cache for every run
md5=$(md5sum "$file" | cut -d' ' -f1)
# Default settings: 16 MiB chunks for this size; the cut lets half of them in.
chunks=$(((size_mib + 15) / 16))
half=$((chunks / 2))

uid_of() { sed -nE 's#.*/home/files/(file-[^ ]+)$#\1#p' "$1"; }

runs=${RUNS:-3}
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "0-$((CORES - 1))")
for i in $(seq 1 "$runs"); do
  /usr/bin/time -v -o "$work/full.$i.time" "${pin[@]}" "$build/ztv" upload-file "$file" >"$work/full.out"
  full=$(uid_of "$work/full.out")
  [ -n "$full" ] || { echo "whole upload failed:"; cat "$work/full.out"; exit 1; }

  # The first $half PUTs are served (after a pause of 1 ms: a rule needs an
  # effect), every later one refused: the run ends
  # with half the chunks stored and its record kept.
  api POST /__emulator/faults "[{\"method\":\"PUT\",\"pathPrefix\":\"/storage/upload/\",\"delayMs\":1,\"times\":$half},
    {\"method\":\"PUT\",\"pathPrefix\":\"/storage/upload/\",\"status\":403,\"times\":-1}]" >/dev/null
  /usr/bin/time -v -o "$work/cut.$i.time" "${pin[@]}" "$build/ztv" upload-file "$file" >"$work/cut.out" || true
  api DELETE /__emulator/faults >/dev/null
  api DELETE /__emulator/journal >/dev/null
  /usr/bin/time -v -o "$work/resumed.$i.time" "${pin[@]}" "$build/ztv" upload-file "$file" >"$work/resumed.out"
  resumed=$(uid_of "$work/resumed.out")
  grep -q "^>> Resuming upload" "$work/resumed.out" || { echo "not resumed:"; cat "$work/resumed.out"; exit 1; }
  sent=$(api GET /__emulator/journal | jq '[.[] | select(.method == "PUT")] | length')
  echo "$full $resumed" >>"$work/uploaded"
  echo "$(wall_s "$work/full.$i.time") $(cpu_s "$work/full.$i.time") $(wall_s "$work/resumed.$i.time") \
$(cpu_s "$work/resumed.$i.time") $sent" >>"$work/rounds"
done

stored=0
while read -r a b; do
  for u in "$a" "$b"; do [ "$(served_md5 "$u")" = "$md5" ] && stored=$((stored + 1)); done
done <"$work/uploaded"

awk -v cores="${CORES:-$(nproc)}" -v stored="$stored" -v runs="$runs" -v chunks="$chunks" -v half="$half" '
{ for (i = 1; i <= NF; i++) sum[i] += $i }
END {
  for (i = 1; i <= NF; i++) m[i] = sum[i] / NR
  printf "cores %d, %d chunks, cut after %d, %d rounds, copies stored with the right digest: %d of %d\n", \
    cores, chunks, half, runs, stored, 2 * runs
  printf "chunks sent by the continued run: %.1f\n", m[5]
  printf "wall     whole %.2f s   continued %.2f s   ratio %.3f (goal about 0.5)\n", m[1], m[3], m[3] / m[1]
  printf "CPU      whole %.2f s   continued %.2f s   ratio %.3f\n", m[2], m[4], m[4] / m[2]
}' "$work/rounds"
[ -n "${SHOW_ROUNDS:-}" ] && cat "$work/rounds" || true
