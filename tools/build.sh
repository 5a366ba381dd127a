#!/bin/sh
# Configures and builds into build/ (warnings are errors), with any further
# CMake options given: run.sh builds the program only (-DBUILD_TESTING=OFF),
# test.sh everything (-DBUILD_TESTING=ON).
# usage: tools/build.sh [CMAKE_OPTION...]
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON "$@" >/dev/null
cmake --build build -j "$(nproc)"
