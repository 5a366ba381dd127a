#!/bin/sh
# A newcomer's first command on a plain Debian 12: a minimal bookworm made by
# mmdebstrap (--variant=minbase, with git), the committed sources copied into
# it, and ./tools/run.sh run there as root with no display. It must install
# what it needs from Debian's packages, build, and save its screenshot, so that
# no package of this machine's image can hide one that deps.sh forgets.
# Downloaded packages are kept in build-minimal/cache for the next run.
# Run as root (mmdebstrap's root mode mounts /proc, /sys and /dev in hooks).
# usage: tools/minimal_test.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "minimal_test: skipped: mmdebstrap's chroot needs root" >&2
    exit 0
fi
work="$root/build-minimal"
cache="$work/cache"
mkdir -p "$cache"
rm -rf "$work/source" "$work/screenshot.png"
"$root/tools/copy_sources.sh" "$work/source"

start=$(date +%s)
mmdebstrap --quiet --variant=minbase --include=git,ca-certificates --skip=essential/unlink \
    --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
    --setup-hook="sync-in $cache /var/cache/apt/archives/" \
    --customize-hook="copy-in $work/source /root" \
    --customize-hook='chroot "$1" env -u DISPLAY HOME=/root sh -c "cd /root/source && ./tools/run.sh"' \
    --customize-hook="sync-out /var/cache/apt/archives $cache" \
    --customize-hook="copy-out /root/source/build/screenshot.png $work" \
    bookworm /dev/null
if [ ! -s "$work/screenshot.png" ]; then
    echo "minimal_test: the run command saved no screenshot in a minimal bookworm" >&2
    exit 1
fi
echo "minimal bookworm: ./tools/run.sh installed, built and saved its screenshot in $(($(date +%s) - start)) s"
