#!/usr/bin/env bash
# Seeds for fuzz_image_partitions: 64 KiB disk images made by sfdisk whose partitions start with
# the first sectors of real FAT and NTFS volumes, and a bare FAT12 volume without a table; and for
# fuzz_image_containers: a bare and a partitioned FAT12 volume.
# Usage: make-seeds.sh TARGET OUTDIR
set -euo pipefail
if [ "$1" = fuzz_image_containers ]; then
  # Raw images only: the target leaves container files to their libraries.
  out=$2; mkdir -p "$out"; [ -e "$out/fat12" ] && exit 0
  truncate -s 64K "$out/fat12"; mkfs.fat -F 12 -n SEEDVOL "$out/fat12" >/dev/null
  truncate -s 64K "$out/disk"; printf 'label: dos\nstart=2, size=120, type=1\n' | sfdisk -q "$out/disk" >/dev/null
  mkfs.fat -F 12 -n PART --offset 2 "$out/disk" 120 >/dev/null 2>&1 || true
  exit 0
fi
[ "$1" = fuzz_image_partitions ] || exit 0
command -v mkntfs >/dev/null || PATH=$PATH:/usr/sbin:/sbin
out=$2; mkdir -p "$out"; [ -e "$out/mbr-logical" ] && exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

truncate -s 64K "$tmp/fat12.img"; mkfs.fat -F 12 -n SEEDVOL "$tmp/fat12.img" >/dev/null
truncate -s 40M "$tmp/fat32.img"; mkfs.fat -F 32 -n SEED32 "$tmp/fat32.img" >/dev/null
truncate -s 8M "$tmp/ntfs.img"; mkntfs -F -Q -q -L seedntfs "$tmp/ntfs.img" >/dev/null 2>&1 || true
cp "$tmp/fat12.img" "$out/bare-fat12"

# place IMAGE SECTOR FILE SECTORS: copies the first SECTORS sectors of FILE to SECTOR of IMAGE.
place() { [ -s "$3" ] && dd if="$3" of="$1" bs=512 seek="$2" count="$4" conv=notrunc status=none; return 0; }

# table NAME: a 64 KiB image partitioned by the sfdisk script on standard input.
table() { truncate -s 64K "$out/$1"; sfdisk -q "$out/$1" >/dev/null; }

printf 'label: dos\nstart=2, size=20, type=c\nstart=22, size=30, type=7\nstart=52, size=70, type=5
start=54, size=20, type=83\nstart=76, size=40, type=6\n' | table mbr-logical
place "$out/mbr-logical" 2 "$tmp/fat32.img" 3
place "$out/mbr-logical" 22 "$tmp/ntfs.img" 8
place "$out/mbr-logical" 76 "$tmp/fat12.img" 8

printf 'label: dos\nstart=1, size=127, type=7, bootable\n' | table mbr-ntfs
place "$out/mbr-ntfs" 1 "$tmp/ntfs.img" 16

printf 'label: gpt\nstart=34, size=20, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nstart=54, size=30\n' |
  table gpt
place "$out/gpt" 34 "$tmp/fat12.img" 8
