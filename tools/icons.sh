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
# The window's own icon, compiled into the program: XPM, as Allegro takes it,
# written here with every colour of the PNG (ImageMagick's XPM merges them).
convert "$root/docs/icons/translucent-cube-48.png" -depth 8 rgba:- | python3 -c '
import sys
pixels = sys.stdin.buffer.read()
side = 48
codes = [a + b for a in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" for b in "abcdefghijklmnopqrstuvwxyz"]
colours, rows = {}, []
for y in range(side):
    row = ""
    for x in range(side):
        r, g, b, a = pixels[4 * (y * side + x):4 * (y * side + x) + 4]
        name = "None" if a < 128 else "#%02X%02X%02X" % (r, g, b)
        row += colours.setdefault(name, codes[len(colours)])
    rows.append(row)
lines = ["%d %d %d 2" % (side, side, len(colours))]
lines += ["%s c %s" % (code, name) for name, code in colours.items()]
lines += rows
print("/* XPM */\nstatic const char *translucent_cube_48[] = {")
print(",\n".join("\"%s\"" % line for line in lines))
print("};")
' > "$root/docs/icons/translucent-cube-48.xpm"
ls -l "$root/docs/icons"
