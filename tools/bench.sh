#!/bin/sh
# Installs what is missing, builds, and measures the cost of a frame on a
# virtual X display with Mesa's software OpenGL: drawing, texture rebuild,
# frames per second, peak memory, and the ratio to a frame whose texture was
# built once; the share rows (root only) on a FUSE share of the tests' own.
# Then the unchanged local rows on the ring and with io_uring_enter refused,
# on the plain calls, taking turns: what the ring costs an unchanged frame.
# usage: tools/bench.sh [FRAMES [ROWS]] (ROWS: only the rows whose name holds one of these, comma-separated)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-1000}
"$root/tools/virtual.sh" "$root/build/bench/frame_bench" "$root/assets/texture0001.bmp" \
    "$root/build/tests/fuse_share" "$frames" "${2:-}"
if [ -z "${2:-}" ]; then
    # The ring's cost for an unchanged frame: the unchanged local rows on the
    # ring and on the plain calls (io_uring_enter refused), taking turns three
    # times, as the machine's speed drifts from minute to minute. Judged on
    # the whole frame, and on the process's processor time a frame: the
    # completion of a frame's look lands in the next frame's drawing, which
    # the texture step's own time does not see. Mesa draws on the main thread
    # here (LP_NUM_THREADS=0), so that its rasterising threads, spinning as
    # they wait for work, do not drown the processor time the ring costs.
    unchanged="shipped 128x128,generated 1024x1024,photo 4000x3000"
    figures=$(mktemp)
    trap 'rm -f "$figures"' EXIT
    echo
    echo "The unchanged rows on the ring and with io_uring_enter refused (the plain calls), taking turns:"
    for round in 1 2 3; do
        for way in ring plain; do
            if [ "$way" = ring ]; then
                set -- "$root/build/bench/frame_bench"
            else
                set -- "$root/build/tests/without_uring" --refuse-enter "$root/build/bench/frame_bench"
            fi
            LP_NUM_THREADS=0 "$root/tools/virtual.sh" "$@" "$root/assets/texture0001.bmp" \
                "$root/build/tests/fuse_share" "$frames" "$unchanged" | grep '^| [a-z]' | grep -v '^| texture file' |
                while IFS='|' read -r _ name _ _ frame cpu _; do
                    name=$(echo "$name" | sed 's/ *$//; s/^ *//')
                    printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$way" "$name" "$frame" "$cpu" | tee -a "$figures"
                done
        done
    done
    # Each round's difference for each row, in microseconds, and their median:
    # for the whole frame (column 4) and for the processor time (column 5).
    for column in 4 5; do
        awk -F'\t' -v column="$column" '
            { ms[$1 "\t" $3 "\t" $2] = $column; names[$3] = 1; rounds[$1] = 1 }
            END {
                n = 0
                for (r in rounds) for (name in names) {
                    d = (ms[r "\t" name "\tring"] - ms[r "\t" name "\tplain"]) * 1000
                    all[++n] = d
                }
                for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (all[j] < all[i]) { t = all[i]; all[i] = all[j]; all[j] = t }
                median = n % 2 ? all[(n + 1) / 2] : (all[n / 2] + all[n / 2 + 1]) / 2
                printf "the ring costs an unchanged frame %+.1f us of %s (median of %d; from %+.1f to %+.1f)\n", median,
                       column == 4 ? "its whole time" : "the process'"'"'s processor time", n, all[1], all[n]
            }' "$figures"
    done
fi
