#!/bin/sh
# Builds the Debian package twice, from copies of the same sources in two
# folders of different names (the first with its tests, the second without),
# and checks that the two .deb files are the same byte for byte; where they
# are not, diffoscope shows why, if it is there.
# usage: reproducible_test.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
for folder in one another-folder-with-a-longer-name; do
    rm -rf "$work/$folder"
    mkdir -p "$work/$folder/translucent-cube"
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$work/$folder/translucent-cube"
done
# Time goes on between the two: every time in the package must be the changelog's.
(cd "$work/one/translucent-cube" && dpkg-buildpackage -us -uc -b) >"$work/one.log" 2>&1 ||
    { tail -n 40 "$work/one.log" >&2; echo "reproducible test: the first build failed" >&2; exit 1; }
(cd "$work/another-folder-with-a-longer-name/translucent-cube" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -us -uc -b -Pnocheck) >"$work/another.log" 2>&1 ||
    { tail -n 40 "$work/another.log" >&2; echo "reproducible test: the second build failed" >&2; exit 1; }
first=$(ls "$work"/one/translucent-cube_*.deb)
second=$(ls "$work"/another-folder-with-a-longer-name/translucent-cube_*.deb)
if ! cmp -s "$first" "$second"; then
    echo "reproducible test: two builds of the same sources give different packages:" >&2
    if command -v diffoscope >/dev/null; then diffoscope --text - "$first" "$second" | head -n 200 >&2 || true; fi
    exit 1
fi
echo "reproducible: $(basename "$first") twice, $(stat -c %s "$first") bytes, SHA-256 $(sha256sum "$first" | cut -c1-16)..."
