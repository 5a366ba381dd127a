#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: first the
# run command as a newcomer meets it on a machine without a display (it must
# end by itself and save a screenshot), here and in a minimal bookworm chroot
# that has nothing of this machine's packages (as root), then the tests on the normal build,
# pinned to two processors as on the smallest machine (the display tests on a
# virtual X server with Mesa's software OpenGL, the 20-second churn soak among
# them), the same tests on an
# AddressSanitizer + UndefinedBehaviorSanitizer build, a bounded fuzz run, then
# the Windows build and its tests under Wine, then the documents' links.
# FUZZ_SECONDS sets the fuzz run's length (default 60).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" --tests

echo "== the run command, without a display"
rm -f "$root/build/screenshot.png"
env -u DISPLAY "$root/tools/run.sh"
if [ ! -s "$root/build/screenshot.png" ]; then
    echo "the run command saved no screenshot" >&2
    exit 1
fi

# The first two processors this script may run on.
two=$(awk '/^Cpus_allowed_list/ {
    n = split($2, parts, ",")
    for (i = 1; i <= n && c < 2; i++) {
        m = split(parts[i], r, "-"); hi = m > 1 ? r[2] : r[1]
        for (k = r[1]; k <= hi && c < 2; k++) { printf "%s%d", c ? "," : "", k; c++ }
    }
}' /proc/self/status)

echo "== the run command on a plain Debian 12: a minimal bookworm chroot"
"$root/tools/minimal_test.sh"

echo "== build and test, on two processors ($two)"
"$root/tools/build.sh" -DBUILD_TESTING=ON
(cd "$root/build" && taskset -c "$two" ctest --output-on-failure)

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
