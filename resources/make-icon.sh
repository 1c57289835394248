#!/usr/bin/env bash
# Draws the Kestrane icons with ImageMagick and packs each into an .ico of nine sizes
# (32-bit PNG-compressed images: 16, 20, 24, 32, 40 and 48 px, the notification-area sizes
# at 100 to 300 % scaling, and 64, 128, 256 px for Explorer and the taskbar):
#   app.ico                       the executable's icon, also the tray's first icon and
#                                 written out for notifications
#   tray-<state>-<theme>.ico      the notification-area icon for a light and a dark taskbar:
#                                   waiting    a hollow grey tile holding three dots
#                                   connected  a filled teal tile with three linked nodes
#                                   attention  the connected tile with an amber warning
#                                              triangle ("!") cut into its lower right corner
#   tray-<state>-contrast.ico     the same shapes as a mask for high-contrast themes: white
#                                 pixels are drawn in the theme's text colour, red ones in
#                                 its highlight colour (the tray recolours them at run time)
# Run by hand after changing the artwork; the .ico files are committed so a build needs no
# image tools.
#
#   resources/make-icon.sh            every icon
#   resources/make-icon.sh --states   the tray state icons only (app.ico left as it is)
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 20 24 32 40 48 64 128 256)
# Dates in PNG chunks would make every run differ.
png_opts=(-define png:color-type=6 -define png:exclude-chunks=date,time)

# Masters at 1024 px, drawn at 4x the largest size and scaled down so every size is
# anti-aliased. The shapes are kept bold: at 16 px one master pixel is 1/64 of a pixel.

# A filled rounded tile with three linked nodes knocked out of it, in one colour (FILL),
# on transparency.  node_tile OUT FILL
node_tile() {
  convert -size 1024x1024 xc:none -fill "$2" -draw 'roundrectangle 40,40 984,984 210,210' \
    \( -size 1024x1024 xc:none -stroke black -strokewidth 64 -fill none \
       -draw 'line 512,270 290,690' -draw 'line 512,270 734,690' -draw 'line 290,690 734,690' \
       -stroke none -fill black \
       -draw 'circle 512,270 512,410' -draw 'circle 290,690 290,820' -draw 'circle 734,690 734,820' \) \
    -compose DstOut -composite "$1"
}

# The connected tile in colour: a gradient tile with white linked nodes.
#   draw_connected OUT GRADIENT HUB
draw_connected() {
  convert -size 1024x1024 xc:none \
    \( -size 1024x1024 gradient:"$2" \) \
    \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 40,40 984,984 210,210' \) \
    -delete 0 -alpha off -compose CopyOpacity -composite \
    -stroke white -strokewidth 64 -fill none \
    -draw 'line 512,270 290,690' -draw 'line 512,270 734,690' -draw 'line 290,690 734,690' \
    -stroke none -fill white \
    -draw 'circle 512,270 512,410' -draw 'circle 290,690 290,820' -draw 'circle 734,690 734,820' \
    -fill "$3" -draw 'circle 512,270 512,330' \
    "$1"
}

# Waiting: only the outline of the tile, and three dots in a row inside it, in one colour.
#   draw_waiting OUT COLOUR
draw_waiting() {
  convert -size 1024x1024 xc:none -stroke "$2" -strokewidth 110 -fill none \
    -draw 'roundrectangle 95,95 929,929 170,170' -stroke none -fill "$2" \
    -draw 'circle 290,512 290,600' -draw 'circle 512,512 512,600' -draw 'circle 734,512 734,600' \
    "$1"
}

