#!/usr/bin/env bash
# Builds the ext4 test image with mkfs.ext4 (Debian's defaults) and the kernel driver on a loop
# device (needs root).
# Usage: make-image.sh OUTDIR
#   OUTDIR/live.img     48 MiB ext4: live files of every size class in folders, non-ASCII names,
#                       a folder large enough to be hashed, a deep chain, a symbolic link and an
#                       empty file; one folder removed with rm -rf before the unmount
#   OUTDIR/live.tsv     "path<TAB>md5" of every live regular file
#   OUTDIR/wiped.img    the same with its primary superblock zeroed
set -euo pipefail
out=$1
mkdir -p "$out"
img=$out/live.img
tsv=$out/live.tsv
work=$(mktemp -d)
mnt=$work/mnt
loop=
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop"; fi
  rm -rf "$work"
}
trap cleanup EXIT

rm -f "$img" "$tsv" "$out/wiped.img"
truncate -s 48M "$img"
mkfs.ext4 -q -F -L VORNEXT "$img"
loop=$(losetup -f --show "$img")
mkdir -p "$mnt"
mount -t ext4 "$loop" "$mnt"

content() { head -c "$1" /dev/urandom; }
mkdir -p "$mnt/Photos/2021" "$mnt/Documents" "$mnt/a/b/c/d" "$mnt/big folder" "$mnt/gone/sub"
sizes=(0 1 1023 1024 1025 4096 70000 300000 1100000 2500000)
for i in "${!sizes[@]}"; do content "${sizes[$i]}" >"$mnt/Documents/file $i.bin"; done
content 150000 >"$mnt/Photos/2021/IMG_0001.JPG"
content 90000 >"$mnt/Photos/2021/Fotó ünïcødé.jpg"
content 5000 >"$mnt/Photos/写真.png"
content 3000 >"$mnt/a/b/c/d/deep.txt"
content 12345 >"$mnt/top level.txt"
# Enough long names that the folder needs more than one block and gets a hashed index.
for i in $(seq 1 300); do content 100 >"$mnt/big folder/a fairly long file name number $i.dat"; done
ln -s "Documents/file 3.bin" "$mnt/link to file 3"
content 40000 >"$mnt/gone/one.bin"
content 40000 >"$mnt/gone/sub/two.bin"
sync
(cd "$mnt" && find . -path ./lost+found -prune -o -path ./gone -prune -o -type f -print0 | sort -z |
  while IFS= read -r -d '' f; do printf '%s\t%s\n' "${f#.}" "$(md5sum <"$f" | cut -d' ' -f1)"; done) >"$tsv"
rm -rf "$mnt/gone"
sync
umount "$mnt"
losetup -d "$loop"
loop=
e2fsck -fn "$img" >/dev/null
cp --sparse=always "$img" "$out/wiped.img"
dd if=/dev/zero of="$out/wiped.img" bs=1024 seek=1 count=1 conv=notrunc status=none
