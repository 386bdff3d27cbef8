#!/usr/bin/env bash
# Builds the exFAT test images with mkfs.exfat and the FUSE driver on a loop device (needs root).
# Usage: make-images.sh OUTDIR
#   OUTDIR/main.img   16 MiB: live and deleted files in folders, long and non-ASCII names, every
#                     size class, a deleted folder with subfolders, deleted files whose clusters
#                     were reused, and a deleted fragmented file
#   OUTDIR/main.tsv   "exact<TAB>path<TAB>md5" for deleted files whose bytes are still on disk,
#                     "reused<TAB>path" for deleted files whose first cluster a live file holds,
#                     "kind<TAB>path<TAB>ok|doubtful" for deleted files checked by their kind
#   OUTDIR/orphans.img 16 MiB: two folders removed whole after the driver had grown them to many
#                     clusters: "shrunk" (200 files; the driver shrinks a folder as its entries go,
#                     so the folder's own entry keeps one cluster), and "taken" (300 files) whose
#                     first cluster a new file took
#                     and "old", removed whole, whose first cluster the live "parent/fresh" took
#   OUTDIR/orphans.tsv "orphan<TAB>path<TAB>md5" for each file of "shrunk" and "taken"
#   OUTDIR/cut.img    8 MiB: in folder "cut", a deleted file whose entry set ran across the end
#                     of the folder's first cluster; the driver shrank the folder when it went and
#                     a new file took the cluster that held the set's name entries
#   OUTDIR/cut.tsv    "cut<TAB>folder<TAB>md5" for that file
#   OUTDIR/moved.img  8 MiB: a folder renamed and one moved to another folder, both removed
#                     whole later
#   OUTDIR/moved.tsv  "moved<TAB>path<TAB>md5" for each of their files at its last place
#   OUTDIR/reuse.img  8 MiB: a folder removed whole whose first cluster a newer folder elsewhere
#                     took, removed too
#   OUTDIR/reuse.tsv  "reuse<TAB>path<TAB>md5" for the newer folder's files
set -euo pipefail
out=$1
mkdir -p "$out"
. "$(dirname "$0")/exfat-mount.sh"

new_image() { # NAME SIZE LABEL: an empty volume of 4 KiB clusters, mounted; sets $img and $tsv
  img=$out/$1.img
  tsv=$out/$1.tsv
  rm -f "$img" "$tsv"
  truncate -s "$2" "$img"
  mkfs.exfat -c 4096 -L "$3" "$img" >/dev/null
  exfat_mount "$img"
}
close_image() {
  exfat_unmount
  fsck.exfat -n "$img" >/dev/null
}

new_image main 16M VORNTEST

# Random contents (the seed only tells the calls apart): main.tsv keeps their sums.
content() { # size seed
  head -c "$1" /dev/urandom
}
record() { # path: md5 of a file about to be deleted
  printf 'exact\t/%s\t%s\n' "$1" "$(md5sum <"$mnt/$1" | cut -d' ' -f1)" >>"$tsv"
}
sizes=(0 1 100 511 4095 4096 4097 20000 70000 300000)

# Clusters reused by a live file: every other file of "reused" is deleted, then a live file
# fills the holes.
mkdir "$mnt/reused"
for i in $(seq 0 9); do content 12288 "r$i" >"$mnt/reused/small $i.bin"; done
for i in 1 3 5 7 9; do rm "$mnt/reused/small $i.bin"; printf 'reused\t/reused/small %s.bin\n' $i >>"$tsv"; done
content 61440 filler >"$mnt/reused/filler.bin"
sync

# A fragmented file, deleted below with the others: it took the holes between live files.
mkdir "$mnt/frag"
for i in $(seq 0 11); do content 8192 "f$i" >"$mnt/frag/piece $i.bin"; done
for i in 1 3 5 7 9 11; do rm "$mnt/frag/piece $i.bin"; done
content 49152 spread >"$mnt/frag/spread.bin"

names=(frag/spread.bin)

# Three folders of twenty files each, with names of every kind, and one live file each.
mkdir "$mnt/docs" "$mnt/photos" "$mnt/music"
for i in $(seq 0 19); do
  s=${sizes[$((i % 10))]}
  names+=("docs/report $i.txt")
  content "$s" "d$i" >"$mnt/docs/report $i.txt"
  case $((i % 4)) in
    0) p="photos/IMG_$((1000 + i)).JPG" ;;
    1) p="photos/Fotó ünïcødé $i.jpg" ;;
    2) p="photos/写真 $i.png" ;;
    3) p="photos/$(printf 'a%.0s' $(seq 1 190)) $i.jpeg" ;;
  esac
  names+=("$p")
  content "$((s + 3))" "p$i" >"$mnt/$p"
  printf 'kind\t/%s\tdoubtful\n' "$p" >>"$tsv" # noise under a picture's name
  p="music/A rather long name for song number $i (extended mix).flac"
  names+=("$p")
  content "$((s * 2))" "m$i" >"$mnt/$p"
  [ "$s" -gt 0 ] && printf 'kind\t/%s\tdoubtful\n' "$p" >>"$tsv" # noise under a song's name (empty: nothing to check)
done
for d in docs photos music; do content 5000 "live $d" >"$mnt/$d/keep.txt"; done

