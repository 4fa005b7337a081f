#!/usr/bin/env bash
# Downloads by two builds of ztv and by curl against one emulator, in
# alternating rounds (the earlier build, this build, curl; RUNS rounds,
# default 5), so that the machine's load lands on all three alike:
#  1. a folder of COUNT (2000) files of 4 KiB: `ztv download -folder-id F`
#     (the batch form) and `ztv download -folder-id F -recursive`, against
#     bench/parallel_download.sh (curl, the same requests, 5 at once);
#  2. one file of SIZE_MIB (1024) MiB: `ztv download UID -output FILE`
#     against `curl -o` of its signed address (skipped with SIZE_MIB=0).
# BEFORE=DIR is the folder of the earlier build's `ztv` (required); BUILD
# the build measured and whose emulator serves. Prints the median of each
# contender's wall and CPU (user + system) times and the ratios to curl's,
# the load average before and after, and the core count.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${COUNT:-2000}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
before=$(realpath "${BEFORE:?BEFORE=DIR: the folder of the earlier build}")
# shellcheck source=bench/lib.sh
. bench/lib.sh
build=$(realpath "$build")

mkdir -p "$work/tree"
for i in $(seq 1 "$count"); do head -c 4096 /dev/urandom >"$work/tree/f$i.bin"; done
(cd "$work" && "$build/ztv" upload-file tree/ >/dev/null)
folder=$("$build/ztv" ls -json | jq -r '[.files[] | select(.name == "tree" and .type == "Folder")] | .[0].id')
if [ "$size_mib" != 0 ]; then
  head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
  (cd "$work" && "$build/ztv" upload-file big.bin >/dev/null)
  big_md5=$(md5sum "$work/big.bin" | cut -d' ' -f1)
  rm -f "$work/big.bin"
  big_uid=$("$build/ztv" ls -json | jq -r '.files[] | select(.name == "big.bin") | .uid')
fi

# One timed run: shape contender; appends "shape contender wall cpu".
timed() {
  local shape=$1 who=$2 out="$work/out-$1-$2" bin
  rm -rf "$out"
  mkdir -p "$out"
  case $who in before) bin=$before/ztv ;; after) bin=$build/ztv ;; esac
  case $shape-$who in
    batch-curl | recursive-curl)
      /usr/bin/time -f "%e %U %S" -o "$work/t" bash bench/parallel_download.sh "$server" "$cert" bench-key \
        "$folder" "$out" >/dev/null ;;
    batch-*) /usr/bin/time -f "%e %U %S" -o "$work/t" "$bin" download -folder-id "$folder" -output "$out" >/dev/null ;;
    recursive-*)
      /usr/bin/time -f "%e %U %S" -o "$work/t" "$bin" download -folder-id "$folder" -recursive -output "$out" \
        >/dev/null ;;
    big-curl)
      local url
      url=$(api GET "/api/v2/cli/files/$big_uid/download" | jq -r .fileUrl)
      /usr/bin/time -f "%e %U %S" -o "$work/t" curl -s -f --cacert "$cert" -o "$out/big.bin" "$url" ;;
    big-*) /usr/bin/time -f "%e %U %S" -o "$work/t" "$bin" download "$big_uid" -output "$out/big.bin" >/dev/null ;;
  esac
  # Every file arrived whole, or the round does not count.
  if [ "$shape" = big ]; then
    [ "$(md5sum "$out/big.bin" | cut -d' ' -f1)" = "$big_md5" ] || { echo "$shape $who: wrong bytes"; exit 1; }
  else
    local saved
    saved=$(find "$out" -type f -size 4096c | wc -l)
    [ "$saved" = "$count" ] || { echo "$shape $who: $saved of $count files saved"; exit 1; }
  fi
  rm -rf "$out"
  awk -v s="$shape" -v w="$who" '{ print s, w, $1, $2 + $3, $3 }' "$work/t" >>"$work/times"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
shapes="batch recursive"
[ "$size_mib" != 0 ] && shapes="$shapes big"
for _ in $(seq 1 "$runs"); do
  for shape in $shapes; do
    for who in before after curl; do timed "$shape" "$who"; done
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "cores $(nproc), $runs rounds, $count files of 4 KiB, $size_mib MiB; load average before: $load_before, after: $load_after"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for shape in $shapes; do
  declare -A wall cpu sys
  for who in before after curl; do
    wall[$who]=$(awk -v s="$shape" -v w="$who" '$1 == s && $2 == w { print $3 }' "$work/times" | median)
    cpu[$who]=$(awk -v s="$shape" -v w="$who" '$1 == s && $2 == w { print $4 }' "$work/times" | median)
    sys[$who]=$(awk -v s="$shape" -v w="$who" '$1 == s && $2 == w { print $5 }' "$work/times" | median)
  done
  awk -v s="$shape" -v bw="${wall[before]}" -v aw="${wall[after]}" -v cw="${wall[curl]}" \
    -v bc="${cpu[before]}" -v ac="${cpu[after]}" -v cc="${cpu[curl]}" \
    -v bs="${sys[before]}" -v as="${sys[after]}" -v cs="${sys[curl]}" 'BEGIN {
    printf "%-9s wall  before %.2f s (%.3f)  after %.2f s (%.3f)  curl %.2f s\n", s, bw, bw / cw, aw, aw / cw, cw
    printf "%-9s CPU   before %.2f s (%.3f)  after %.2f s (%.3f)  curl %.2f s; system: %.2f, %.2f, %.2f s\n", \
      "", bc, bc / cc, ac, ac / cc, cc, bs, as, cs
  }'
done
