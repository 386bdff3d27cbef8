#!/usr/bin/env bash
# The exFAT bench image (needs root, a loop device and the FUSE driver): 200 folders of 150
# small files (a third with long names, some with non-ASCII ones); every third folder is then
# deleted whole and half the files of the others. Usage: make-image.sh IMAGE
set -euo pipefail
image=$1
. "$(dirname "$0")/../../tests/exfat/exfat-mount.sh"
part=$image.part
rm -f "$part"
truncate -s 64M "$part"
mkfs.exfat -c 1024 "$part" >/dev/null
exfat_mount "$part"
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
exfat_unmount
mv "$part" "$image"
