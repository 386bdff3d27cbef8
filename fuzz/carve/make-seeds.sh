#!/usr/bin/env bash
# Seeds for the carving targets: the carving tests' small real files of every format, written by
# carve_seed_writer (VORN_FUZZ_BIN names the folder that holds it). Usage: make-seeds.sh TARGET OUTDIR
set -euo pipefail
case $1 in
  fuzz_carve) extra= ;;
  fuzz_carve_format) extra=--selector ;;
  *) exit 0 ;;
esac
writer=${VORN_FUZZ_BIN:-}/carve_seed_writer
[ -x "$writer" ] || exit 0
out=$2; mkdir -p "$out"; [ -n "$(ls -A "$out")" ] && exit 0
"$writer" "$out" $extra
# An ext2 volume of 64 KiB (the inputs' size) with 1 KiB blocks holding a seed of 13 to 40 KiB:
# a superblock and a map block for the following of files through them.
if [ "$1" = fuzz_carve ] && command -v mke2fs >/dev/null; then
  dir=$(mktemp -d)
  f=$(find "$out" -type f -size +13k -size -40k | head -n 1)
  [ -n "$f" ] && cp "$f" "$dir/"
  truncate -s 64K "$out/ext2-1k.img"
  mke2fs -q -F -t ext2 -b 1024 -N 16 -d "$dir" "$out/ext2-1k.img" || rm -f "$out/ext2-1k.img"
  rm -rf "$dir"
fi
