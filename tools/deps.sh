#!/bin/sh
# Installs, from Debian's packages, whatever of the build and test tools is
# missing, and of the further packages named. usage: tools/deps.sh [PACKAGE...]
set -eu

PACKAGES="g++ cmake make pkg-config e2fsprogs mount liballegro4-dev liballeggl4-dev libgl1-mesa-dri
libgtest-dev libx11-dev libxxhash-dev liburing-dev libfuse3-dev fuse3 dpkg-dev file lintian desktop-file-utils groff-base gzip
xvfb xauth xdotool x11-apps x11-utils x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy imagemagick
clang libclang-rt-14-dev valgrind devscripts appstream diffoscope binutils git $*"

missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
$as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
