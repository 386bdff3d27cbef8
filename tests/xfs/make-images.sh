#!/usr/bin/env bash
# Builds one XFS test image with mkfs.xfs and the kernel driver on a loop device (needs root).
# Usage: make-images.sh OUTDIR NAME SIZE [MKFS.XFS OPTIONS...]
#   OUTDIR/NAME.img   folders of each format by their size (short form, one block, leaf, node),
#                     two files fragmented into block-map trees by writing them in turn, a
#                     sparse file with an unwritten (preallocated) range, a symlink, a hard link;
#                     then files removed from folders that stay (one of the fragmented ones too)
#                     and a folder removed with rm -rf,
#                     unmounted last
# With NAME "reuse": a small history whose removed file's blocks a later file took,
# "reused<TAB>path"; with NAME "claims": the same where the later file was removed too.
#   OUTDIR/NAME.tsv   "live<TAB>path<TAB>md5", "deleted<TAB>path<TAB>md5" and "dir<TAB>path" (a
#                     removed folder)
set -euo pipefail
out=$1 name=$2 size=$3
shift 3
mkdir -p "$out"
img=$out/$name.img
tsv=$out/$name.tsv
tmp=$(mktemp -d)
mnt=$tmp/mnt
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

rm -f "$img" "$tsv"
truncate -s "$size" "$img"
mkfs.xfs -q -f "$@" "$img"
mkdir -p "$mnt"
mount -t xfs -o loop "$img" "$mnt"

content() { head -c "$1" /dev/urandom; }
sum() { md5sum <"$mnt/$1" | cut -d' ' -f1; }

if [ "$name" = claims ]; then
  # Two removed files, the later one written into the blocks the earlier one left: the earlier
  # one's data is gone, the later one's whole.
  content 200000 >"$mnt/first.bin"
  : >"$mnt/second.bin" # made first, so that it does not take the removed file's inode
  dd if=/dev/zero of="$mnt/filler.bin" bs=1M status=none 2>/dev/null || true
  sync
  rm "$mnt/first.bin"
  sync
  content 200000 >"$mnt/second.bin"
  sync
  printf 'reused\t/first.bin\ndeleted\t/second.bin\t%s\n' "$(sum second.bin)" >>"$tsv"
  rm "$mnt/second.bin"
  sync
  umount "$mnt"
  exit 0
fi

if [ "$name" = reuse ]; then
  # A removed file whose blocks a later file took: every free block is written over.
  content 300000 >"$mnt/gone.bin"
  content 5000 >"$mnt/kept.bin"
  : >"$mnt/filler.bin" # made first, so that it does not take the removed file's inode too
  sync
  gone_sum=$(sum gone.bin)
  gone_map=$(xfs_bmap "$mnt/gone.bin" | awk -F': ' 'NR > 1 && $3 !~ /hole/ { print $3 }')
  rm "$mnt/gone.bin"
  sync
  dd if=/dev/zero of="$mnt/filler.bin" bs=1M conv=notrunc status=none 2>/dev/null || true
  sync
  # The allocator keeps some free space back (per-group reservations), so the filler need not take
  # the removed file's blocks: it is "reused" only where it did, else whole.
  filler_map=$(xfs_bmap "$mnt/filler.bin" | awk -F': ' 'NR > 1 && $3 !~ /hole/ { print $3 }')
  if awk -v a="$gone_map" -v b="$filler_map" 'BEGIN {
        n = split(a, ga, "\n"); m = split(b, fb, "\n")
        for (i = 1; i <= n; i++) { split(ga[i], x, /\.\./)
          for (j = 1; j <= m; j++) { split(fb[j], y, /\.\./)
            if (x[1] + 0 <= y[2] + 0 && y[1] + 0 <= x[2] + 0) exit 0 } }
        exit 1 }'; then
    printf 'reused\t/gone.bin\n' >>"$tsv"
  else
    printf 'deleted\t/gone.bin\t%s\n' "$gone_sum" >>"$tsv"
  fi
  umount "$mnt"
  exit 0
fi
long() { printf 'a file with a rather long name so that entries fill blocks quickly %05d.dat' "$1"; }

mkdir "$mnt/short" "$mnt/block" "$mnt/leaf" "$mnt/node" "$mnt/chess" "$mnt/big" "$mnt/gone" "$mnt/gone/inner"
for i in 1 2 3; do content $(( i * 700 )) >"$mnt/short/s$i.txt"; done
for i in $(seq 1 24); do content $(( i * 300 )) >"$mnt/block/b$i.bin"; done
content 5000 >"$mnt/block/ü name with spaces.txt"
for i in $(seq 1 120); do content 100 >"$mnt/leaf/$(long "$i")"; done
for i in $(seq 1 900); do echo "$i" >"$mnt/node/$(long "$i")"; done
for i in $(seq 1 30); do content 2000 >"$mnt/gone/g$i.txt"; done
for i in $(seq 1 20); do content 3000 >"$mnt/gone/inner/i$i.txt"; done
# Two files written in turn, each write flushed: the allocator gives each its next blocks after
# the other's, so one file has a hundred extents and more (a block-map tree).
for i in $(seq 1 300); do content 8192 >"$mnt/chess/c$i"; done
for i in $(seq 1 130); do
  content 8192 >>"$mnt/big/fragmented.bin"
  content 4096 >>"$mnt/big/between.bin"
  sync "$mnt/big/fragmented.bin" "$mnt/big/between.bin"
done
content 777 >>"$mnt/big/fragmented.bin"
sync
for i in $(seq 2 2 300); do
  printf 'deleted\t/chess/c%d\t%s\n' "$i" "$(sum "chess/c$i")" >>"$tsv"
  rm "$mnt/chess/c$i"
done
# Sparse, with a preallocated range that was never written (unwritten extents read as zeros).
content 10000 | dd of="$mnt/big/sparse.bin" bs=1 seek=5000000 conv=notrunc status=none
xfs_io -c "falloc 1048576 1048576" "$mnt/big/sparse.bin"
content 4096 | dd of="$mnt/big/sparse.bin" bs=4096 seek=100 conv=notrunc status=none
ln -s ../block/b1.bin "$mnt/big/link"
ln "$mnt/block/b2.bin" "$mnt/big/hard.bin"
sync

# big/between.bin: a removed file whose map was a tree.
for p in big/between.bin block/b5.bin block/b17.bin "leaf/$(long 7)" "leaf/$(long 60)" "node/$(long 3)" "node/$(long 450)"; do
  printf 'deleted\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"
  rm "$mnt/$p"
done
(cd "$mnt" && find gone -type f | while IFS= read -r f; do printf 'deleted\t/%s\t%s\n' "$f" "$(sum "$f")"; done) >>"$tsv"
rm -rf "$mnt/gone"
printf 'dir\t/gone\ndir\t/gone/inner\n' >>"$tsv"
sync

(cd "$mnt" && find . -type f -print0 | while IFS= read -r -d '' f; do
  printf 'live\t%s\t%s\n' "${f#.}" "$(md5sum <"$f" | cut -d' ' -f1)"
done) >>"$tsv"
umount "$mnt"
