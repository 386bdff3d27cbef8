#!/usr/bin/env bash
# Seeds from journals the kernel driver wrote (needs root, a loop device and debugfs; without
# them no seeds are made). Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_ext_journal: the first 192 KiB of the journal of 1 KiB-block volumes (64-bit tags with
#                     v3 checksums, 32-bit tags without) after folders and files came and went
set -euo pipefail
[ "$1" = fuzz_ext_journal ] || exit 0
out=$2; mkdir -p "$out"
[ -e "$out/journal-v3.bin" ] && exit 0
command -v debugfs >/dev/null && [ "$(id -u)" -eq 0 ] || exit 0
tmp=$(mktemp -d); mnt=$(mktemp -d); loop=
cleanup() {
  mountpoint -q "$mnt" && umount "$mnt"
  if [ -n "$loop" ]; then losetup -d "$loop"; fi
  rmdir "$mnt"; rm -rf "$tmp"
}
trap cleanup EXIT

# name, then mkfs options
make_seed() {
  local img=$tmp/$1.img
  truncate -s 8M "$img"
  mkfs.ext4 -q -F -b 1024 -J size=1 $2 "$img"
  loop=$(losetup -f --show "$img")
  mount -t ext4 "$loop" "$mnt"
  mkdir "$mnt/d"
  for i in $(seq 1 12); do echo "$i" >"$mnt/d/f$i"; mkdir "$mnt/x$i"; sync; done
  rm "$mnt/d/f3"; rm -r "$mnt/x2"; sync
  umount "$mnt"; losetup -d "$loop"; loop=
  debugfs -R "dump <8> $tmp/$1.journal" "$img" 2>/dev/null
  head -c $((192 * 1024)) "$tmp/$1.journal" >"$out/$1.bin"
}
make_seed journal-v3 ""
make_seed journal-32 "-O ^metadata_csum,^64bit"
