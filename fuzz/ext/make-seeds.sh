#!/usr/bin/env bash
# Seeds from real ext volumes made with mke2fs -d (no mount, no root). Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_ext: 128 KiB volumes with 1 KiB blocks (256 KiB with clusters) (ext2, ext4 with extents, inline data, clusters
#             of 2 blocks, a hashed folder), a file removed with debugfs, cut after their last
#             non-zero 1 KiB block
set -euo pipefail
[ "$1" = fuzz_ext ] || exit 0
out=$2; mkdir -p "$out"
[ -e "$out/bigalloc.img" ] && exit 0
command -v mke2fs >/dev/null && command -v debugfs >/dev/null || exit 0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/docs/old" "$tmp/tree/many"
echo hello >"$tmp/tree/docs/a.txt"
seq 1 4000 >"$tmp/tree/docs/old/numbers.txt"
printf 'x%.0s' $(seq 1 1500) >"$tmp/tree/docs/x.bin"
for i in $(seq 1 40); do echo "$i" >"$tmp/tree/many/a long name for file number $i"; done
ln -s docs/a.txt "$tmp/tree/link"

# name, mke2fs options
make_seed() {
  local img=$tmp/$1.img
  shift
  truncate -s "${SEED_SIZE:-128K}" "$img"
  mke2fs -q -F -b 1024 -N 64 -d "$tmp/tree" "$@" "$img"
  debugfs -w -R "rm /docs/old/numbers.txt" "$img" >/dev/null 2>&1 || true
  local last
  last=$(od -A d -v -t x1 "$img" | awk '$2 != "" { for (i = 2; i <= NF; ++i) if ($i != "00") { last = $1 } } END { print int(last / 1024) + 1 }')
  head -c $(( last * 1024 )) "$img" >"$out/$(basename "$img")"
}
make_seed ext2 -t ext2
make_seed ext4 -t ext4 -O ^has_journal
make_seed inline -t ext4 -O ^has_journal,inline_data
SEED_SIZE=256K make_seed bigalloc -t ext4 -O ^has_journal,bigalloc -C 2048
