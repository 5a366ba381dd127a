#!/bin/sh
# Installs what is missing, builds, and measures the cost of a frame on a
# virtual X display with Mesa's software OpenGL: drawing, texture rebuild,
# frames per second, peak memory, and the ratio to a frame whose texture was
# built once; the share rows (root only) on a FUSE share of the tests' own.
# usage: tools/bench.sh [FRAMES [ROW]] (ROW: only the rows whose name holds it)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/tools/virtual.sh" "$root/build/bench/frame_bench" "$root/assets/texture0001.bmp" \
    "$root/build/tests/fuse_share" "${1:-1000}" "${2:-}"
