#!/usr/bin/env bash
# The README's pictures of the window: walks the real window with the tour (Xvfb, openbox) and
# keeps four of its English captures, cropped to the window and made small, in docs/screenshots/.
# Usage: scripts/readme-screenshots.sh   (needs: xvfb openbox imagemagick; a build in build-dev
# or VORN_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tour=$(mktemp -d); trap 'rm -rf "$tour"' EXIT
"$root/scripts/tour-screenshots.sh" "$tour" >/dev/null
out=$root/docs/screenshots
mkdir -p "$out"
while read -r shot name; do
  [ -f "$tour/en-$shot.png" ] || { echo "the tour made no $shot" >&2; exit 1; }
  # The window stands on the bare X screen: trim the screen around it, then shrink it.
  convert "$tour/en-$shot.png" -trim +repage -resize '760x>' -strip PNG8:"$out/$name.png"
done <<'LIST'
1-home home
3-results-filter-picture-preview results
7b-deep-scan-results deep
8-partitions-stopped partitions
LIST
ls -l "$out"
