#!/bin/sh
# Installs what is missing, builds, and measures the cost of a frame on a
# virtual X display with Mesa's software OpenGL: drawing, texture rebuild,
# frames per second, peak memory, and the ratio to a frame whose texture was
# built once; the share rows (root only) on a FUSE share of the tests' own.
# Then the unchanged local rows again with io_uring_enter refused, on the
# plain calls, beside them: what the ring costs an unchanged frame.
# usage: tools/bench.sh [FRAMES [ROWS]] (ROWS: only the rows whose name holds one of these, comma-separated)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-1000}
"$root/tools/virtual.sh" "$root/build/bench/frame_bench" "$root/assets/texture0001.bmp" \
    "$root/build/tests/fuse_share" "$frames" "${2:-}"
if [ -z "${2:-}" ]; then
    echo
    echo "With io_uring_enter refused (the plain calls):"
    "$root/tools/virtual.sh" "$root/build/tests/without_uring" --refuse-enter "$root/build/bench/frame_bench" \
        "$root/assets/texture0001.bmp" "$root/build/tests/fuse_share" "$frames" \
        "shipped 128x128,generated 1024x1024,photo 4000x3000"
fi
