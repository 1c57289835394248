#!/usr/bin/env bash
# Draws the Kestrane icons with ImageMagick and packs each into an .ico of seven sizes
# (32-bit PNG-compressed images):
#   app.ico                    the executable's icon, also written out for notifications
#   tray-<state>-<theme>.ico   the notification-area icon: waiting (greyed), connected and
#                              attention (a mark), each for a light and a dark taskbar
# Run by hand after changing the artwork; the .ico files are committed so a build needs no
# image tools.
#
#   resources/make-icon.sh            every icon
#   resources/make-icon.sh --states   the tray state icons only (app.ico left as it is)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Dates in PNG chunks would make every run differ.
png_opts=(-define png:color-type=6 -define png:exclude-chunks=date,time)

# Master at 1024 px: a rounded tile with three linked nodes, drawn at 4x the largest size
# and scaled down so every size is anti-aliased.
#   draw_master OUT GRADIENT HUB
draw_master() {
  convert -size 1024x1024 xc:none \
    \( -size 1024x1024 gradient:"$2" \) \
    \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 210,210' \) \
    -delete 0 -alpha off -compose CopyOpacity -composite \
    -stroke white -strokewidth 56 -fill none \
    -draw 'line 512,270 290,690' -draw 'line 512,270 734,690' -draw 'line 290,690 734,690' \
    -stroke none -fill white \
    -draw 'circle 512,270 512,400' -draw 'circle 290,690 290,810' -draw 'circle 734,690 734,810' \
    -fill "$3" -draw 'circle 512,270 512,330' \
    "$1"
}

# The attention mark: an amber disc with a dark "!" in the lower right corner, set apart
# from the tile by a transparent gap so it reads on any taskbar colour.
#   add_mark IN OUT
add_mark() {
  convert "$1" \
    \( -size 1024x1024 xc:none -fill black -draw 'circle 770,770 770,1050' \) \
    -compose DstOut -composite -compose Over \
    -fill '#f59e0b' -draw 'circle 770,770 770,1000' \
    -fill '#1f2937' -draw 'roundrectangle 738,620 802,820 24,24' \
    -draw 'circle 770,900 770,936' \
    "$2"
}

# pack_ico MASTER OUT
pack_ico() {
  local s
  for s in 16 24 32 48 64 128 256; do
    convert "$1" -filter Lanczos -resize ${s}x${s} "${png_opts[@]}" "PNG32:$work/icon-$s.png"
  done
  python3 - "$work" "$2" <<'PY'
import struct, sys, os
work, target = sys.argv[1], sys.argv[2]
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
open(target, "wb").write(out)
PY
  echo "$2: $(stat -c %s "$2") bytes"
}

if [ "${1:-}" != "--states" ]; then
  draw_master "$work/app.png" '#14b8a6-#0f5f73' '#0f5f73'
  pack_ico "$work/app.png" app.ico
  convert "$work/app.png" -resize 128x128 icon-preview.png
fi

# A light taskbar is near white, a dark one near black: the light variants keep the deeper
# colours, the dark ones are lifted so the tile does not sink into the bar.
draw_master "$work/connected-light.png" '#14b8a6-#0f5f73' '#0f5f73'
draw_master "$work/connected-dark.png" '#5eead4-#0d9488' '#0d9488'
draw_master "$work/waiting-light.png" '#9ca3af-#4b5563' '#4b5563'
draw_master "$work/waiting-dark.png" '#d1d5db-#6b7280' '#6b7280'
add_mark "$work/connected-light.png" "$work/attention-light.png"
add_mark "$work/connected-dark.png" "$work/attention-dark.png"
for state in waiting connected attention; do
  for theme in light dark; do
    pack_ico "$work/$state-$theme.png" "tray-$state-$theme.ico"
  done
done

# The README's picture of the states: 32 and 16 px, as the shell draws them at 200 % and
# 100 %, on the colours of a light and a dark Windows 11 taskbar.
rows=()
for theme in light dark; do
  [ $theme = light ] && bg='#f3f3f3' || bg='#202020'
  args=(-size 360x64 "xc:$bg")
  x=20
  for size in 32 16; do
    for state in waiting connected attention; do
      index=$([ $size = 32 ] && echo 2 || echo 0)   # the sizes' order in the .ico
      y=$(( (64 - size) / 2 ))
      args+=(\( "tray-$state-$theme.ico[$index]" \) -geometry "+$x+$y" -composite)
      x=$(( x + (size == 32 ? 60 : 40) ))
    done
    x=$(( x + 20 ))
  done
  convert "${args[@]}" "$work/row-$theme.png"
  rows+=("$work/row-$theme.png")
done
convert "${rows[@]}" -append -scale 200% "${png_opts[@]}" ../docs/screenshots/tray-icons.png
echo "../docs/screenshots/tray-icons.png"
