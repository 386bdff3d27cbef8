#!/usr/bin/env bash
# Screenshots of the window as a newcomer meets it, under Xvfb with the openbox window manager,
# in English, Japanese and Arabic: home, the volume page with an unmounted demo image (headed
# for the quick and for the deep scan), results with ticks and filters, a picture and a text
# preview, the recovery question and summary, a deep scan counted per kind as it runs, paused with
# its results so far, stopped and continued, the repair questions after a stopped partition
# search, and a lost partition's files shown, the partition added back and the repair undone.
# Usage: scripts/tour-screenshots.sh [out folder]   (needs: xvfb openbox imagemagick)
# VORN_TOUR_LANGUAGES="English العربية" walks only those languages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-dev/tour}
build=${VORN_BUILD_DIR:-$root/build-dev}
# Without a window manager the captures would not show what a user sees: refuse rather than
# capture the wrong thing.
for tool in xvfb-run openbox import sfdisk mkfs.fat mcopy; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install xvfb openbox imagemagick" >&2; exit 1; }
done
cmake --build "$build" -j2 --target vorn_tour
mkdir -p "$out"
image=$build/demo/demo.img
mkdir -p "$(dirname "$image")"
"$root/scripts/make-demo-image.sh" "$image"
# A sparse 8 GiB disk whose table was lost, with a FAT partition near its start and another far
# beyond it: a search stopped early has found only the first, which the repair question must say.
parts=$build/demo/parts.img
if [ ! -f "$parts" ]; then
  truncate -s 8G "$parts.tmp"
  printf 'label: dos\nstart=2048, size=81920, type=6\nstart=12582912, size=81920, type=6\n' | sfdisk -q "$parts.tmp"
  mkfs.fat -F 16 --offset 2048 -n FIRST "$parts.tmp" 40960 >/dev/null
  mkfs.fat -F 16 --offset 12582912 -n SECOND "$parts.tmp" 40960 >/dev/null
  # The table is lost: its four entries and signature zeroed, so the search has something to repair.
  dd if=/dev/zero of="$parts.tmp" bs=1 seek=446 count=66 conv=notrunc status=none
  mv "$parts.tmp" "$parts"
fi
# A disk whose intact MBR lost its second partition (sfdisk --delete), with pictures and notes on
# it: the walk shows its files, adds it back to the table and undoes that.
lost=$build/demo/lost-partition.img
if [ ! -f "$lost" ]; then
  truncate -s 96M "$lost.tmp"
  printf 'label: dos\nstart=2048, size=32768, type=e\nstart=36864, size=40960, type=e\nstart=79872, size=40960, type=e\n' | sfdisk -q "$lost.tmp"
  mkfs.fat -F 16 --offset 2048 -n FIRST "$lost.tmp" 16384 >/dev/null
  mkfs.fat -F 16 --offset 36864 -n HOLIDAY "$lost.tmp" 20480 >/dev/null
  mkfs.fat -F 16 --offset 79872 -n THIRD "$lost.tmp" 20480 >/dev/null
  files=$(mktemp -d)
  python3 - "$files/beach.bmp" <<'PY'
import struct, sys
w = h = 64
pixels = b''.join(bytes(b for x in range(w) for b in (200 - y * 2, 150 + x, 40 + y * 3)) for y in range(h))
hdr = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
dib = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], 'wb').write(hdr + dib + pixels)
PY
  printf 'Packing list\n%s\n' "$(seq 1 200)" > "$files/list.txt"
  MTOOLS_SKIP_CHECK=1 mmd -i "$lost.tmp@@$((36864 * 512))" ::/Holiday
  MTOOLS_SKIP_CHECK=1 mcopy -i "$lost.tmp@@$((36864 * 512))" "$files/beach.bmp" "::/Holiday/Beach.bmp"
  MTOOLS_SKIP_CHECK=1 mcopy -i "$lost.tmp@@$((36864 * 512))" "$files/list.txt" "::/Holiday/Packing list.txt"
  rm -rf "$files"
  sfdisk -q --delete "$lost.tmp" 2
  mv "$lost.tmp" "$lost"
fi
# Pictures one after another with old data between them, large enough that a deep scan can be
# watched, paused, stopped at about a third and continued.
deep=$build/demo/deep-scan.img
if [ ! -f "$deep" ]; then
  python3 - "$deep.tmp" <<'PY'
import os, random, struct, sys
random.seed(5)
with open(sys.argv[1], 'wb') as f:
    size = 0
    while size < 1024 * 1024 * 1024:
        w, h = random.randint(100, 400), random.randint(100, 300)
        row = w * 3 + (-w * 3) % 4
        pixels = os.urandom(row * h)
        bmp = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) + \
            struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
        bmp += bytes(-len(bmp) % 512) + os.urandom(512 * random.randint(0, 15))
        f.write(bmp)
        size += len(bmp)
PY
  mv "$deep.tmp" "$deep"
fi
export VORN_DATA_DIR=${VORN_DATA_DIR:-$build/data}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=
if [ "${VORN_TOUR_INSIDE:-}" = 1 ]; then
  # Inside the X server: a window manager, then one walk per language.
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  for lang in ${VORN_TOUR_LANGUAGES:-English 日本語 العربية}; do
    case $lang in English) p=en ;; 日本語) p=ja ;; *) p=ar ;; esac
    "$build/tools/vorn_tour" "$out" "$lang" "$image" "$p" "$parts" "$lost" "$deep"
  done
  kill "$wm" 2>/dev/null || true
  exit 0
fi
VORN_TOUR_INSIDE=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$out"
echo "screenshots in $out"
