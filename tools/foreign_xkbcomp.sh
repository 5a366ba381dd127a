#!/bin/sh
# Stands in for /usr/bin/xkbcomp under tools/foreign_xvfb.sh: the foreign
# architecture's keymap compiler, under qemu-user.
exec "$FOREIGN_QEMU" -L "$FOREIGN_SYSROOT" "$FOREIGN_SYSROOT/usr/bin/xkbcomp" "$@"
