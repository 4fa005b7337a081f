#!/usr/bin/env bash
# Peak resident memory of uploads with many or large chunks in flight:
#  1. a folder of 8 files of 256 MiB with default settings (64 MiB chunks,
#     up to 10 workers per file, four files at once);
#  2. one 4 GiB file with `-chunksize 1073741824 -threads 100`.
# Prints wall time, CPU time and peak RSS (GNU time) of each, the core count,
# and whether every file arrived whole (the MD5 of the bytes the emulator
# serves for it).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${COUNT:-8}
file_mib=${FILE_MIB:-256}
big_mib=${BIG_MIB:-4096}
# shellcheck source=bench/lib.sh
. bench/lib.sh

folder="$work/folder"
mkdir -p "$folder"
for i in $(seq 1 "$count"); do head -c $((file_mib * 1024 * 1024)) /dev/urandom >"$folder/part-$i.bin"; done
big="$work/big.bin"
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$big"
cat "$folder"/* "$big" >/dev/null  # in the page cache

report() {  # label time-file
  printf "%-44s wall %6.2f s   CPU %6.2f s   peak RSS %7.1f MiB\n" "$1" "$(wall_s "$2")" "$(cpu_s "$2")" "$(rss_mib "$2")"
}

# ---- 1. the folder
/usr/bin/time -v -o "$work/folder.time" "$build/ztv" upload-file "$folder" >"$work/folder.out"
folder_id=$(sed -nE 's#.*folder_id=([0-9]+)$#\1#p' "$work/folder.out")
[ -n "$folder_id" ] || { echo "folder upload failed:"; cat "$work/folder.out"; exit 1; }
whole=0
while IFS=$'\t' read -r name uid; do
  [ "$(served_md5 "$uid")" = "$(md5sum "$folder/$name" | cut -d' ' -f1)" ] && whole=$((whole + 1))
done < <("$build/ztv" ls -folder-id "$folder_id" -json | jq -r '.files[] | "\(.name)\t\(.uid)"')

# ---- 2. the large file with 1 GiB chunks
/usr/bin/time -v -o "$work/big.time" "$build/ztv" upload-file "$big" -chunksize 1073741824 -threads 100 >"$work/big.out"
big_uid=$(sed -nE 's#.*/home/files/(file-[^ ]+)$#\1#p' "$work/big.out")
[ -n "$big_uid" ] || { echo "large upload failed:"; cat "$work/big.out"; exit 1; }
big_whole=0
[ "$(served_md5 "$big_uid")" = "$(md5sum "$big" | cut -d' ' -f1)" ] && big_whole=1

echo "cores $(nproc), build $build"
report "folder, $count x $file_mib MiB, defaults" "$work/folder.time"
echo "    files stored whole: $whole of $count (goal: peak RSS <= 96 MiB)"
report "$big_mib MiB, -chunksize 1073741824 -threads 100" "$work/big.time"
echo "    stored whole: $big_whole of 1 (goal: peak RSS <= 128 MiB)"
