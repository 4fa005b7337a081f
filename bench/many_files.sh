#!/usr/bin/env bash
# Many small files on one emulator in one run, where the cost per request
# (connections, handshakes) is what counts:
#  1. folder upload of COUNT (10000) files of 4 KiB: `ztv upload-file tree/`
#     against bench/keepalive_upload.py, the same requests with the same
#     number of workers (4) on kept-alive connections;
#  2. batch download of the folder ztv uploaded: `ztv download -folder-id`
#     against curl with the same requests (the listing, the bulk_download
#     calls of 25 files, the GETs of the signed addresses), 5 at once, on
#     reused connections (bench/parallel_download.sh);
#  3. the TCP connections ztv opens for that download (counted with strace
#     in a second run; not timed).
# The reference runs first each time (FIRST=ztv: the upload of ztv first),
# so the emulator holds more files when ztv runs. Prints wall and CPU times (the tool's own, from
# /usr/bin/time), the emulator's CPU during each, and the core count.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${COUNT:-10000}
# shellcheck source=bench/lib.sh
. bench/lib.sh
build=$(realpath "$build")
command -v strace >/dev/null || { echo "strace is needed to count connections"; exit 1; }

mkdir -p "$work/tree" "$work/ref-tree"
for i in $(seq 1 "$count"); do head -c 4096 /dev/urandom >"$work/tree/f$i.bin"; done
cp -r "$work/tree/." "$work/ref-tree/"

# ---- 1. folder upload
up_ref() {
  local t0 t1
  t0=$(emu_ticks)
  /usr/bin/time -v -o "$work/up-ref.time" python3 bench/keepalive_upload.py "$server" "$cert" bench-key \
    "$work/ref-tree" 4 >"$work/up-ref.out"
  t1=$(emu_ticks)
  eur=$((t1 - t0))
}
up_ztv() {
  local t0 t1
  t0=$(emu_ticks)
  (cd "$work" && /usr/bin/time -v -o "$work/up-ztv.time" "$build/ztv" upload-file tree/ >"$work/up-ztv.out")
  t1=$(emu_ticks)
  euz=$((t1 - t0))
}
if [ "${FIRST:-ref}" = ztv ]; then up_ztv; up_ref; else up_ref; up_ztv; fi
ref_folder=$(cat "$work/up-ref.out")
ztv_folder=$("$build/ztv" ls -json | jq -r '[.files[] | select(.name == "tree" and .type == "Folder")] | .[0].id')
files_in() { "$build/ztv" ls -json -folder-id "$1" | jq '[.files[] | select(.type == "UserFile")] | length'; }
up_ok_ref=$(files_in "$ref_folder")
up_ok_ztv=$(files_in "$ztv_folder")

# ---- 2. batch download
mkdir -p "$work/out/ref" "$work/out/ztv" "$work/out/count"
e3=$(emu_ticks)
/usr/bin/time -v -o "$work/down-ref.time" bash bench/parallel_download.sh "$server" "$cert" bench-key \
  "$ztv_folder" "$work/out/ref" >/dev/null
e4=$(emu_ticks)
/usr/bin/time -v -o "$work/down-ztv.time" "$build/ztv" download -folder-id "$ztv_folder" -output "$work/out/ztv" \
  >"$work/down-ztv.out"
e5=$(emu_ticks)
down_ok_ref=$(find "$work/out/ref" -type f -size 4096c | wc -l)
down_ok_ztv=$(cmp_count=0; for f in "$work"/tree/*; do
  cmp -s "$f" "$work/out/ztv/$(basename "$f")" && cmp_count=$((cmp_count + 1)); done; echo "$cmp_count")

# ---- 3. connections of the download
strace -f -qq -e trace=connect -o "$work/connect.trace" \
  "$build/ztv" download -folder-id "$ztv_folder" -output "$work/out/count" >/dev/null
port=${server##*:}
connections=$(grep -c "sin_port=htons($port)" "$work/connect.trace" || true)

awk -v n="$count" -v cores="$(nproc)" -v tck="$tck" \
  -v uzw="$(wall_s "$work/up-ztv.time")" -v uzc="$(cpu_s "$work/up-ztv.time")" \
  -v urw="$(wall_s "$work/up-ref.time")" -v urc="$(cpu_s "$work/up-ref.time")" \
  -v dzw="$(wall_s "$work/down-ztv.time")" -v dzc="$(cpu_s "$work/down-ztv.time")" \
  -v drw="$(wall_s "$work/down-ref.time")" -v drc="$(cpu_s "$work/down-ref.time")" \
  -v eur="$eur" -v euz="$euz" -v edr=$((e4 - e3)) -v edz=$((e5 - e4)) \
  -v uor="$up_ok_ref" -v uoz="$up_ok_ztv" -v dor="$down_ok_ref" -v doz="$down_ok_ztv" -v conn="$connections" 'BEGIN {
  printf "cores %d, %d files of 4 KiB\n", cores, n
  printf "1. folder upload (files stored: ztv %d, keep-alive script %d)\n", uoz, uor
  printf "   wall  ztv %.2f s   script %.2f s   ratio %.3f (goal <= 1.0)\n", uzw, urw, uzw / urw
  printf "   CPU   ztv %.2f s   script %.2f s   ratio %.3f (goal <= 1.5)\n", uzc, urc, uzc / urc
  printf "   emulator CPU during ztv %.2f s, during the script %.2f s\n", euz / tck, eur / tck
  printf "2. batch download (files saved whole: ztv %d, curl %d)\n", doz, dor
  printf "   wall  ztv %.2f s   curl %.2f s   ratio %.3f (goal <= 1.0)\n", dzw, drw, dzw / drw
  printf "   CPU   ztv %.2f s   curl %.2f s   ratio %.3f (goal <= 1.5)\n", dzc, drc, dzc / drc
  printf "   emulator CPU during ztv %.2f s, during curl %.2f s\n", edz / tck, edr / tck
  printf "3. TCP connections ztv opened for the download: %d (goal <= 2 per worker and host: 5 x 2 x 2 = 20)\n", conn
}'