# A folder with subfolders, deleted whole.
mkdir -p "$mnt/Old stuff/2019/raw" "$mnt/Old stuff/2020" "$mnt/Old stuff/empty folder"
content 9000 o1 >"$mnt/Old stuff/notes.txt"
content 33000 o2 >"$mnt/Old stuff/2019/raw/DSC0001.NEF"
content 0 o3 >"$mnt/Old stuff/2019/raw/empty.dat"
content 123457 o4 >"$mnt/Old stuff/2020/Übersicht.pdf"
printf 'kind\t/Old stuff/2020/Übersicht.pdf\tdoubtful\n' >>"$tsv"
sync

# Kinds with a structure to check: a whole picture, and one whose bytes are noise (as when
# another file's bytes took its clusters), both deleted with the rest.
mkdir "$mnt/kinds"
convert -size 160x120 plasma:fractal "$mnt/kinds/whole.png"
content 30000 k1 >"$mnt/kinds/noise.png"
printf 'kind\t/kinds/whole.png\tok\nkind\t/kinds/noise.png\tdoubtful\n' >>"$tsv"
sync

# Deletions last: nothing is written after them, so their bytes stay on disk.
for p in kinds/whole.png kinds/noise.png; do record "$p"; done
for p in "${names[@]}"; do record "$p"; done
for p in "Old stuff/notes.txt" "Old stuff/2019/raw/DSC0001.NEF" "Old stuff/2019/raw/empty.dat" \
         "Old stuff/2020/Übersicht.pdf"; do record "$p"; done
for p in "${names[@]}"; do rm "$mnt/$p"; done
rm -r "$mnt/Old stuff" "$mnt/kinds"
close_image

# Folders that shrank as they were emptied, one of them with its first cluster taken.
new_image orphans 16M ORPHANS
# A folder removed whole, whose first cluster a new folder elsewhere took at once.
mkdir "$mnt/parent" "$mnt/keep" "$mnt/taken" "$mnt/shrunk" "$mnt/old"
for i in 1 2 3; do content 5000 "o$i" >"$mnt/old/old file $i.bin"; done
sync
rm -r "$mnt/old"
mkdir "$mnt/parent/fresh"
for i in 1 2 3; do content 3000 "f$i" >"$mnt/parent/fresh/fresh file $i.bin"; done
rm "$mnt/parent/fresh/fresh file 2.bin"
content 100 keep >"$mnt/keep/a.txt"
for i in $(seq 1 300); do content $((500 + i)) "t$i" >"$mnt/taken/document $i.txt"; done

for i in $(seq 1 200); do content $((1000 + i)) "s$i" >"$mnt/shrunk/picture number $i.jpg"; done
(cd "$mnt" && md5sum taken/* shrunk/*) | while read -r sum path; do printf 'orphan\t/%s\t%s\n' "$path" "$sum"; done >>"$tsv"
sync
rm -r "$mnt/taken"
content 3000 new >"$mnt/keep/new.bin"
rm -r "$mnt/shrunk"
close_image

# An entry set cut at a cluster's end: 42 sets of three slots fill the folder's first cluster
# (128 slots) but two, so the next file's file entry and stream extension end it and its two name
# entries begin the folder's second cluster. Deleting the file shrinks the folder back to one
# cluster, and the next new file takes the released cluster first.
new_image cut 8M CUT
mkdir "$mnt/cut"
for i in $(seq 10 51); do content 3000 "c$i" >"$mnt/cut/f$i.bin"; done
victim="$mnt/cut/a name that spans two clusters.bin"
content 9000 cut >"$victim"
printf 'cut\t/cut\t%s\n' "$(md5sum <"$victim" | cut -d' ' -f1)" >>"$tsv"
sync
rm "$victim"
content 4096 new >"$mnt/new.bin"
close_image

# Folders renamed and moved before they were removed: the driver writes the set at the new place
# (with the time of the change) and marks the old one removed. Nothing is written after the
# removals.
new_image moved 8M MOVED
mkdir "$mnt/Old" "$mnt/New" "$mnt/Old/Trip photos" "$mnt/Old/Moving"
for i in 1 2 3; do
  content $((2000 + i)) "t$i" >"$mnt/Old/Trip photos/beach $i.bin"
  content $((3000 + i)) "m$i" >"$mnt/Old/Moving/letter $i.txt"
done
sync
sleep 1.1
mv "$mnt/Old/Trip photos" "$mnt/Old/Journey"
mv "$mnt/Old/Moving" "$mnt/New/Moved here"
(cd "$mnt" && md5sum Old/Journey/* "New/Moved here"/*) | while read -r sum path; do printf 'moved\t/%s\t%s\n' "$path" "$sum"; done >>"$tsv"
sync
sleep 1.1
rm -r "$mnt/Old/Journey" "$mnt/New/Moved here"
close_image

# A folder removed whole whose first cluster the next new folder, in another folder, took (the
# driver hands out the lowest free cluster), removed too.
new_image reuse 8M REUSE
mkdir "$mnt/A" "$mnt/B" "$mnt/A/gone"
for i in 1 2 3; do content $((1000 + i)) "g$i" >"$mnt/A/gone/gone $i.bin"; done
sync
rm -r "$mnt/A/gone"
sync
sleep 1.1
mkdir "$mnt/B/fresh"
for i in 1 2; do content $((4000 + i)) "f$i" >"$mnt/B/fresh/fresh $i.bin"; done
(cd "$mnt" && md5sum B/fresh/*) | while read -r sum path; do printf 'reuse\t/%s\t%s\n' "$path" "$sum"; done >>"$tsv"
sync
rm -r "$mnt/B/fresh"
close_image
