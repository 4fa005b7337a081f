#!/usr/bin/env bash
# Load on one emulator in one run:
#  1. `ztv upload-file tree/`: a folder of FILES (2000) small files (1 B to
#     4 KiB), BATCH (500) of them in tree/batch, the rest in ten folders of
#     a second level;
#  2. `ztv download '*' -folder-id <tree/batch>`: the parallel way, 500 files.
# Each run is sampled from /proc every few milliseconds: the most threads,
# open descriptors and resident memory it had. Every file is then compared
# with its source (the service's copies through a second download of the
# whole tree). Prints the figures, the wall and CPU times and the core count.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${FILES:-2000}
batch=${BATCH:-500}
# shellcheck source=bench/lib.sh
. bench/lib.sh
build=$(realpath "$build")

tree="$work/tree"
mkdir -p "$tree/batch"
for i in $(seq 0 $((files - 1))); do
  if [ "$i" -lt "$batch" ]; then f="$tree/batch/f$i.bin"; else
    mkdir -p "$tree/more/d$((i % 10))"
    f="$tree/more/d$((i % 10))/g$i.bin"
  fi
  head -c $((1 + (i * 37) % 4096)) /dev/urandom >"$f"
done

# Runs a command in the background and samples it until it ends; prints
# "status peak-threads peak-descriptors peak-rss-KiB wall-seconds cpu-seconds"
# (the CPU time as last seen, a few milliseconds before the end).
sampled() {
  local start pid threads=0 fds=0 rss=0 ticks=0 t r s k v
  start=$(date +%s%N)
  "$@" >"$work/sampled.out" 2>&1 &
  pid=$!
  while :; do
    t=0 r=0 s=Z
    { while read -r k v _; do
        case "$k" in State:) s=$v ;; Threads:) t=$v ;; VmHWM:) r=$v ;; esac
      done <"/proc/$pid/status"; } 2>/dev/null || true
    [ "$s" = Z ] && break
    local open=(/proc/"$pid"/fd/*) st=()
    read -r -a st <"/proc/$pid/stat" 2>/dev/null || true
    [ "${#st[@]}" -gt 14 ] && ticks=$((st[13] + st[14]))
    [ "$t" -gt "$threads" ] && threads=$t
    [ "$r" -gt "$rss" ] && rss=$r
    [ "${#open[@]}" -gt "$fds" ] && fds=${#open[@]}
    sleep 0.002
  done
  local status=0
  wait "$pid" || status=$?
  local wall_ns=$(($(date +%s%N) - start))
  awk -v s="$status" -v t="$threads" -v f="$fds" -v r="$rss" -v w="$wall_ns" -v c="$ticks" -v tck="$tck" \
    'BEGIN { printf "%d %d %d %d %.2f %.2f\n", s, t, f, r, w / 1e9, c / tck }'
}

cd "$work"
e0=$(emu_ticks)
read -r up_status up_threads up_fds up_rss up_wall up_cpu < <(sampled "$build/ztv" upload-file tree/)
e1=$(emu_ticks)
uploaded=$(grep -c '^>> Uploaded:  ' sampled.out || true)
tree_id=$("$build/ztv" ls -json | jq -r '.files[] | select(.name == "tree") | .id')
batch_id=$("$build/ztv" ls -json -folder-id "$tree_id" | jq -r '.files[] | select(.name == "batch") | .id')
mkdir -p out
read -r down_status down_threads down_fds down_rss down_wall down_cpu < \
  <(sampled "$build/ztv" download '*' -folder-id "$batch_id" -output out/)
downloaded=$(grep -c '^Downloaded ' sampled.out || true)
batch_intact=$(cd out && for f in *; do cmp -s "$f" "../tree/batch/$f" && echo ok; done | wc -l)

# The service's copy of the whole tree, fetched back and compared.
mkdir -p back
"$build/ztv" download -folder-id "$tree_id" -recursive -output back/ >/dev/null
tree_intact=$(cd tree && find . -type f | while read -r f; do cmp -s "$f" "../back/$f" && echo ok; done | wc -l)

awk -v cores="$(nproc)" -v files="$files" -v batch="$batch" \
  -v us="$up_status" -v ut="$up_threads" -v uf="$up_fds" -v ur="$up_rss" -v uw="$up_wall" -v uc="$up_cpu" \
  -v un="$uploaded" -v ti="$tree_intact" -v ue="$((e1 - e0))" -v tck="$tck" \
  -v ds="$down_status" -v dt="$down_threads" -v df="$down_fds" -v dr="$down_rss" -v dw="$down_wall" -v dc="$down_cpu" \
  -v dn="$downloaded" -v bi="$batch_intact" 'BEGIN {
  printf "cores %d\n", cores
  printf "1. folder upload of %d files: exit %d, %d uploaded, %d intact on the service\n", files, us, un, ti
  printf "   peak threads %d, peak open descriptors %d, peak RSS %.1f MiB\n", ut, uf, ur / 1024
  printf "   wall %.2f s, ztv CPU %.2f s, emulator CPU %.2f s\n", uw, uc, ue / tck
  printf "2. batch download of %d files: exit %d, %d downloaded, %d intact\n", batch, ds, dn, bi
  printf "   peak threads %d, peak open descriptors %d, peak RSS %.1f MiB\n", dt, df, dr / 1024
  printf "   wall %.2f s, ztv CPU %.2f s\n", dw, dc
}'
