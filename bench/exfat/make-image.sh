#!/usr/bin/env bash
# The exFAT bench image (needs root, a loop device and the FUSE driver): 200 folders of 150
# small files (a third with long names, some with non-ASCII ones); every third folder is then
# deleted whole and half the files of the others. Usage: make-image.sh IMAGE
set -euo pipefail
image=$1
tmp=$(mktemp -d); mnt=$tmp/mnt; loop=
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
part=$image.part
rm -f "$part"
truncate -s 64M "$part"
mkfs.exfat -c 1024 "$part" >/dev/null
loop=$(losetup -f --show "$part")
mkdir -p "$mnt"
mount.exfat-fuse "$loop" "$mnt"
body=$(printf 'line of text %.0s' $(seq 1 20))
for d in $(seq -w 0 199); do
  mkdir "$mnt/Folder $d"
  for f in $(seq -w 0 149); do
    case $((10#$f % 3)) in
      0) name="A long file name for entry number $f.txt" ;;
      1) name="F$f.TXT" ;;
      2) name="Übersicht $f.dat" ;;
    esac
    printf '%s %s\n' "$body" "$d$f" >"$mnt/Folder $d/$name"
  done
done
for d in $(seq -w 0 199); do
  if (( 10#$d % 3 == 0 )); then
    rm -r "$mnt/Folder $d"
  else
    rm "$mnt/Folder $d/"*[13579].TXT "$mnt/Folder $d/A long"*
  fi
done
sync
for _ in $(seq 1 50); do umount "$mnt" 2>/dev/null && break; sleep 0.1; done
mountpoint -q "$mnt" && umount "$mnt"
losetup -d "$loop"; loop=
mv "$part" "$image"
