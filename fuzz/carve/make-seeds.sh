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
