#!/usr/bin/env bash
# Builds one ext test image with mke2fs and the kernel driver on a loop device (needs root).
# Usage: make-images.sh OUTDIR NAME TYPE BLOCKSIZE SIZE [MKE2FS OPTIONS...]
#   OUTDIR/NAME.img   a tree of live files (sizes around block edges, a fragmented file with a
#                     deep extent tree, a hashed folder, a symlink), then two folders removed with
#                     rm -rf and single files removed from folders that stay, unmounted last
#   OUTDIR/NAME.tsv   "live<TAB>path<TAB>md5", "deleted<TAB>path<TAB>md5" and "dir<TAB>path"
# With NAME "reuse": a small volume whose removed file's blocks a later file took, "reused<TAB>path";
# with NAME "renew": one whose removed file's inode a later file took; with NAME "lives-...": folders
# and files removed in turn, each round's inode numbers taken again by the next round's; with NAME
# "lost-...": removed files with extent tree blocks whose inodes the journal no longer holds; with
# NAME "stale", "stale-journal" and "stale-removed": inode numbers handed out again, with old
# copies of entries in the slack of folder blocks on the disk or in the journal; with NAME "links":
# files with several names (live and removed) and sparse files larger than the volume.
set -euo pipefail
out=$1 name=$2 type=$3 bs=$4 size=$5
shift 5
mkdir -p "$out"
img=$out/$name.img
tsv=$out/$name.tsv
tmp=$(mktemp -d)
mnt=$tmp/mnt
loop=
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

rm -f "$img" "$tsv"
truncate -s "$size" "$img"
mke2fs -q -F -t "$type" -b "$bs" "$@" "$img"
loop=$(losetup -f --show "$img")
mkdir -p "$mnt"
mount -t "$type" "$loop" "$mnt"

content() { head -c "$1" /dev/urandom; }
sum() { md5sum <"$mnt/$1" | cut -d' ' -f1; }

