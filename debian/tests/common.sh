# What both tests share: the installed program started as its menu entry
# starts it (its Exec, in its Path), in a 640x480 window on the virtual
# display the test runs on, its window found by its class. Sourced.
entry=${TRANSLUCENT_CUBE_ENTRY:-/usr/share/applications/translucent-cube.desktop}  # another, to try the tests on a wrong program
work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
fail() { echo "FAIL: $*" >&2; exit 1; }

start_from_the_menu() {
    program=$(sed -n 's/^Exec=//p' "$entry")
    folder=$(sed -n 's/^Path=//p' "$entry")
    [ -x "$program" ] || fail "the menu entry starts $program, which is not installed"
    [ -f "$folder/texture0001.bmp" ] || fail "no sample texture in the menu entry's folder, $folder"
    (cd "$folder" && exec env TRANSLUCENT_CUBE_WINDOW=1 "$program" 2>"$work/stderr") &
    pid=$!
    window=
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window showed: $(cat "$work/stderr")"
        window=$(xdotool search --onlyvisible --class '^translucent-cube$' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && return 0
        sleep 0.1
    done
    fail "no window of class translucent-cube within 30 s"
}

# What the window shows now, in $work/window.png.
capture() {
    xwd -silent -id "$window" | convert xwd:- "$work/window.png"
}

# Waits up to 10 s for frames to come: the window's middle is no longer black.
wait_for_frames() {
    for _ in $(seq 100); do
        capture
        lit=$(convert "$work/window.png" -crop 320x240+160+120 +repage -colorspace Gray -format '%[fx:maxima]' info:)
        awk -v l="$lit" 'BEGIN { exit !(l > 0.05) }' && return 0
        sleep 0.1
    done
    fail "no frame drawn within 10 s"
}

# Escape held a while, as a user presses it; the program's exit status.
press_escape() {
    xdotool windowfocus --sync "$window" keydown Escape sleep 0.15 keyup Escape
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        fail "Escape did not end the program within 10 s"
    fi
    status=0
    wait "$pid" || status=$?
    return 0
}
