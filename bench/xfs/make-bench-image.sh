#!/usr/bin/env bash
# The XFS benchmark volume (needs root for the loop mount): 100,000 small files in 100 folders
# written through the kernel driver, a tenth of them removed. Usage: make-bench-image.sh IMAGE
set -euo pipefail
img=$1
tmp=$(mktemp -d)
mnt=$tmp/mnt
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$mnt" "$(dirname "$img")"
rm -f "$img"
truncate -s 2G "$img"
mkfs.xfs -q -f "$img"
mount -t xfs -o loop "$img" "$mnt"
for d in $(seq -w 1 100); do
  mkdir "$mnt/folder $d"
  (cd "$mnt/folder $d" && for f in $(seq -w 1 1000); do echo "file $d $f" >"document $f.txt"; done)
done
sync
for d in $(seq -w 1 100); do
  rm "$mnt/folder $d/document "*0.txt
done
umount "$mnt"
