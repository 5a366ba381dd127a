#!/bin/sh
# Installs what is missing, builds, and runs PROGRAM (one of the build's) with
# its arguments on a virtual X display with Mesa's software OpenGL.
# usage: tools/virtual.sh PROGRAM [ARGUMENT...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" --tests
"$root/tools/build.sh" -DBUILD_TESTING=ON >/dev/null
LIBGL_ALWAYS_SOFTWARE=1 exec "$root/tools/on_xvfb.sh" "$@"
