#!/usr/bin/env bash
# Downloads from one emulator in one run:
#  1. a 1 GiB file: `ztv download` (single way, progress line on) against
#     `curl -o` of a signed storage address of the same file;
#  2. 200 files of 1 MiB: `ztv download -folder-id` (parallel way) against a
#     loop of 200 sequential `curl -o` of the files' signed addresses.
# Prints wall and CPU times, peak resident memory and the core count.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
size_mib=${SIZE_MIB:-1024}
count=${COUNT:-200}
[ -x "$build/ztv" ] && [ -x "$build/ztv-emulator" ] || bash scripts/build.sh

work=$(mktemp -d)
emu_pid=""
cleanup() { [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/data" "$work/home" "$work/out"
"$build/ztv-emulator" --port 0 --data "$work/data" --key bench-key >"$work/emu.log" 2>&1 &
emu_pid=$!
for _ in $(seq 1 100); do grep -q "listening on" "$work/emu.log" && break; sleep 0.1; done
line=$(grep "listening on" "$work/emu.log")
server=$(echo "$line" | sed -E 's/.*listening on ([^ ]+).*/\1/')
cert=$(echo "$line" | sed -E 's/.* cert ([^ ]+).*/\1/')
export HOME="$work/home" SSL_CERT_FILE="$cert"
printf '{"key":"bench-key","server":"%s","scope":""}' "$server" >"$HOME/.ztv_config"

field() { grep -F "$2" "$1" | sed -E 's/.*: //'; }
wall_s() {
  field "$1" "Elapsed (wall clock)" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
cpu_s() { echo "$(field "$1" "User time") $(field "$1" "System time")" | awk '{print $1 + $2}'; }
rss_mib() { echo "$(field "$1" "Maximum resident set size")" | awk '{printf "%.1f", $1 / 1024}'; }
api() {  # method path [body]
  curl -s -f --cacert "$cert" -X "$1" "https://$server$2" -H "Authorization: Key bench-key" \
    -H "Content-Type: application/json" ${3:+--data "$3"}
}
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
  /usr/bin/time -v -o "$work/ztv1.$r.time" "$build/ztv" download "$big_uid" -output "$work/out/ztv/" >"$work/ztv1.out"
  sync
  /usr/bin/time -v -o "$work/curl1.$r.time" curl -s -f --cacert "$cert" -o "$work/out/curl/big.bin" "$big_url"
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
  -v mib="$size_mib" -v cores="$(nproc)" 'BEGIN {
  printf "cores %d\n", cores
  printf "1. one file of %d MiB, medians of %d runs, copies with the right digest: %d of %d\n", mib, runs, ok, 2 * runs
  printf "   wall     ztv %.2f s   curl -o %.2f s   ratio %.3f (goal <= 1.05)\n", zw, cw, zw / cw
  printf "   CPU      ztv %.2f s   curl -o %.2f s   ratio %.3f (goal <= 1.2)\n", zc, cc, zc / cc
  printf "   peak RSS (highest of the runs) ztv %.1f MiB (goal < 64 MiB), curl %.1f MiB\n", zr, cr
}'
awk -v zw="$(wall_s "$work/ztv2.time")" -v cw="$(wall_s "$work/curl2.time")" \
  -v zr="$(rss_mib "$work/ztv2.time")" -v n="$count" -v gz="$got_ztv" -v gc="$got_curl" 'BEGIN {
  printf "2. %d files of 1 MiB, saved whole: ztv %d, curl loop %d\n", n, gz, gc
  printf "   wall     ztv %.2f s   %d sequential curl %.2f s   ratio %.3f (goal <= 0.5)\n", zw, n, cw, zw / cw
  printf "   peak RSS ztv %.1f MiB\n", zr
}'
