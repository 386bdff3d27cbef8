# Sourced by the scripts that build exFAT images: mounts an image through a loop device and the
# FUSE driver, and always detaches both on exit. Needs root.
#   exfat_mount IMAGE   mounts it on $mnt
#   exfat_unmount       flushes and unmounts (the daemon can hold the mount for a moment)
exfat_tmp=$(mktemp -d)
mnt=$exfat_tmp/mnt
loop=
exfat_cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || umount -l "$mnt"; fi
  if [ -n "$loop" ]; then losetup -d "$loop"; fi
  rm -rf "$exfat_tmp"
}
trap exfat_cleanup EXIT
exfat_mount() {
  loop=$(losetup -f --show "$1")
  mkdir -p "$mnt"
  mount.exfat-fuse "$loop" "$mnt"
}
exfat_unmount() {
  sync
  for _ in $(seq 1 50); do umount "$mnt" 2>/dev/null && break; sleep 0.1; done
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  losetup -d "$loop"
  loop=
}
