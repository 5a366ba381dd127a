#!/bin/sh
# Installs what is missing, builds, and measures the cost of a frame on a
# virtual X display with Mesa's software OpenGL: drawing, texture rebuild,
# frames per second, peak memory, and the ratio to a frame whose texture was
# built once; the share rows (root only) on a FUSE share of the tests' own.
# Then a frame-shaped loop with no display on the ring and with io_uring_enter
# refused, on the plain calls, taking turns: what the ring costs an unchanged
# frame.
# usage: tools/bench.sh [FRAMES [ROWS]] (ROWS: only the rows whose name holds one of these, comma-separated)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-1000}
"$root/tools/virtual.sh" "$root/build/bench/frame_bench" "$root/assets/texture0001.bmp" \
    "$root/build/tests/fuse_share" "$frames" "${2:-}"
if [ -z "${2:-}" ]; then
    # The ring's cost for an unchanged frame, with no display: a loop shaped
    # like a frame (a fixed amount of work for the drawing, then the last
    # look's answer and the next look asked), on the ring and on the plain
    # calls (io_uring_enter refused), taking turns five times, as the
    # machine's speed drifts from minute to minute. Judged on the whole frame,
    # and on the process's processor time a frame, the kernel's workers
    # included: the completion of a frame's look lands in the next frame's
    # work, which the texture step's own time does not see.
    figures=$(mktemp)
    trap 'rm -f "$figures"' EXIT
    steps=$("$root/build/bench/ring_bench" steps)
    echo
    echo "A frame-shaped loop on the ring and with io_uring_enter refused (the plain calls), taking turns:"
    for round in 1 2 3 4 5; do
        for way in ring plain; do
            if [ "$way" = ring ]; then
                set -- "$root/build/bench/ring_bench"
            else
                set -- "$root/build/tests/without_uring" --refuse-enter "$root/build/bench/ring_bench"
            fi
            (cd "$(mktemp -d)" && "$@" "$((frames * 5))" "$steps" && rmdir "$PWD") |
                while IFS="$(printf '\t')" read -r how frame cpu; do
                    printf '%s\t%s\t%s\t%s\n' "$round" "$how" "$frame" "$cpu" | tee -a "$figures"
                done
        done
    done
    # Each round's difference, in microseconds, and their median: for the
    # whole frame (column 3) and for the processor time (column 4).
    for column in 3 4; do
        awk -F'\t' -v column="$column" '
            { us[$1 "\t" $2] = $column; rounds[$1] = 1 }
            END {
                n = 0
                for (r in rounds) all[++n] = us[r "\tring"] - us[r "\tplain"]
                for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (all[j] < all[i]) { t = all[i]; all[i] = all[j]; all[j] = t }
                median = n % 2 ? all[(n + 1) / 2] : (all[n / 2] + all[n / 2 + 1]) / 2
                printf "the ring costs an unchanged frame %+.1f us of %s (median of %d; from %+.1f to %+.1f)\n", median,
                       column == 3 ? "its whole time" : "the process'"'"'s processor time", n, all[1], all[n]
            }' "$figures"
    done
fi
