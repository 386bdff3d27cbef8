#!/usr/bin/env bash
# Seeds for fuzz_scan_file: the scan file a deep scan of an image of real files saves, as it is
# and as the target's "@volume" form: the token, then the saved file's records.
# Usage: make-seeds.sh TARGET OUTDIR (VORN_FUZZ_BIN: the folder of vornrecovery-cli and carve_seed_writer)
set -euo pipefail
[ "$1" = fuzz_scan_file ] || exit 0
bin=${VORN_FUZZ_BIN:?}
out=$2; mkdir -p "$out"; [ -e "$out/deep.sav" ] && exit 0
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$bin/carve_seed_writer" "$tmp/files" >/dev/null
# Each file on a sector boundary, as a file system would place it.
for f in "$tmp"/files/*; do
  cat "$f" >>"$tmp/disk.img"
  truncate -s %512 "$tmp/disk.img"
done
"$bin/vornrecovery-cli" scan --deep --save "$out/deep.sav" "$tmp/disk.img" >/dev/null
python3 - "$out/deep.sav" "$out/deep-volume.sav" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(b'@volume'.ljust(256, b'\0') + data[512:-32])
PY
