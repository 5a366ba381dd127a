#!/bin/sh
# Runs the program with the shipped texture on the current X display for a few
# seconds, saves what its window shows as a PNG, then ends it with Escape.
# The window is found by its class, never by its title, which may change. If
# none shows within 30 s, or Escape does not end it within 10 s, one line says
# so and it ends with 1.
# usage: tools/screenshot.sh OUTPUT.png [SECONDS]
set -eu
out=$(realpath "$1")
seconds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
patience=30  # seconds for the window to show

cd "$root/assets"
# In its 640x480 window: full screen on a virtual display would be the
# display's whole size, the picture in its middle.
TRANSLUCENT_CUBE_WINDOW=1 "$root/build/translucent-cube" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=
waited=0
while [ -z "$window" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        echo "screenshot: the program ended with status $status before its window showed" >&2
        exit 1
    fi
    if [ "$waited" -ge $((patience * 10)) ]; then
        echo "screenshot: no window of class translucent-cube showed within $patience s" >&2
        exit 1
    fi
    window=$(xdotool search --onlyvisible --class '^translucent-cube$' 2>/dev/null | head -n 1 || true)
    if [ -z "$window" ]; then
        sleep 0.1
        waited=$((waited + 1))
    fi
done

sleep "$seconds"
xwd -silent -id "$window" | convert xwd:- "$out"
xdotool windowfocus --sync "$window" keydown Escape sleep 0.15 keyup Escape
waited=0
while kill -0 "$pid" 2>/dev/null && [ -z "$(ps -o stat= -p "$pid" | grep Z)" ]; do
    if [ "$waited" -ge 100 ]; then
        echo "screenshot: Escape did not end the program within 10 s; it was killed" >&2
        exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
done
status=0
wait "$pid" || status=$?
trap - EXIT
echo "screenshot: $out (program ended with status $status)"
exit "$status"
