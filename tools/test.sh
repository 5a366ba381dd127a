#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite: first the
# run command as a newcomer meets it on a machine without a display (it must
# end by itself and save a screenshot), here and in a minimal bookworm chroot
# that has none of this machine's packages; then the tests on the normal
# build, pinned to two processors as on the smallest machine (the display
# tests on a virtual X server with Mesa's software OpenGL, the 20-second churn
# soak among them); the same tests on an AddressSanitizer +
# UndefinedBehaviorSanitizer build; a bounded fuzz run; the arm64 and s390x
# builds and their tests under qemu-user, and the Debian package built and
# tested in clean chroots (beside the pinned tests where there are processors
# to spare); then the Windows build and its tests under Wine, then the
# documents' links. The chroots need root; as another user they are skipped.
# FUZZ_SECONDS sets the fuzz run's length (default 60).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
began=$(date +%s)
# A stage's heading, with the minutes and seconds since the command began.
stage() {
    t=$(($(date +%s) - began))
    printf '== [%d:%02d] %s\n' $((t / 60)) $((t % 60)) "$*"
}
"$root/tools/deps.sh" --tests

stage "the run command, without a display"
rm -f "$root/build/screenshot.png"
env -u DISPLAY "$root/tools/run.sh"
if [ ! -s "$root/build/screenshot.png" ]; then
    echo "the run command saved no screenshot" >&2
    exit 1
fi

# The first two processors this script may run on, and the rest.
allowed=$(awk '/^Cpus_allowed_list/ {
    n = split($2, parts, ",")
    for (i = 1; i <= n; i++) {
        m = split(parts[i], r, "-"); hi = m > 1 ? r[2] : r[1]
        for (k = r[1]; k <= hi; k++) printf "%d ", k
    }
}' /proc/self/status)
two=$(echo "$allowed" | awk '{ printf "%s", $1; if (NF > 1) printf ",%s", $2 }')
rest=$(echo "$allowed" | awk '{ for (i = 3; i <= NF; i++) printf "%s%s", (i > 3 ? "," : ""), $i }')

stage "the run command on a plain Debian 12: a minimal bookworm chroot"
"$root/tools/minimal_test.sh"

# Two stages that need no display of this machine's: the other architectures
# under qemu-user (tools/cross.sh), and the Debian package in clean chroots
# (tools/debian_test.sh). Where four processors or more are left beside the
# two the tests are pinned to, they run there meanwhile; else after the tests.
side_stages() {  # [PROCESSORS]: where they run
    pin=${1:+taskset -c $1}
    $pin "$root/tools/cross.sh" >"$root/build/cross.out" 2>&1 &
    cross=$!
    $pin "$root/tools/debian_test.sh" >"$root/build/debian.out" 2>&1 &
    debian=$!
    side_status=0
    wait "$cross" || side_status=1
    wait "$debian" || side_status=1
    echo "== other architectures, under qemu-user"
    cat "$root/build/cross.out"
    echo "== the Debian package, in clean bookworm chroots"
    cat "$root/build/debian.out"
    return "$side_status"
}
side=
mkdir -p "$root/build"
if [ "$(echo "$rest" | tr ',' ' ' | wc -w)" -ge 4 ]; then
    stage "meanwhile, on processors $rest: other architectures, and the Debian package"
    side_stages "$rest" >"$root/build/side.out" 2>&1 &
    side=$!
fi

stage "build and test, on two processors ($two)"
"$root/tools/build.sh" -DBUILD_TESTING=ON
(cd "$root/build" && taskset -c "$two" ctest --output-on-failure)

stage "AddressSanitizer + UndefinedBehaviorSanitizer build and test"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON -DSANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$(nproc)"
(cd "$root/build-asan" && ctest --output-on-failure)

stage "fuzzing the BMP check and the texture path for ${FUZZ_SECONDS:-60} s"
"$root/tools/fuzz.sh" "${FUZZ_SECONDS:-60}"

if [ -n "$side" ]; then
    side_status=0
    wait "$side" || side_status=$?
    cat "$root/build/side.out"
    [ "$side_status" -eq 0 ] || exit 1
else
    side_stages
fi

stage "Windows: cross-built with mingw-w64, tested under Wine"
"$root/tools/windows.sh"
"$root/tools/windows_test.sh"
stage "the documents: links and the layout"
"$root/tools/check_docs.sh"
stage "all tests passed"