if [ "$name" = reuse ]; then
  content 1000 >"$mnt/filler.bin"
  content 200000 >"$mnt/gone.bin"
  sync
  rm "$mnt/gone.bin"
  sync
  # Every free block filled by a file older than the removed one (a new file would take its
  # inode too): the removed file's blocks are in use again, its inode is not.
  dd if=/dev/urandom of="$mnt/filler.bin" bs=64k oflag=append conv=notrunc status=none 2>/dev/null || true
  printf 'reused\t/gone.bin\n' >>"$tsv"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "$name" = taken-map ]; then
  # Block-mapped files (ext3): a small file and one of twelve blocks removed, then a file of 14
  # blocks whose block map (its 13th block) the kernel puts where one of them was, removed too.
  # The bitmap shows that block free, but it holds the other file's block map. Where the map goes
  # depends on the order the kernel wrote the first files in; when it goes to neither, the volume
  # is made again (a few tries).
  for attempt in 1 2 3 4 5 6 7 8; do
    : >"$tsv"
    content 5000 >"$mnt/keep.bin"
    content $(( bs * 12 )) >"$mnt/twelve.bin"
    content 700 >"$mnt/small.txt"
    sync
    small=" $(debugfs -R "blocks /small.txt" "$loop" 2>/dev/null | tr -s ' \n' '  ') "
    twelve=" $(debugfs -R "blocks /twelve.bin" "$loop" 2>/dev/null | tr -s ' \n' '  ') "
    sum_small=$(sum small.txt) sum_twelve=$(sum twelve.bin)
    rm "$mnt/twelve.bin" "$mnt/small.txt"
    sync
    sleep 0.2
    content $(( bs * 14 )) >"$mnt/big.bin"
    sync
    printf 'deleted\t/big.bin\t%s\n' "$(sum big.bin)" >>"$tsv"
    map=$(debugfs -R "stat /big.bin" "$loop" 2>/dev/null | sed -n 's/.*(IND):\([0-9]*\).*/\1/p')
    hit=1
    case "$small|$twelve" in
      *" $map "*\|*) printf 'reused\t/small.txt\ndeleted\t/twelve.bin\t%s\n' "$sum_twelve" >>"$tsv" ;;
      *\|*" $map "*) printf 'reused\t/twelve.bin\ndeleted\t/small.txt\t%s\n' "$sum_small" >>"$tsv" ;;
      *) hit=0 ;;
    esac
    rm "$mnt/big.bin"
    sync
    umount "$mnt"
    [ "$hit" = 0 ] && [ "$attempt" -lt 8 ] || break
    mke2fs -q -F -t "$type" -b "$bs" "$@" "$loop"
    mount -t "$type" "$loop" "$mnt"
  done
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "$name" = journaled ]; then
  # Mounted with data=journal, which logs file data too: a file written in two transactions and
  # a small one, both removed, then every free block taken by an older file. The disk holds the
  # filler's bytes where the removed files were; the journal still holds theirs.
  umount "$mnt"
  mount -t "$type" -o data=journal "$loop" "$mnt"
  mkdir "$mnt/Fotos"
  # The volume filled, then 64 KiB given back: the journal holds all that follows.
  dd if=/dev/urandom of="$mnt/filler.bin" bs=64k status=none 2>/dev/null || true
  sync
  truncate -s -64K "$mnt/filler.bin"
  sync
  content $(( bs * 5 + 300 )) >"$mnt/Fotos/grown.jpg"
  sync
  content $(( bs * 3 )) >>"$mnt/Fotos/grown.jpg"
  content 700 >"$mnt/Fotos/small.txt"
  sync
  for f in Fotos/grown.jpg Fotos/small.txt; do
    printf 'deleted\t/%s\t%s\n' "$f" "$(sum "$f")" >>"$tsv"
  done
  rm "$mnt/Fotos/grown.jpg" "$mnt/Fotos/small.txt"
  sync
  dd if=/dev/urandom of="$mnt/filler.bin" bs=64k oflag=append conv=notrunc status=none 2>/dev/null || true
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "$name" = links ]; then
  # Every name of a file, and data past the volume's end:
  #  - an rsnapshot-style history: each snapshot a "cp -al" of the one before (files that did not
  #    change are names of one inode in every snapshot), a changed file and a new one in each;
  #  - a file with two names in two folders, both folders removed;
  #  - sparse files with their data at an offset beyond the volume's size, one kept, one removed.
  mkdir -p "$mnt/backup/daily.2/home/docs" "$mnt/backup/daily.2/etc"
  content 5000 >"$mnt/backup/daily.2/home/docs/letter.txt"
  content 40000 >"$mnt/backup/daily.2/home/photo.jpg"
  content 700 >"$mnt/backup/daily.2/etc/hosts"
  cp -al "$mnt/backup/daily.2" "$mnt/backup/daily.1"
  rm "$mnt/backup/daily.1/etc/hosts"
  content 800 >"$mnt/backup/daily.1/etc/hosts"
  content 3000 >"$mnt/backup/daily.1/home/docs/todo.txt"
  cp -al "$mnt/backup/daily.1" "$mnt/backup/daily.0"
  content 9000 >"$mnt/backup/daily.0/home/docs/new.odt"
  content 1200 >"$mnt/backup/daily.0/home/notes.md"
  mkdir "$mnt/pair" "$mnt/other"
  content 30000 >"$mnt/pair/one.bin"
  ln "$mnt/pair/one.bin" "$mnt/other/two.bin"
  content $(( 1 << 20 )) | dd of="$mnt/vm.img" bs=64k seek=$(( (40 << 20) / 65536 )) conv=notrunc status=none
  content 65536 | dd of="$mnt/gone-vm.img" bs=64k seek=$(( (30 << 20) / 65536 )) conv=notrunc status=none
  # Named as a picture, its start a hole: zeros are no PNG, whatever its stored block holds.
  content 4096 | dd of="$mnt/gone-disk.png" bs=4k seek=$(( (20 << 20) / 4096 )) conv=notrunc status=none
  sync
  umount "$mnt"
  mount -t "$type" "$loop" "$mnt"
  (cd "$mnt" && find . -type f -printf '%P\n') | sort | while IFS= read -r p; do
    case "$p" in pair/*|other/*|gone-vm.img|gone-disk.png) continue ;; esac
    printf 'live\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"
  done
  for p in pair/one.bin other/two.bin gone-vm.img; do
    printf 'deleted\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"
  done
  printf 'dir\t/pair\ndir\t/other\n' >>"$tsv"
  rm -rf "$mnt/pair" "$mnt/other" "$mnt/gone-vm.img" "$mnt/gone-disk.png"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "$name" = unclean ]; then
  # Copied while mounted, after a commit and before the kernel wrote the blocks back in place:
  # the journal needs recovery, and only it shows the last removals and the files made after.
  content 30000 >"$mnt/old.txt"
  content 5000 >"$mnt/keep.txt"
  mkdir "$mnt/gone"
  content 7000 >"$mnt/gone/inner.bin"
  for i in 1 2 3 4; do content 900 >"$mnt/note $i.txt"; done
  sync
  umount "$mnt"
  mount -t "$type" -o commit=1 "$loop" "$mnt"
  for p in old.txt gone/inner.bin note\ {1..4}.txt; do printf 'deleted\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"; done
  printf 'dir\t/gone\n' >>"$tsv"
  # The notes' blocks, freed and committed, go to new folders: blocks only the journal shows
  # as folders, their places still hold the notes.
  rm -f "$mnt"/note\ ?.txt
  sleep 2
  mkdir "$mnt/box 1" "$mnt/box 2" "$mnt/box 3" "$mnt/box 4" "$mnt/box 5" "$mnt/box 6"
  rm -rf "$mnt/old.txt" "$mnt/gone"
  content 20000 >"$mnt/new.txt"
  mkdir "$mnt/made"
  content 3000 >"$mnt/made/inner.txt"
  for p in keep.txt new.txt made/inner.txt; do printf 'live\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"; done
  # The new files' data written (fsync: their blocks allocated, a commit), nothing checkpointed.
  sync "$mnt/new.txt" "$mnt/made/inner.txt"
  sleep 3
  cp --sparse=always "$img" "$tmp/copy.img"
  umount "$mnt"
  losetup -d "$loop"
  loop=
  mv "$tmp/copy.img" "$img"
  exit 0
fi

if [ "$name" = tempfile ]; then
  # Two PNG pictures, two files of noise and a filler that takes every other block; a picture
  # and a noise file removed, then a temporary file written with O_DIRECT (straight to the disk)
  # takes their freed blocks and is removed within the same commit interval: no journal copy
  # shows it. The other picture and noise file are removed last, their blocks untouched.
  convert -size 160x120 plasma:fractal "$tmp/taken.png"
  convert -size 160x120 plasma:fractal "$tmp/kept.png"
  cp "$tmp/taken.png" "$tmp/kept.png" "$mnt/"
  content 3000 >"$mnt/taken.bin"
  content 3000 >"$mnt/kept.bin"
  dd if=/dev/urandom of="$mnt/filler.bin" bs=4k status=none 2>/dev/null || true
  sync
  for p in taken.png kept.png taken.bin kept.bin; do printf 'deleted\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"; done
  printf 'reused\t/taken.png\nreused\t/taken.bin\n' >>"$tsv"
  size=$(( $(stat -c %s "$mnt/taken.png") + $(stat -c %s "$mnt/taken.bin") + 2 * bs ))
  umount "$mnt"
  mount -t "$type" -o commit=60 "$loop" "$mnt"
  rm "$mnt/taken.png" "$mnt/taken.bin"
  sync
  dd if=/dev/urandom of="$mnt/tmp.part" bs="$bs" count=$(( (size + bs - 1) / bs )) oflag=direct status=none 2>/dev/null || true
  rm "$mnt/tmp.part"
  sync
  rm "$mnt/kept.png" "$mnt/kept.bin"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "$name" = moved ]; then
  # Files moved to another folder (one renamed on the way), each in a commit of its own, then
  # removed: their last folder is where they belong.
  mkdir "$mnt/before" "$mnt/after"
  content 9000 >"$mnt/before/report.pdf"
  content 5000 >"$mnt/before/notes.txt"
  content 3000 >"$mnt/before/stays.txt"
  sync
  sleep 1
  mv "$mnt/before/report.pdf" "$mnt/after/report.pdf"
  mv "$mnt/before/notes.txt" "$mnt/after/renamed notes.txt"
  sync
  sleep 1
  for p in "after/report.pdf" "after/renamed notes.txt" "before/stays.txt"; do
    printf 'deleted\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"
  done
  rm "$mnt/after/report.pdf" "$mnt/after/renamed notes.txt" "$mnt/before/stays.txt"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "$name" = renew ]; then
  # A removed file whose inode a newer file took: only the journal still holds it.
  content 30000 >"$mnt/first name.txt"
  printf 'deleted\t/first name.txt\t%s\n' "$(sum "first name.txt")" >>"$tsv"
  sync
  rm "$mnt/first name.txt"
  sync
  content 10 >"$mnt/second.txt"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

if [ "${name%%-*}" = lives ]; then
  # Each round makes a folder with two files (one past the twelve direct blocks), removes it,
  # and the next round is given the freed inode numbers again.
  for round in Alpha Beta Gamma; do
    mkdir "$mnt/$round"
    content $(( bs * 14 + 100 )) >"$mnt/$round/$round big.bin"
    content 700 >"$mnt/$round/$round small.txt"
    for f in "$round big.bin" "$round small.txt"; do
      printf 'deleted\t/%s/%s\t%s\n' "$round" "$f" "$(sum "$round/$f")" >>"$tsv"
    done
    sync
    sleep 0.2
    rm -rf "${mnt:?}/$round"
    sync
  done
  content 10 >"$mnt/last.txt"
  printf 'live\t/last.txt\t%s\n' "$(sum last.txt)" >>"$tsv"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

# Copies the entry NAME of the folder with inode FOLDER into the slack of its block, as the kernel
# leaves old copies of the entries it moves when it splits or compacts a hashed folder's block:
# into the block on the disk (WHERE "disk", block DISKBLOCK), into every copy of it in the journal
# that holds the entry (WHERE "journal"), or into every copy there is, the disk's too, from the
# first one that holds it on (WHERE "everywhere": the old copy outlives the entry's removal).
# Needs a volume without checksums.
stale_copy() {
  python3 - "$img" "$bs" "$1" "$2" "$3" "$4" <<'PY'
import struct, sys
img, bs, folder, name, where, disk_block = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].encode(), sys.argv[5], int(sys.argv[6])
size = lambda nl: (8 + nl + 3) // 4 * 4
def entries_of(blk):
    """The folder block's entries (place, inode, name), or None when blk is no block of the folder."""
    if struct.unpack_from("<I", blk, 0)[0] != folder or blk[6] != 1 or blk[8:9] != b".":
        return None
    pos, entries = 0, []
    while pos + 8 <= bs:
        ino, rec, nl = struct.unpack_from("<IHB", blk, pos)
        if rec < 8 or pos + rec > bs:
            return None
        entries.append((pos, ino, bytes(blk[pos + 8:pos + 8 + nl])))
        pos += rec
    return entries if pos == bs else None
with open(img, "r+b") as f:
    data = bytearray(f.read())
    blocks = [disk_block] if where == "disk" else [b for b in range(len(data) // bs) if where == "everywhere" or b != disk_block]
    entry = None
    for b in blocks:
        entries = entries_of(data[b * bs:(b + 1) * bs]) or []
        hit = [e for e in entries if e[2] == name and e[1] != 0]
        if hit:
            entry = bytes(data[b * bs + hit[0][0]:b * bs + hit[0][0] + size(len(name))])
            break
    for b in blocks:
        blk = data[b * bs:(b + 1) * bs]
        entries = entries_of(blk)
        if not entries or entry is None:
            continue
        if where != "everywhere" and not any(e[2] == name and e[1] != 0 for e in entries):
            continue
        last, _, last_name = entries[-1]
        stale = last + size(len(last_name)) + 64
        if stale + len(entry) > bs:
            continue
        blk[stale:stale + len(entry)] = entry
        struct.pack_into("<H", blk, stale + 4, len(entry))
        data[b * bs:(b + 1) * bs] = blk
    f.seek(0)
    f.write(data)
PY
}

# Unmounts the volume, then makes the stale copy of keep/new.bin's entry WHERE ("disk" or "journal").
unmount_with_stale_copy() {
  local folder block
  folder=$(stat -c %i "$mnt/keep")
  block=$(debugfs -R "blocks /keep" "$loop" 2>/dev/null | awk '{print $1}')
  umount "$mnt"
  losetup -d "$loop"
  loop=
  stale_copy "$folder" new.bin "$1" "$block"
}

if [ "$name" = stale ]; then
  # A removed file whose inode number a live file took, and an old copy of that live file's
  # entry in the slack of its folder's block on the disk.
  mkdir "$mnt/keep" "$mnt/Sommer"
  content 3000 >"$mnt/Sommer/photo.gz"
  printf 'deleted\t/Sommer/photo.gz\t%s\n' "$(sum Sommer/photo.gz)" >>"$tsv"
  sync
  rm -rf "${mnt:?}/Sommer"
  sync
  echo x >"$mnt/keep/dummy"
  content 2000 >"$mnt/keep/new.bin" # takes the removed file's number
  printf 'live\t/keep/new.bin\t%s\n' "$(sum keep/new.bin)" >>"$tsv"
  printf 'live\t/keep/dummy\t%s\n' "$(sum keep/dummy)" >>"$tsv"
  sync
  unmount_with_stale_copy disk
  exit 0
fi

if [ "$name" = stale-journal ]; then
  # Two files of one inode number, one after the other in one folder, both removed; old copies
  # of the second one's entry in the slack of the journal's copies of the folder's block.
  mkdir "$mnt/keep" "$mnt/other"
  content 3000 >"$mnt/keep/old.gz"
  printf 'deleted\t/keep/old.gz\t%s\n' "$(sum keep/old.gz)" >>"$tsv"
  sync
  rm "$mnt/keep/old.gz"
  sync
  content 2000 >"$mnt/keep/new.bin"
  printf 'deleted\t/keep/new.bin\t%s\n' "$(sum keep/new.bin)" >>"$tsv"
  sync
  for i in 1 2 3; do
    echo "$i" >"$mnt/keep/other $i"
    sync
  done
  rm "$mnt/keep/new.bin"
  sync
  echo last >"$mnt/other/last.txt"
  sync
  unmount_with_stale_copy journal
  exit 0
fi

if [ "$name" = stale-removed ]; then
  # An old copy of a removed file's entry outlives it in its folder's block; a later file takes its
  # inode number in another folder and is removed too, before the folder's block changes again.
  mkdir "$mnt/keep" "$mnt/other"
  echo a >"$mnt/keep/a"
  content 3000 >"$mnt/keep/new.bin"
  printf 'deleted\t/keep/new.bin\t%s\n' "$(sum keep/new.bin)" >>"$tsv"
  echo b >"$mnt/keep/b"
  sync
  rm "$mnt/keep/new.bin"
  sync
  content 2000 >"$mnt/other/later.pdf" # takes the removed file's number
  printf 'deleted\t/other/later.pdf\t%s\n' "$(sum other/later.pdf)" >>"$tsv"
  sync
  rm "$mnt/other/later.pdf"
  sync
  rm "$mnt/keep/b"
  printf 'deleted\t/keep/b\t%s\n' "$(echo b | md5sum | cut -d' ' -f1)" >>"$tsv"
  sync
  unmount_with_stale_copy everywhere
  exit 0
fi

if [ "${name%%-*}" = lost ]; then
  # Removed files whose inodes no journal copy shows in use any more, while their names are in
  # the journal's copy of their folder's block: the free space is cut into three-block pieces,
  # so a picture and a file of no known kind written into it get many extents and a tree block
  # each; files that stay beside them keep their inode table block unchanged; small changes
  # elsewhere wrap the journal; a new file in the folder puts its block in the journal again; then
  # the two are removed.
  mkdir "$mnt/fill" "$mnt/Camera"
  python3 - "$mnt" "$bs" <<'PY'
import os, struct, sys, zlib
mnt, bs = sys.argv[1], int(sys.argv[2])
n = 0
try:
    while True:
        with open("%s/fill/%d" % (mnt, n), "wb") as f:
            f.write(os.urandom(3 * bs))
        n += 1
except OSError:
    pass
os.sync()
for i in range(0, n, 2):
    os.remove("%s/fill/%d" % (mnt, i))
os.sync()
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
width = 64
rows = b"".join(b"\0" + os.urandom(width * 3) for _ in range(20 * bs // (width * 3)))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows) // (width * 3 + 1), 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))
def stays(first):
    for i in range(first, first + 4):
        with open("%s/Camera/stays %d.txt" % (mnt, i), "wb") as f:
            f.write(b"stays")
# New files take the lowest free inode numbers: the two get table blocks the folder and the
# later file do not share.
stays(0)
for name, data in (("holiday.png", png), ("notes.bin", os.urandom(17 * bs + 123))):
    with open("%s/Camera/%s" % (mnt, name), "wb") as f:
        f.write(data)
    os.sync()
stays(4)
os.sync()
PY
  for f in holiday.png notes.bin; do
    printf 'deleted\t/Camera/%s\t%s\n' "$f" "$(sum "Camera/$f")" >>"$tsv"
  done
  for i in $(seq 1 400); do
    content 10 >"$mnt/churn"
    sync
    rm "$mnt/churn"
  done
  content 10 >"$mnt/Camera/later.txt"
  sync
  rm "$mnt/Camera/holiday.png" "$mnt/Camera/notes.bin"
  sync
  umount "$mnt"
  losetup -d "$loop"
  loop=
  exit 0
fi

sizes=(0 1 59 60 61 1023 1024 1025 4095 4096 4097 20000 70000 300000)
mkdir -p "$mnt/docs/sub" "$mnt/photos" "$mnt/Old stuff/2019/raw" "$mnt/Old stuff/2020" "$mnt/music"
for i in "${!sizes[@]}"; do
  content "${sizes[$i]}" >"$mnt/docs/report $i.txt"
  content "$(( sizes[i] + 7 ))" >"$mnt/docs/sub/note $i.dat"
done
content 50000 >"$mnt/photos/Fotó ünïcødé.jpg"
content 123457 >"$mnt/photos/写真.png"
content 9000 >"$mnt/photos/$(printf 'a%.0s' $(seq 1 200)).jpeg"
ln -s "docs/report 3.txt" "$mnt/link"
# A hashed folder: more names than one block holds.
mkdir "$mnt/many"
for i in $(seq 1 150); do content $(( i * 13 )) >"$mnt/many/a file with a long name number $i.txt"; done
# A fragmented file: small files fill the space, every other one goes, a big file takes the gaps.
mkdir "$mnt/frag"
for i in $(seq 0 39); do content $(( bs * 3 )) >"$mnt/frag/piece $i"; done
sync
for i in $(seq 1 2 39); do rm "$mnt/frag/piece $i"; done
sync
content $(( bs * 50 )) >"$mnt/frag/spread.bin"
# Twenty blocks with a hole after each: twenty extents, more than the inode holds, so the tree
# gets a leaf block.
holes() {
  for k in $(seq 0 19); do content "$bs" | dd of="$1" bs="$bs" seek=$(( k * 2 )) conv=notrunc status=none; done
}
holes "$mnt/frag/holes.bin"
# What gets removed.
content 9000 >"$mnt/Old stuff/notes.txt"
content 33000 >"$mnt/Old stuff/2019/raw/DSC0001.NEF"
: >"$mnt/Old stuff/2019/raw/empty.dat"
content 123457 >"$mnt/Old stuff/2020/Übersicht.pdf"
holes "$mnt/Old stuff/holes.bin"
for i in $(seq 1 6); do content $(( i * 3001 )) >"$mnt/music/song $i.flac"; done
content 77777 >"$mnt/docs/old draft.odt"
content 4000 >"$mnt/photos/removed.jpg"
sync
# Unmount and mount again so the removals come in transactions of their own.
umount "$mnt"
mount -t "$type" "$loop" "$mnt"

(cd "$mnt" && find . -type f -printf '%P\n') | sort | while IFS= read -r p; do
  case "$p" in "Old stuff/"*|music/*|"docs/old draft.odt"|photos/removed.jpg) continue ;; esac
  printf 'live\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"
done
for p in "Old stuff/notes.txt" "Old stuff/holes.bin" "Old stuff/2019/raw/DSC0001.NEF" "Old stuff/2019/raw/empty.dat" \
         "Old stuff/2020/Übersicht.pdf" music/song\ {1..6}.flac "docs/old draft.odt" photos/removed.jpg; do
  printf 'deleted\t/%s\t%s\n' "$p" "$(sum "$p")" >>"$tsv"
done
for d in "Old stuff" "Old stuff/2019" "Old stuff/2019/raw" "Old stuff/2020" music; do
  printf 'dir\t/%s\n' "$d" >>"$tsv"
done
rm -rf "$mnt/Old stuff" "$mnt/music"
rm "$mnt/docs/old draft.odt" "$mnt/photos/removed.jpg"
sync
umount "$mnt"
losetup -d "$loop"
loop=
