#!/bin/sh
# Runs the program with the shipped texture on the current X display for a few
# seconds, saves what its window shows as a PNG, then ends it with Escape.
# usage: tools/screenshot.sh OUTPUT.png [SECONDS]
set -eu
out=$(realpath "$1")
seconds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)

cd "$root/assets"
"$root/build/translucent-cube" &
pid=$!
window=$(xdotool search --sync --onlyvisible --name '^translucent-cube$' | head -n 1)
sleep "$seconds"
xwd -silent -id "$window" | convert xwd:- "$out"
xdotool windowfocus --sync "$window" keydown Escape sleep 0.15 keyup Escape
status=0
wait "$pid" || status=$?
echo "screenshot: $out (program ended with status $status)"
exit "$status"
