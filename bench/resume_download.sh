#!/usr/bin/env bash
# A single download killed with SIGKILL at half, then continued by the same
# command: the continuing run asks only for the bytes its part file lacks.
# Two sizes: 1 GiB (several ranges at once) and 200 MiB (one stream).
# Compared in the same run with one uninterrupted download of the same
# file by the same build. Prints wall and CPU times of each, the share of
# the file the continuing run fetched, and whether every copy is exact.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh
unset ZTV_NO_RESUME
build=$(cd "$build" && pwd)  # the seeding runs start in the scratch folder
records="$HOME/.local/state/ztv/downloads"
runs=${RUNS:-3}
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "0-$((CORES - 1))")

# Stores SIZE MiB of random bytes as NAME; prints the UID, keeps the MD5 in $work/NAME.md5.
seed() {  # name size_mib
  head -c $(($2 * 1024 * 1024)) /dev/urandom >"$work/$1"
  md5sum "$work/$1" | cut -d' ' -f1 >"$work/$1.md5"
  (cd "$work" && ZTV_NO_RESUME=1 "$build/ztv" upload-file "$1" >/dev/null)
  rm -f "$work/$1"
  "$build/ztv" ls -json | jq -r --arg n "$1" '.files[] | select(.name == $n) | .uid'
}
# Bytes the download's record counts as already in its part file.
recorded() { cat "$records"/download-*.json 2>/dev/null | jq -s '[.[].ranges[].done] | add // 0'; }

for spec in "big.bin 1024" "medium.bin 200"; do
  read -r name mib <<<"$spec"
  uid=$(seed "$name" "$mib")
  size=$((mib * 1024 * 1024))
  rm -f "$work/rounds"
  for i in $(seq 1 "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out/whole" "$work/out/cut"
    sync
    /usr/bin/time -v -o "$work/whole.$i.time" "${pin[@]}" "$build/ztv" download "$uid" -output "$work/out/whole/" \
      >/dev/null
    sync
    # The storage stops at half the file: the stream (or the ranges past
    # half) stalls there, and the run is killed once its record counts the
    # half (written within 200 ms).
    api POST /__emulator/faults "{\"method\":\"GET\",\"pathPrefix\":\"/storage/download/\",\"drop\":true,
      \"dropAfterBytes\":$((size / 2)),\"stallMs\":60000,\"times\":5}" >/dev/null
    "${pin[@]}" "$build/ztv" download "$uid" -output "$work/out/cut/" >/dev/null 2>&1 &
    cut_pid=$!
    until [ "$(recorded)" -ge $((size / 2)) ]; do
      kill -0 "$cut_pid" 2>/dev/null || { echo "the run ended before half"; exit 1; }
      sleep 0.02
    done
    kill -9 "$cut_pid" 2>/dev/null || true
    api DELETE /__emulator/faults >/dev/null
    wait "$cut_pid" 2>/dev/null || true
    here=$(recorded)
    sync
    /usr/bin/time -v -o "$work/continued.$i.time" "${pin[@]}" "$build/ztv" download "$uid" \
      -output "$work/out/cut/" >"$work/continued.out"
    grep -q "^>> Resuming download of " "$work/continued.out" || { echo "not continued:"; cat "$work/continued.out"; exit 1; }
    exact=$(md5sum "$work/out/whole/$name" "$work/out/cut/$name" | awk -v m="$(cat "$work/$name.md5")" '$1 == m' | wc -l)
    echo "$(wall_s "$work/whole.$i.time") $(cpu_s "$work/whole.$i.time") $(wall_s "$work/continued.$i.time") \
$(cpu_s "$work/continued.$i.time") $here $exact" >>"$work/rounds"
  done
  awk -v cores="${CORES:-$(nproc)}" -v name="$name" -v mib="$mib" -v size="$size" '
  { for (i = 1; i <= NF; i++) sum[i] += $i; exact += ($6 == 2) }
  END {
    for (i = 1; i <= NF; i++) m[i] = sum[i] / NR
    printf "%s, %d MiB, cores %d, %d rounds; both copies exact in %d\n", name, mib, cores, NR, exact
    printf "left for the continuing run: %.3f of the file\n", 1 - m[5] / size
    printf "wall     whole %.2f s   continuing %.2f s   ratio %.3f (goal <= 0.6)\n", m[1], m[3], m[3] / m[1]
    printf "CPU      whole %.2f s   continuing %.2f s   ratio %.3f\n", m[2], m[4], m[4] / m[2]
  }' "$work/rounds"
  [ -n "${SHOW_ROUNDS:-}" ] && cat "$work/rounds" || true
done
