#!/usr/bin/env bash
# Downloads from one emulator in one run:
#  1. a 1 GiB file: `ztv download` (single way, progress line on, four
#     ranges at once) against
#     `curl -o` of a signed storage address of the same file;
#  2. 200 files of 1 MiB: `ztv download -folder-id` (parallel way) against a
#     loop of 200 sequential `curl -o` of the files' signed addresses.
# Prints wall and CPU times, peak resident memory and the core count.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${SIZE_MIB:-1024}
count=${COUNT:-200}
# shellcheck source=bench/lib.sh
. bench/lib.sh

# Stores a local file on the emulator as one chunk; prints its UID.
store() {  # path name folder_id
  local md5 bytes id reply url uid
  md5=$(md5sum "$1" | cut -d' ' -f1)
  bytes=$(stat -c %s "$1")
  id=$(api POST /api/create_file \
    "{\"name\":\"$2\",\"description\":\"\",\"folder_id\":\"$3\",\"scope\":\"\",\"parent_type\":\"\",\"parent_id\":\"\"}" |
    jq -r .id)
  reply=$(api GET "/api/v2/files/$id/upload-url?index=1&md5=$md5&size=$bytes")
  url=$(echo "$reply" | jq -r .url)
  local headers=()
  while IFS= read -r h; do headers+=(-H "$h"); done < <(echo "$reply" | jq -r '.headers | to_entries[] | "\(.key): \(.value)"')
  curl -s -f --cacert "$cert" -T "$1" "${headers[@]}" -o /dev/null "$url"
  api POST /api/close_file "{\"id\":\"$id\"}" | jq -r '.file_uid // .uid // empty'
  echo "$id" >>"$work/ids"
}

# ---- 1. one large file
big="$work/random-${size_mib}MiB.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$big"
store "$big" big.bin "" >/dev/null
big_uid=$("$build/ztv" ls -json | jq -r '.files[] | select(.name == "big.bin") | .uid')
[ -n "$big_uid" ] || { echo "seeding the large file failed"; exit 1; }
big_md5=$(md5sum "$big" | cut -d' ' -f1)
rm -f "$big"
big_url=$(api GET "/api/v2/cli/files/$big_uid/download" | jq -r .fileUrl)
curl -s -f --cacert "$cert" -o /dev/null "$big_url"  # the emulator's copy in the page cache

# Runs alternate, each into an empty folder, the copy removed after it is
# checked; the medians of RUNS runs are reported.
runs=${RUNS:-3}
ok1=0
for r in $(seq 1 "$runs"); do
  mkdir -p "$work/out/ztv" "$work/out/curl"
  sync
  e0=$(emu_ticks)
  /usr/bin/time -v -o "$work/ztv1.$r.time" "$build/ztv" download "$big_uid" -output "$work/out/ztv/" >"$work/ztv1.out"
  e1=$(emu_ticks)
  sync
  e2=$(emu_ticks)
  /usr/bin/time -v -o "$work/curl1.$r.time" curl -s -f --cacert "$cert" -o "$work/out/curl/big.bin" "$big_url"
  e3=$(emu_ticks)
  emu_ztv=$((${emu_ztv:-0} + e1 - e0)); emu_curl=$((${emu_curl:-0} + e3 - e2))
  ok1=$((ok1 + $(md5sum "$work/out/ztv/big.bin" "$work/out/curl/big.bin" | awk -v m="$big_md5" '$1 == m' | wc -l)))
  rm -rf "$work/out/ztv" "$work/out/curl"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
stat1() {  # tool measure
  for r in $(seq 1 "$runs"); do "$2" "$work/$1.$r.time"; done | median
}
max1() { for r in $(seq 1 "$runs"); do "$2" "$work/$1.$r.time"; done | sort -g | tail -1; }

# ---- 2. many small files
folder=$(api POST /api/files/create_folder '{"name":"small","parent_folder_id":"","scope":"private"}' | jq -r '.id // .folder_id')
for i in $(seq 1 "$count"); do
  head -c $((1024 * 1024)) /dev/urandom >"$work/s.bin"
  store "$work/s.bin" "small-$i.bin" "$folder" >/dev/null
done
rm -f "$work/s.bin"
uids=$("$build/ztv" ls -json -folder-id "$folder" | jq -c '[.files[] | select(.type == "UserFile") | .uid]')
[ "$(echo "$uids" | jq length)" = "$count" ] || { echo "seeding the small files failed"; exit 1; }
api POST /api/files/bulk_download "{\"ids\":$uids}" | jq -r '.[].url' >"$work/urls"

mkdir -p "$work/out/ztv" "$work/out/curl"
/usr/bin/time -v -o "$work/ztv2.time" "$build/ztv" download -folder-id "$folder" -output "$work/out/ztv" \
  >"$work/ztv2.out"
cat >"$work/loop.sh" <<EOF
n=0
while read -r url; do
  n=\$((n + 1))
  curl -s -f --cacert "$cert" -o "$work/out/curl/\$n.bin" "\$url" || exit 1
done <"$work/urls"
EOF
/usr/bin/time -v -o "$work/curl2.time" bash "$work/loop.sh"
got_ztv=$(find "$work/out/ztv" -type f -size 1048576c | wc -l)
got_curl=$(find "$work/out/curl" -type f -size 1048576c | wc -l)

awk -v zw="$(stat1 ztv1 wall_s)" -v cw="$(stat1 curl1 wall_s)" \
  -v zc="$(stat1 ztv1 cpu_s)" -v cc="$(stat1 curl1 cpu_s)" \
  -v zr="$(max1 ztv1 rss_mib)" -v cr="$(max1 curl1 rss_mib)" -v ok="$ok1" -v runs="$runs" \
  -v mib="$size_mib" -v cores="$(nproc)" -v ez="$emu_ztv" -v ec="$emu_curl" -v tck="$tck" 'BEGIN {
  printf "cores %d\n", cores
  printf "1. one file of %d MiB, medians of %d runs, copies with the right digest: %d of %d\n", mib, runs, ok, 2 * runs
  printf "   wall     ztv %.2f s   curl -o %.2f s   ratio %.3f (goal <= 0.6)\n", zw, cw, zw / cw
  printf "   CPU      ztv %.2f s   curl -o %.2f s   ratio %.3f (goal <= 1.2)\n", zc, cc, zc / cc
  printf "   peak RSS (highest of the runs) ztv %.1f MiB (goal < 64 MiB), curl %.1f MiB\n", zr, cr
  printf "   emulator CPU per run: %.2f s during ztv, %.2f s during curl\n", ez / tck / runs, ec / tck / runs
}'
awk -v zw="$(wall_s "$work/ztv2.time")" -v cw="$(wall_s "$work/curl2.time")" \
  -v zr="$(rss_mib "$work/ztv2.time")" -v n="$count" -v gz="$got_ztv" -v gc="$got_curl" 'BEGIN {
  printf "2. %d files of 1 MiB, saved whole: ztv %d, curl loop %d\n", n, gz, gc
  printf "   wall     ztv %.2f s   %d sequential curl %.2f s   ratio %.3f (goal <= 0.5)\n", zw, n, cw, zw / cw
  printf "   peak RSS ztv %.1f MiB\n", zr
}'
