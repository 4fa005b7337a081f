#!/usr/bin/env bash
# 1 GiB upload with default settings: `ztv upload-file` against `curl -T` of
# the same bytes to a signed storage address of the same emulator, plus
# `md5sum` of the file (the digest work ztv does on top), in one run.
# Prints wall and CPU times, peak resident memory, the core count and the
# emulator's CPU use during each transfer.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${SIZE_MIB:-1024}
# shellcheck source=bench/lib.sh
. bench/lib.sh

file="$work/random-${size_mib}MiB.bin"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
cat "$file" >/dev/null  # in the page cache for every contender

# Each round: md5sum of the file, ztv with default settings (16 MiB chunks
# for this size, 10 workers) and curl -T of the whole file as a single
# chunk to one signed address. Figures are means over the rounds.
runs=${RUNS:-3}
# CORES=N pins ztv, curl and md5sum to the first N cores (the emulator stays unpinned).
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "0-$((CORES - 1))")
# SETTLE=sync: `sync` before each transfer, so the write-back of the
# gigabytes stored so far lands on neither tool's time (both get it alike).
# The order alternates: ztv first in odd rounds, curl first in even ones.
settle() { if [ "${SETTLE:-}" = sync ]; then sync; fi; }
ztv_round() {
  settle
  e0=$(emu_ticks)
  /usr/bin/time -v -o "$work/ztv.$i.time" "${pin[@]}" "$build/ztv" upload-file "$file" >"$work/ztv.out"
  e1=$(emu_ticks)
  uid=$(sed -nE 's#.*/home/files/(file-[^ ]+)$#\1#p' "$work/ztv.out")
  [ -n "$uid" ] || { echo "ztv upload failed:"; cat "$work/ztv.out"; exit 1; }
}
curl_round() {
  id=$(api POST /api/create_file \
    '{"name":"curl.bin","description":"","folder_id":"","scope":"","parent_type":"","parent_id":""}' | jq -r .id)
  reply=$(api GET "/api/v2/files/$id/upload-url?index=1&md5=$md5&size=$bytes")
  url=$(echo "$reply" | jq -r .url)
  headers=()
  while IFS= read -r h; do headers+=(-H "$h"); done < <(echo "$reply" | jq -r '.headers | to_entries[] | "\(.key): \(.value)"')
  settle
  e2=$(emu_ticks)
  /usr/bin/time -v -o "$work/curl.$i.time" "${pin[@]}" curl -s -f --cacert "$cert" -T "$file" "${headers[@]}" -o /dev/null "$url"
  e3=$(emu_ticks)
  api POST /api/close_file "{\"id\":\"$id\"}" >/dev/null
}
for i in $(seq 1 "$runs"); do
  /usr/bin/time -v -o "$work/md5.$i.time" "${pin[@]}" md5sum "$file" >"$work/md5.out"
  md5=$(cut -d' ' -f1 "$work/md5.out")
  if [ $((i % 2)) = 1 ]; then ztv_round; curl_round; else curl_round; ztv_round; fi
  echo "$uid $id" >>"$work/uploaded"
  echo "$(wall_s "$work/ztv.$i.time") $(cpu_s "$work/ztv.$i.time") $(field "$work/ztv.$i.time" "User time") \
$(field "$work/ztv.$i.time" "System time") $(rss_mib "$work/ztv.$i.time") $((e1 - e0)) \
$(wall_s "$work/curl.$i.time") $(cpu_s "$work/curl.$i.time") $(field "$work/curl.$i.time" "User time") \
$(field "$work/curl.$i.time" "System time") $((e3 - e2)) $(wall_s "$work/md5.$i.time") $(cpu_s "$work/md5.$i.time")" \
    >>"$work/rounds"
done

stored=0
while read -r a b; do
  for u in "$a" "$b"; do [ "$(served_md5 "$u")" = "$md5" ] && stored=$((stored + 1)); done
done <"$work/uploaded"

gib=$(awk -v b="$bytes" 'BEGIN {print b / 1073741824}')
awk -v gib="$gib" -v tck="$tck" -v cores="${CORES:-$(nproc)}" -v stored="$stored" -v runs="$runs" '
{ for (i = 1; i <= NF; i++) sum[i] += $i; if ($5 > rss) rss = $5 }
END {
  for (i = 1; i <= NF; i++) m[i] = sum[i] / NR
  zw = m[1]; zc = m[2]; zu = m[3]; zs = m[4]; ez = m[6] / tck
  cw = m[7]; cc = m[8]; cu = m[9]; cs = m[10]; ec = m[11] / tck; mw = m[12]; mc = m[13]
  printf "cores %d, file %.3f GiB, %d rounds, copies stored with the right digest: %d\n", cores, gib, runs, stored
  printf "wall     ztv %.2f s   curl -T %.2f s   ratio %.3f (goal <= 1.0 on >= 4 cores, <= 1.25 on 2)\n", zw, cw, zw / cw
  printf "CPU/GiB  ztv %.2f s (user %.2f, sys %.2f)   curl -T %.2f s (user %.2f, sys %.2f) + md5sum %.2f s = %.2f s\n", \
    zc / gib, zu / gib, zs / gib, cc / gib, cu / gib, cs / gib, mc / gib, (cc + mc) / gib
  printf "         ratio %.3f (goal <= 1.3)\n", zc / (cc + mc)
  printf "md5sum   wall %.2f s\n", mw
  printf "peak RSS ztv %.1f MiB, largest of the rounds (goal <= 48 MiB)\n", rss
  printf "emulator CPU during ztv %.2f s (%.0f%% of one core), during curl %.2f s (%.0f%% of one core)\n", \
    ez, 100 * ez / zw, ec, 100 * ec / cw
  printf "         ratio %.3f (goal <= 1.2)\n", ez / ec
}' "$work/rounds"
# Every round's wall ratio and the tools' own CPU (the goal holds for each round).
awk -v tck="$tck" '{ printf "round %d: wall ztv %.2f s, curl %.2f s, ratio %.3f; CPU ztv %.2f s, curl %.2f s; emulator %.2f / %.2f s\n", \
  NR, $1, $7, $1 / $7, $2, $8, $6 / tck, $11 / tck }' "$work/rounds"
[ -n "${SHOW_ROUNDS:-}" ] && cat "$work/rounds" || true
