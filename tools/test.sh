#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; the tests
# that need a display run on a virtual X server with Mesa's software OpenGL.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
"$root/tools/build.sh"
cd "$root/build"
ctest --output-on-failure
