#!/bin/sh
# Installs what is missing, builds, and saves frames of the turning cube with
# the shipped texture, drawn by the program's own routines on a virtual X
# display, one every STEP degrees of one turn, as FOLDER/frame-DDD.ppm.
# usage: tools/capture.sh FOLDER STEP
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
"$root/tools/build.sh" >/dev/null
LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    "$root/build/capture_frames" "$root/assets/texture0001.bmp" "$1" "$2"
