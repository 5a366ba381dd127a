#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: the tests on
# the normal build (the display tests on a virtual X server with Mesa's software
# OpenGL, the 20-second churn soak among them), the same tests on an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a bounded fuzz run, then
# the Windows build and its tests under Wine, then the documents' links.
# FUZZ_SECONDS sets the fuzz run's length (default 60).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" --tests

echo "== build and test"
"$root/tools/build.sh" -DBUILD_TESTING=ON
(cd "$root/build" && ctest --output-on-failure)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and test"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON -DSANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$(nproc)"
(cd "$root/build-asan" && ctest --output-on-failure)

echo "== fuzzing the BMP check and the texture path for ${FUZZ_SECONDS:-60} s"
"$root/tools/fuzz.sh" "${FUZZ_SECONDS:-60}"

echo "== Windows: cross-built with mingw-w64, tested under Wine"
"$root/tools/windows.sh"
"$root/tools/windows_test.sh"
echo "== the documents: links and the layout"
"$root/tools/check_docs.sh"
echo "== all tests passed"
