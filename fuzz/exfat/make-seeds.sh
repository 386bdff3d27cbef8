#!/usr/bin/env bash
# Seeds from real exFAT volumes (needs root, a loop device and the FUSE driver; without them no
# seeds are made). Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_exfat: 256 KiB volumes with 512-byte clusters holding folders, live and deleted files,
#               a deleted folder and long names, cut after their last non-zero byte
set -euo pipefail
[ "$1" = fuzz_exfat ] || exit 0
out=$2; mkdir -p "$out"
[ -e "$out/exfat-deleted.img" ] && exit 0
command -v mount.exfat-fuse >/dev/null && [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || exit 0
. "$(dirname "$0")/../../tests/exfat/exfat-mount.sh"

# name, then what to do on the mounted volume
make_seed() {
  local img=$exfat_tmp/$1.img
  truncate -s 256K "$img"
  mkfs.exfat -c 512 -b 4096 "$img" >/dev/null
  exfat_mount "$img"
  "$2"
  exfat_unmount
  # Cut after the last non-zero 512-byte sector.
  local last
  last=$(od -A d -v -t x1 "$img" | awk '$2 != "" { for (i = 2; i <= NF; ++i) if ($i != "00") { last = $1 } } END { print int(last / 512) + 1 }')
  head -c $(( last * 512 )) "$img" >"$out/$1.img"
}

deleted() {
  mkdir -p "$mnt/Docs/Old" "$mnt/Photos"
  echo hello >"$mnt/Docs/a.txt"
  seq 1 400 >"$mnt/Docs/Old/A rather long file name for a list.txt"
  printf 'x%.0s' $(seq 1 1500) >"$mnt/Photos/Fotó 1.jpg"
  : >"$mnt/Photos/empty"
  rm "$mnt/Docs/a.txt" "$mnt/Photos/empty"
  rm -r "$mnt/Docs/Old"
}
fragmented() {
  for i in 1 2 3 4 5 6; do seq 1 $(( i * 80 )) >"$mnt/p$i"; done
  rm "$mnt/p2" "$mnt/p4"
  seq 1 900 >"$mnt/spread"
  rm "$mnt/spread"
}
make_seed exfat-deleted deleted
make_seed exfat-fragmented fragmented
