#!/bin/sh
# Installs what is missing of what running needs, builds the program alone,
# and shows the spinning cube with the shipped texture. Without a display it
# runs on a virtual one and saves a screenshot.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
"$root/tools/build.sh" -DBUILD_TESTING=OFF

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "Press Escape (or close the window) to end it."
    cd "$root/assets"
    exec "$root/build/translucent-cube"
fi

echo "No display: running on a virtual one for a few seconds."
"$root/tools/on_xvfb.sh" "$root/tools/screenshot.sh" "$root/build/screenshot.png" 3
