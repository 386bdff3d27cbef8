#!/usr/bin/env bash
# Seeds from fresh mkntfs volumes with 512-byte and 4 KiB clusters. Usage: make-seeds.sh TARGET OUTDIR
#   fuzz_ntfs:        the first 64 KiB of each volume (boot sector and the first MFT records)
#   fuzz_ntfs_record: each MFT record of the system files, after the 1024-byte record size byte
#   fuzz_partition:   each volume's boot sector
set -euo pipefail
case $1 in fuzz_ntfs | fuzz_ntfs_record | fuzz_partition) ;; *) exit 0 ;; esac
command -v mkntfs >/dev/null || PATH=$PATH:/usr/sbin:/sbin
command -v mkntfs >/dev/null || exit 0
out=$2; mkdir -p "$out"; ls "$out"/mkntfs-* >/dev/null 2>&1 && exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
for c in 512 4096; do
  truncate -s 8M "$tmp/v.img"
  mkntfs -F -Q -q -c "$c" "$tmp/v.img" >/dev/null 2>&1
  case $1 in
    fuzz_ntfs) head -c 65536 "$tmp/v.img" >"$out/mkntfs-c$c" ;;
    fuzz_partition) head -c 1024 "$tmp/v.img" >"$out/mkntfs-c$c" ;;
    fuzz_ntfs_record)
      python3 - "$tmp/v.img" "$out/mkntfs-c$c" <<'PY'
import struct, sys
img = open(sys.argv[1], 'rb').read()
cluster = struct.unpack_from('<H', img, 11)[0] * img[13]
mft = struct.unpack_from('<q', img, 0x30)[0] * cluster
for n in range(16):
    record = img[mft + 1024 * n: mft + 1024 * (n + 1)]
    if record[:4] == b'FILE':
        open('%s-%02d' % (sys.argv[2], n), 'wb').write(b'\0' + record)
PY
      ;;
  esac
  rm -f "$tmp/v.img"
done
