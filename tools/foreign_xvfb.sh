#!/bin/sh
# Another architecture's Xvfb under qemu-user, for a cross-built program that
# must meet a server of its own byte order (Mesa's software path converts
# pixels whenever the two differ). The server compiles its keymap by running
# /usr/bin/xkbcomp, whose output is in the byte order of whoever wrote it, so
# in a mount namespace of its own that path runs the same architecture's
# xkbcomp under qemu-user too. Needs root, or user namespaces; where neither
# gives a mount namespace of its own (in a chroot), it ends with status 77,
# saying why, for the test to be skipped. It becomes the server's process, so
# that whoever stops it stops the server.
# usage: FOREIGN_SYSROOT=DIR FOREIGN_QEMU=qemu-ARCH-static tools/foreign_xvfb.sh [XVFB_ARGUMENT...]
set -eu
: "${FOREIGN_SYSROOT:?the root of the other architecture}" "${FOREIGN_QEMU:?its qemu-user emulator}"
export FOREIGN_SYSROOT FOREIGN_QEMU
compiler="$(cd "$(dirname "$0")" && pwd)/foreign_xkbcomp.sh"
if [ "$(id -u)" -eq 0 ]; then own=-m; else own=-rm; fi
if ! unshare $own true 2>/dev/null; then
    echo "foreign_xvfb: no mount namespace of its own can be made here (as in a chroot): no big-endian X server" >&2
    exit 77
fi
exec unshare $own sh -c 'mount --bind "$1" /usr/bin/xkbcomp && shift && exec "$@"' sh "$compiler" \
    "$FOREIGN_QEMU" -L "$FOREIGN_SYSROOT" "$FOREIGN_SYSROOT/usr/bin/Xvfb" "$@"
