#!/usr/bin/env bash
# Renders the committed PNG icons from the SVG drawings: 16, 24 and 32 px from the simplified
# designs in small/ (drawn on those pixel grids), 48 px and up from the full design. Run after
# changing a drawing (needs rsvg-convert: apt install librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for program in fitwell ventora; do
  for size in 16 24 32 48 64 128 256; do
    source="$program.svg"
    [ -f "small/$program-$size.svg" ] && source="small/$program-$size.svg"
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" "$source" -o "hicolor/${size}x${size}/apps/$program.png"
  done
done
