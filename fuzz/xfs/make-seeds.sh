#!/usr/bin/env bash
# Seeds of both XFS targets from real volumes written by the kernel driver (needs root for the
# loop mount).
# Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_xfs:     the first 256 KiB of volumes with 1 KiB blocks (v5, and without big timestamps or
#                 sparse inode chunks): AG 0's headers and trees, the first inode chunks, folders of
#                 each format, a few files removed
#   fuzz_xfs_log: the superblock sector followed by the first 256 KiB of the same volumes' logs
set -euo pipefail
case $1 in fuzz_xfs | fuzz_xfs_log) ;; *) exit 0 ;; esac
out=$2; mkdir -p "$out"
[ -e "$out/smalltimes.img" ] && exit 0
command -v mkfs.xfs >/dev/null && command -v xfs_db >/dev/null && [ "$(id -u)" = 0 ] || exit 0
tmp=$(mktemp -d)
mnt=$tmp/mnt
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$mnt"

# name, mkfs.xfs options
make_seed() {
  local name=$1 img=$tmp/$1.img
  shift
  truncate -s 300M "$img"
  mkfs.xfs -q -f -b size=1024 "$@" "$img"
  mount -t xfs -o loop "$img" "$mnt"
  mkdir -p "$mnt/docs/old" "$mnt/many"
  echo hello >"$mnt/docs/a.txt"
  seq 1 4000 >"$mnt/docs/old/numbers.txt"
  for i in $(seq 1 60); do echo "$i" >"$mnt/many/a long name for file number $i"; done
  for i in $(seq 1 20); do seq 1 $(( i * 50 )) >>"$mnt/docs/grown.txt"; sync; echo "$i" >>"$mnt/docs/between.txt"; sync; done
  ln -s docs/a.txt "$mnt/link"
  sync
  rm "$mnt/docs/old/numbers.txt" "$mnt/many/a long name for file number 7"
  umount "$mnt"
  if [ "$TARGET" = fuzz_xfs ]; then
    head -c $(( 256 * 1024 )) "$img" >"$out/$name.img"
  else
    local logstart agblklog agblocks
    logstart=$(xfs_db -r -c "sb 0" -c "p logstart" "$img" | awk '{ print $3 }')
    agblklog=$(xfs_db -r -c "sb 0" -c "p agblklog" "$img" | awk '{ print $3 }')
    agblocks=$(xfs_db -r -c "sb 0" -c "p agblocks" "$img" | awk '{ print $3 }')
    local at=$(( ((logstart >> agblklog) * agblocks + (logstart & ((1 << agblklog) - 1))) * 1024 ))
    { head -c 512 "$img"; dd if="$img" bs=1024 skip=$(( at / 1024 )) count=256 status=none; } >"$out/$name.img"
  fi
}
TARGET=$1
make_seed v5
make_seed smalltimes -i sparse=0 -m bigtime=0
