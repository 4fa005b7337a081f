#!/usr/bin/env bash
# Asset upload of a tree of 1 GiB in 1,000 files as .tar: `ztv upload-asset`
# against `tar -cf` of the same tree followed by `ztv upload-file` of that
# archive, in one run. Prints the wall times, their ratio, CPU times and
# peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${SIZE_MIB:-1024}
count=${COUNT:-1000}
# shellcheck source=bench/lib.sh
. bench/lib.sh

# The tree: `count` files of random bytes, 1 GiB together, in ten folders.
tree="$work/tree"
mkdir -p "$tree" "$work/tmp" "$work/split"
bytes_total=$((size_mib * 1024 * 1024))
per_file=$(((bytes_total + count - 1) / count))
head -c "$bytes_total" /dev/urandom | split -b "$per_file" -d -a 5 - "$work/split/f"
i=0
for f in "$work/split"/f*; do
  dir="$tree/d$((i % 10))"
  mkdir -p "$dir"
  mv "$f" "$dir/"
  i=$((i + 1))
done
files=$(find "$tree" -type f | wc -l)
printf '# Benchmark asset\n' >"$work/readme.md"
find "$tree" -type f -exec cat {} + >/dev/null  # page cache warm

# Each round runs both ways; which goes first alternates, so the disk's
# writeback of the previous round's bytes lands on each alike.
runs=${RUNS:-3}
asset_round() {
  /usr/bin/time -v -o "$work/asset.$1.time" env TMPDIR="$work/tmp" \
    "$build/ztv" upload-asset -root "$tree" -name bench.tar -readme "$work/readme.md" >"$work/asset.out"
  grep -q ">> Done! Access your asset at" "$work/asset.out" ||
    { echo "asset upload failed:"; cat "$work/asset.out"; exit 1; }
  sed -nE 's#.*/home/assets/([^ ]+)$#\1#p' "$work/asset.out" >>"$work/uids"
  [ -z "$(ls -A "$work/tmp")" ] || { echo "archive left behind in $work/tmp"; exit 1; }
}
reference_round() {
  /usr/bin/time -v -o "$work/tar.$1.time" tar -cf "$work/ref.tar" -C "$tree" .
  /usr/bin/time -v -o "$work/file.$1.time" "$build/ztv" upload-file "$work/ref.tar" >"$work/file.out"
  grep -q ">> Done! Access your file at" "$work/file.out" ||
    { echo "file upload failed:"; cat "$work/file.out"; exit 1; }
  sed -nE 's#.*/home/files/([^ ]+)$#\1#p' "$work/file.out" >>"$work/uids"
  archive_bytes=$(stat -c %s "$work/ref.tar")
  rm -f "$work/ref.tar"
}
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    asset_round "$i"
    reference_round "$i"
  else
    reference_round "$i"
    asset_round "$i"
  fi
  echo "$(wall_s "$work/asset.$i.time") $(cpu_s "$work/asset.$i.time") $(rss_mib "$work/asset.$i.time") \
$(wall_s "$work/tar.$i.time") $(cpu_s "$work/tar.$i.time") \
$(wall_s "$work/file.$i.time") $(cpu_s "$work/file.$i.time") $(rss_mib "$work/file.$i.time")" >>"$work/rounds"
done

# Every asset and every archive file is stored closed, at the archive's size.
stored=0
while read -r uid; do
  [ "$(curl -s -f --cacert "$cert" "https://$server/__emulator/nodes/$uid" | jq -r 'select(.state == "closed") | .size')" = \
    "$archive_bytes" ] && stored=$((stored + 1))
done <"$work/uids"

awk -v files="$files" -v gib="$(awk -v b="$bytes_total" 'BEGIN {print b / 1073741824}')" -v runs="$runs" \
  -v stored="$stored" -v cores="$(nproc)" -v archive="$archive_bytes" '
{ for (i = 1; i <= NF; i++) sum[i] += $i; if ($3 > arss) arss = $3; if ($8 > frss) frss = $8 }
END {
  for (i = 1; i <= NF; i++) m[i] = sum[i] / NR
  aw = m[1]; ac = m[2]; tw = m[4]; tc = m[5]; fw = m[6]; fc = m[7]
  printf "cores %d, %d files, %.3f GiB, archive %d bytes, %d rounds, archives stored: %d of %d\n", \
    cores, files, gib, archive, runs, stored, 2 * runs
  printf "wall  upload-asset %.2f s   tar -cf %.2f s + upload-file %.2f s = %.2f s   ratio %.3f (goal <= 1.15)\n", \
    aw, tw, fw, tw + fw, aw / (tw + fw)
  printf "CPU   upload-asset %.2f s   tar -cf %.2f s + upload-file %.2f s = %.2f s\n", ac, tc, fc, tc + fc
  printf "peak RSS  upload-asset %.1f MiB (64 MiB chunks)   upload-file %.1f MiB (16 MiB chunks)\n", arss, frss
}' "$work/rounds"
[ -n "${SHOW_ROUNDS:-}" ] && cat "$work/rounds" || true
