#!/bin/sh
# Builds for other Debian architectures with Debian's cross compilers and
# tests there under qemu-user: arm64 (little-endian, as on a Raspberry Pi)
# and s390x (big-endian), or the architectures named. Each gets a sysroot of
# its own packages (mmdebstrap --variant=extract, in build-cross/ARCH-root),
# is built with warnings as errors into build-cross/ARCH, and runs the
# display-free tests and the render tests under qemu-ARCH-static; s390x's
# render tests meet s390x's own Xvfb, under qemu too (tools/foreign_xvfb.sh).
# The architectures are built and tested side by side.
# usage: tools/cross.sh [ARCH...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/side_by_side.sh"
[ $# -gt 0 ] || set -- arm64 s390x

# What building and testing need of the other architecture: the libraries,
# GoogleTest, Mesa, and for a big-endian display its Xvfb and xkbcomp.
SYSROOT_PACKAGES="libc6-dev,libstdc++-12-dev,liballegro4-dev,liballeggl4-dev,libgl-dev,libglu1-mesa-dev,libgl1-mesa-dri,libglx-mesa0,libx11-dev,libxxhash-dev,liburing-dev,libxrandr-dev,libxpm-dev,libgtest-dev,xvfb,x11-xkb-utils,xkb-data"

# The architecture's multiarch triplet, as dpkg knows it.
triplet_of() {
    dpkg-architecture -a "$1" -qDEB_HOST_MULTIARCH 2>/dev/null || { echo "cross: dpkg knows no architecture $1" >&2; exit 2; }
}
qemu_of() {
    case $1 in
        arm64) echo qemu-aarch64-static ;;
        armhf) echo qemu-arm-static ;;
        ppc64el) echo qemu-ppc64le-static ;;
        *) echo "qemu-$1-static" ;;
    esac
}

one() {  # ARCH: sysroot, build, tests
    arch=$1
    triplet=$(triplet_of "$arch")
    sysroot="$root/build-cross/$arch-root"
    build="$root/build-cross/$arch"
    start=$(date +%s)
    # The sysroot is made again only when the packages asked for change.
    if [ "$(cat "$sysroot.packages" 2>/dev/null)" != "$SYSROOT_PACKAGES" ]; then
        rm -rf "$sysroot"
        mmdebstrap --quiet --variant=extract --architectures="$arch" --include="$SYSROOT_PACKAGES" \
            bookworm "$sysroot"
        echo "$SYSROOT_PACKAGES" >"$sysroot.packages"
    fi
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/tools/cross.cmake" -DCROSS_TRIPLET="$triplet" \
        -DCROSS_SYSROOT="$sysroot" -DCROSS_QEMU="$(qemu_of "$arch")" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DWERROR=ON -DBUILD_TESTING=ON >/dev/null
    cmake --build "$build" -j "$(nproc)"
    (cd "$build" && ctest --output-on-failure -j "$(nproc)")
    echo "cross $arch: built and tested in $(($(date +%s) - start)) s"
}

"$root/tools/deps.sh" dpkg-dev mmdebstrap qemu-user-static
"$root/tools/deps.sh" $(for arch; do echo "g++-$(triplet_of "$arch")"; done)
mkdir -p "$root/build-cross"
status=0
side_by_side "$root/build-cross" one "$@" || status=1
for arch; do
    tail -n 1 "$root/build-cross/$arch.log"
done
exit "$status"