# Attention: a warning triangle in the lower right corner, cut out of the tile with a
# transparent gap so it reads on any taskbar colour; the "!" is drawn in MARK, or knocked
# out when MARK is "none".
#   add_warning IN OUT TRIANGLE MARK
add_warning() {
  local tri='polygon 760,430 1020,1010 500,1010'
  local gap='polygon 760,300 1090,1060 430,1060'
  convert "$1" \
    \( -size 1024x1024 xc:none -fill black -draw "$gap" \) -compose DstOut -composite \
    -compose Over -fill "$3" -stroke "$3" -strokewidth 40 -draw "$tri" \
    "$work/warning.png"
  if [ "$4" = none ]; then
    convert "$work/warning.png" \
      \( -size 1024x1024 xc:none -fill black -draw 'roundrectangle 728,590 792,830 28,28' \
         -draw 'circle 760,920 760,962' \) -compose DstOut -composite "$2"
  else
    convert "$work/warning.png" -fill "$4" -draw 'roundrectangle 728,590 792,830 28,28' \
      -draw 'circle 760,920 760,962' "$2"
  fi
}

# pack_ico MASTER OUT
pack_ico() {
  local s
  for s in "${sizes[@]}"; do
    convert "$1" -filter Lanczos -resize ${s}x${s} "${png_opts[@]}" "PNG32:$work/icon-$s.png"
  done
  python3 - "$work" "$2" "${sizes[@]}" <<'PY'
import struct, sys, os
work, target, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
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
  draw_connected "$work/app.png" '#14b8a6-#0f5f73' '#0f5f73'
  pack_ico "$work/app.png" app.ico
fi

# A light taskbar is near white, a dark one near black: the light variants keep the deeper
# colours, the dark ones are lifted so the shapes do not sink into the bar.
draw_connected "$work/connected-light.png" '#14b8a6-#0f5f73' '#0f5f73'
draw_connected "$work/connected-dark.png" '#5eead4-#0d9488' '#0d9488'
draw_waiting "$work/waiting-light.png" '#4b5563'
draw_waiting "$work/waiting-dark.png" '#d1d5db'
add_warning "$work/connected-light.png" "$work/attention-light.png" '#d97706' '#1f2937'
add_warning "$work/connected-dark.png" "$work/attention-dark.png" '#fbbf24' '#1f2937'
draw_waiting "$work/waiting-contrast.png" white
node_tile "$work/connected-contrast.png" white
add_warning "$work/connected-contrast.png" "$work/attention-contrast.png" red none
for state in waiting connected attention; do
  for theme in light dark contrast; do
    pack_ico "$work/$state-$theme.png" "tray-$state-$theme.ico"
  done
done

# The contrast mask in a theme's colours, as the tray draws it: white -> TEXT, red ->
# HIGHLIGHT, the mask's alpha kept.  recolour IN OUT TEXT HIGHLIGHT
recolour() {
  convert "$1" \( +clone -alpha off -fx 'r-g>0.25 ? 1 : 0' \) \
    \( -clone 0 -alpha off -fill "$3" -colorize 100 \) \
    \( -clone 0 -alpha off -fill "$4" -colorize 100 \) \
    \( -clone 2,3,1 -compose Over -composite \) \
    -delete 1-3 +swap -compose CopyOpacity -composite "$2"
}

# The README's picture: every state at 16, 20, 24, 32 and 40 px (the sizes the shell asks
# for at 100, 125, 150, 200 and 250 % scaling), on a light and a dark Windows 11 taskbar and
# on the black high-contrast theme (text white, highlight #1aebff).
rows=()
for theme in light dark contrast; do
  case $theme in
    light) bg='#f3f3f3' ;; dark) bg='#202020' ;; contrast) bg='#000000' ;;
  esac
  args=(-size 690x56 "xc:$bg")
  x=16
  for index in 0 1 2 3 4; do
    size=${sizes[$index]}
    for state in waiting connected attention; do
      file="$work/$state-$theme-$size.png"
      convert "tray-$state-$theme.ico[$index]" "PNG32:$file"
      [ $theme = contrast ] && recolour "$file" "$file" white '#1aebff'
      y=$(( (56 - size) / 2 ))
      args+=(\( "$file" \) -geometry "+$x+$y" -composite)
      x=$(( x + size + 10 ))
    done
    x=$(( x + 26 ))
  done
  convert "${args[@]}" "$work/row-$theme.png"
  rows+=("$work/row-$theme.png")
done
convert "${rows[@]}" -append -scale 200% "${png_opts[@]}" ../docs/screenshots/tray-icons.png
echo "../docs/screenshots/tray-icons.png"
