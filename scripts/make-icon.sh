#!/bin/sh
# Makes the Windows icon from the SVG icon: one image for each size the
# shell asks for (16 to 48 pixels as bitmaps, 256 as PNG, as Windows keeps
# large icons), drawn by librsvg and packed by icotool.
#   scripts/make-icon.sh app/trimeld.svg OUT.ico
set -eu
svg=$1
ico=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 20 24 32 40 48 64 256; do
    rsvg-convert --width=$size --height=$size --keep-aspect-ratio "$svg" -o "$work/$size.png"
done
icotool --create --output="$ico" "$work/16.png" "$work/20.png" "$work/24.png" "$work/32.png" \
    "$work/40.png" "$work/48.png" "$work/64.png" --raw="$work/256.png"
