#!/usr/bin/env bash
# The emulator's cost per request must not grow with what it holds, so that
# the other benchmarks measure the client. One emulator, two folder uploads
# of small files (1 B to 4 KiB) with `ztv upload-file DIR`: first SMALL
# (1,000) files, then LARGE (10,000) more, so the second upload runs against
# an emulator holding from 1,000 to 11,000 files. The emulator's CPU time
# (user + system, from /proc) is read before and after each; the figure is
# its CPU time per uploaded file, and the ratio of the two (goal <= 1.2).
# A state file written whole after every change, or a listing that scans
# every node, shows here as a ratio near LARGE / SMALL.
set -euo pipefail
cd "$(dirname "$0")/.."
small=${SMALL:-1000}
large=${LARGE:-10000}
# shellcheck source=bench/lib.sh
. bench/lib.sh
build=$(realpath "$build")

make_tree() {  # folder count
  mkdir -p "$1"
  for i in $(seq 0 $(($2 - 1))); do head -c $((1 + (i * 37) % 4096)) /dev/urandom >"$1/f$i.bin"; done
}

# Uploads a folder; prints "files-uploaded wall-seconds emulator-cpu-seconds".
upload() {  # folder
  local e0 e1 t0 t1 n
  e0=$(emu_ticks)
  t0=$(date +%s%N)
  # A failed upload still gives its figures; the files it uploaded are counted.
  (cd "$work" && "$build/ztv" upload-file "$1" >"$work/upload.out" 2>&1) || grep -v '^>> ' "$work/upload.out" | sort | uniq -c >&2
  t1=$(date +%s%N)
  e1=$(emu_ticks)
  n=$(grep -c '^>> Uploaded:  ' "$work/upload.out" || true)
  awk -v n="$n" -v w=$((t1 - t0)) -v c=$((e1 - e0)) -v tck="$tck" 'BEGIN { printf "%d %.2f %.2f\n", n, w / 1e9, c / tck }'
}

make_tree "$work/small" "$small"
make_tree "$work/large" "$large"
read -r sn sw sc < <(upload small)
read -r ln lw lc < <(upload large)
awk -v cores="$(nproc)" -v sn="$sn" -v sw="$sw" -v sc="$sc" -v ln="$ln" -v lw="$lw" -v lc="$lc" \
  -v s="$small" -v l="$large" 'BEGIN {
  printf "cores %d\n", cores
  printf "%d files: %d uploaded, wall %.2f s, emulator CPU %.2f s, %.2f ms per file\n", s, sn, sw, sc, 1000 * sc / sn
  printf "%d files: %d uploaded, wall %.2f s, emulator CPU %.2f s, %.2f ms per file\n", l, ln, lw, lc, 1000 * lc / ln
  printf "ratio of CPU per file, %d to %d: %.2f (goal <= 1.2)\n", l, s, (lc / ln) / (sc / sn)
}'
[ "$sn" -eq "$small" ] && [ "$ln" -eq "$large" ]
