#!/usr/bin/env bash
# Seeds from real FAT volumes. Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_fat:       small FAT12 and FAT16 volumes with live and deleted entries
#   fuzz_fat32:     the same files on a FAT32 volume, as sparse sector records (every sector that
#                   is not all zeros: 4-byte little-endian sector number, then its 512 bytes)
#   fuzz_partition: the first two sectors of a fresh FAT32 volume (boot sector and FSInfo)
set -euo pipefail
case $1 in fuzz_fat | fuzz_fat32 | fuzz_partition) ;; *) exit 0 ;; esac
out=$2; mkdir -p "$out"
export MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
if [ "$1" = fuzz_partition ]; then
  truncate -s 40M "$tmp/v.img"
  mkfs.fat -F 32 "$tmp/v.img" >/dev/null
  head -c 1024 "$tmp/v.img" >"$out/fat32"
  exit 0
fi

# Folders, live files, a deleted file and a deleted folder with a long name in it.
populate() {
  echo hello > "$tmp/a.txt"; seq 1 2000 > "$tmp/b.txt"
  mmd -i "$1" ::/Docs ::/Docs/Old "::/Long folder name"
  mcopy -i "$1" "$tmp/a.txt" "::/Docs/a.txt"
  mcopy -i "$1" "$tmp/b.txt" "::/Docs/Old/A rather long file name.txt"
  mcopy -i "$1" "$tmp/b.txt" "::/Long folder name/b.txt"
  mdel -i "$1" "::/Docs/a.txt"
  mdeltree -i "$1" ::/Docs/Old
}

if [ "$1" = fuzz_fat32 ]; then
  [ -e "$out/fat32.sparse" ] && exit 0
  truncate -s 40M "$tmp/v.img"
  mkfs.fat -F 32 -s 1 "$tmp/v.img" >/dev/null
  populate "$tmp/v.img"
  perl -e 'binmode STDIN; binmode STDOUT; my ($n, $s) = (0, "");
           while (read(STDIN, $s, 512) == 512) { print pack("V", $n), $s if $s =~ /[^\0]/; ++$n }' \
    <"$tmp/v.img" >"$out/fat32.sparse"
  exit 0
fi

[ -e "$out/fat12.img" ] && exit 0
for layout in "12 64" "16 4200"; do
  set -- $layout
  img="$out/fat$1.img"
  truncate -s $(( $2 * 1024 )) "$img"
  mkfs.fat -F "$1" -s 1 "$img" >/dev/null
  populate "$img"
done
