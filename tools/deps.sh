#!/bin/sh
# Installs, from Debian's packages, whatever is missing of what building and
# running the program need; with --tests, of what the test suite adds too; and
# of the further packages named.
# usage: tools/deps.sh [--tests] [PACKAGE...]
set -eu

# Building and running, and the virtual display run.sh falls back to.
PACKAGES="g++ cmake make pkg-config gzip liballegro4-dev liballeggl4-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev
libxxhash-dev liburing-dev libxrandr-dev libxpm-dev xvfb xauth xdotool x11-apps x11-utils imagemagick"
# What the tests add: GoogleTest, the FUSE share, the full-screen X server, the
# package checks and chroots, the sanitizers and fuzzer, Valgrind, the cross
# compilers and qemu-user for other architectures.
TEST_PACKAGES="e2fsprogs mount libgtest-dev libfuse3-dev fuse3 dpkg-dev build-essential debhelper file lintian desktop-file-utils
groff-base x11-xserver-utils libxxf86vm-dev xserver-xorg-core xserver-xorg-video-dummy clang libclang-rt-14-dev valgrind
devscripts appstream diffoscope binutils git openssh-server openssh-client sshfs python3-pil vim
weston xwayland mutter dbus openbox mmdebstrap qemu-user-static g++-aarch64-linux-gnu g++-s390x-linux-gnu"

if [ "${1:-}" = "--tests" ]; then
    shift
    PACKAGES="$PACKAGES $TEST_PACKAGES"
fi
PACKAGES="$PACKAGES $*"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
$as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
