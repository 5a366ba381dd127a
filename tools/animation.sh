#!/bin/sh
# Makes the README's moving picture: 36 frames of the turning cube, 10 degrees
# apart, drawn by the program's own routines on a virtual X display, as a
# looping GIF at half size. usage: tools/animation.sh [OUTPUT.gif]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/turning.gif}")
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
"$root/tools/virtual.sh" "$root/build/capture_frames" "$root/assets/texture0001.bmp" "$frames" 10
# 40 ms a frame: one turn in 1.44 s. One shared palette keeps the file small.
convert -delay 4 -loop 0 "$frames"/frame-*.ppm -resize 50% +dither -colors 64 -layers Optimize "$out"
echo "animation: $out ($(du -k "$out" | cut -f1) KiB)"
