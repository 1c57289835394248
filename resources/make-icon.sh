#!/usr/bin/env bash
# Draws the Kestrane icon with ImageMagick and packs the seven sizes into app.ico
# (32-bit PNG-compressed images). Run by hand after changing the artwork; the .ico is
# committed so a build needs no image tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Master at 1024 px: a rounded teal tile with three linked nodes, drawn at 4x the largest
# size and scaled down so every size is anti-aliased.
convert -size 1024x1024 xc:none \
  \( -size 1024x1024 gradient:'#14b8a6-#0f5f73' \) \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 210,210' \) \
  -delete 0 -alpha off -compose CopyOpacity -composite \
  -stroke white -strokewidth 56 -fill none \
  -draw 'line 512,270 290,690' -draw 'line 512,270 734,690' -draw 'line 290,690 734,690' \
  -stroke none -fill white \
  -draw 'circle 512,270 512,400' -draw 'circle 290,690 290,810' -draw 'circle 734,690 734,810' \
  -fill '#0f5f73' -draw 'circle 512,270 512,330' \
  "$work/master.png"

for s in 16 24 32 48 64 128 256; do
  convert "$work/master.png" -filter Lanczos -resize ${s}x${s} -define png:color-type=6 \
    "PNG32:$work/icon-$s.png"
done

python3 - "$work" <<'PY'
import struct, sys, os
work = sys.argv[1]
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [open(os.path.join(work, f"icon-{s}.png"), "rb").read() for s in sizes]
out = bytearray(struct.pack("<HHH", 0, 1, len(sizes)))
offset = 6 + 16 * len(sizes)
for s, data in zip(sizes, images):
    dim = 0 if s == 256 else s
    out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
for data in images:
    out += data
open("app.ico", "wb").write(out)
PY
convert "$work/master.png" -resize 128x128 icon-preview.png
echo "app.ico: $(stat -c %s app.ico) bytes"
