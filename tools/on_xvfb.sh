#!/bin/sh
# Runs a command on a virtual X display of its own (Xvfb, 1024x768, 24-bit,
# local connections only, with a cookie of its own), then stops the server.
# The server takes a free display itself (-displayfd), so that runs side by
# side on one machine never share one, as xvfb-run -a's probing can.
# XVFB names another server to start in its place, taking Xvfb's arguments
# (tools/foreign_xvfb.sh, for a cross-built program).
# usage: tools/on_xvfb.sh COMMAND [ARGUMENT...]
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/cube-xvfb-XXXXXX")
server=
stop() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cookie=$(mcookie)
xauth -q -f "$dir/cookie" add :0 . "$cookie" 2>/dev/null  # the server takes every cookie in the file
mkfifo "$dir/display"
# -noreset: a server that resets when its last client leaves drops the
# connections that arrive meanwhile, as between two tests.
"${XVFB:-Xvfb}" -displayfd 3 -auth "$dir/cookie" -noreset -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
read -r number <"$dir/display" || true
if [ -z "${number:-}" ]; then
    started=0
    wait "$server" || started=$?
    server=
    # 77: the server that stands in for Xvfb cannot run here, and says why.
    [ "$started" -eq 77 ] && { cat "$dir/log" >&2; exit 77; }
    echo "on_xvfb: Xvfb did not start: $(tail -n 3 "$dir/log")" >&2
    exit 1
fi
xauth -q -f "$dir/cookie" add ":$number" . "$cookie"  # and the clients, under its number
status=0
DISPLAY=":$number" XAUTHORITY="$dir/cookie" "$@" || status=$?
exit "$status"
