#!/usr/bin/env bash
# Seeds from real FAT volumes. Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_fat:       small FAT12 and FAT16 volumes with live and deleted entries
#   fuzz_partition: the first two sectors of a fresh FAT32 volume (boot sector and FSInfo)
set -euo pipefail
case $1 in fuzz_fat | fuzz_partition) ;; *) exit 0 ;; esac
out=$2; mkdir -p "$out"
export MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if [ "$1" = fuzz_partition ]; then
  truncate -s 40M "$tmp/v.img"
  mkfs.fat -F 32 "$tmp/v.img" >/dev/null
  head -c 1024 "$tmp/v.img" >"$out/fat32"
  exit 0
fi
[ -e "$out/fat12.img" ] && exit 0
for layout in "12 64" "16 4200"; do
  set -- $layout
  img="$out/fat$1.img"
  truncate -s $(( $2 * 1024 )) "$img"
  mkfs.fat -F "$1" -s 1 "$img" >/dev/null
  echo hello > "$tmp/a.txt"; seq 1 2000 > "$tmp/b.txt"
  mmd -i "$img" ::/Docs ::/Docs/Old "::/Long folder name"
  mcopy -i "$img" "$tmp/a.txt" "::/Docs/a.txt"
  mcopy -i "$img" "$tmp/b.txt" "::/Docs/Old/A rather long file name.txt"
  mcopy -i "$img" "$tmp/b.txt" "::/Long folder name/b.txt"
  mdel -i "$img" "::/Docs/a.txt"
  mdeltree -i "$img" ::/Docs/Old
done
