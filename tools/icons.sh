#!/bin/sh
# Makes the menu icons, docs/icons/translucent-cube-{48,128,256}.png, from a real
# frame of the program: the cube at 30 degrees with the shipped texture, drawn
# by the program's own routines on a virtual X display. The frame's middle,
# which the square frustum stretches 4:3, is squeezed back to a square, and
# the black around the cube is made transparent.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
"$root/tools/virtual.sh" "$root/build/capture_frames" "$root/assets/texture0001.bmp" "$frames" 30
mkdir -p "$root/docs/icons"
for size in 48 128 256; do
    convert "$frames/frame-030.ppm" -crop 480x400+80+40 +repage -resize "${size}x${size}!" \
        -fuzz 2% -transparent black -strip "$root/docs/icons/translucent-cube-$size.png"
done
# The window's own icon, compiled into the program (XPM, as Allegro takes it).
convert "$root/docs/icons/translucent-cube-48.png" "$root/docs/icons/translucent-cube-48.xpm"
ls -l "$root/docs/icons"
