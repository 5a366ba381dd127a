#!/bin/sh
# Builds the Debian package twice, from copies of the same sources in two
# folders of different names, and checks that the two .deb files are the same
# byte for byte; where they are not, diffoscope shows why.
# usage: reproducible_test.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d /tmp/cube-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
for folder in one another-folder-with-a-longer-name; do
    mkdir -p "$work/$folder/source"
    # The sources as committed (and any change not yet committed), no build folders.
    if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
        (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf -) |
            tar -xf - -C "$work/$folder/source"
        cp -a "$(git -C "$src" rev-parse --absolute-git-dir)" "$work/$folder/source/.git"
    else
        tar -C "$src" --exclude='./build*' -cf - . | tar -xf - -C "$work/$folder/source"
    fi
    cmake -S "$work/$folder/source" -B "$work/$folder/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWERROR=ON \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$work/$folder/build" -j "$(nproc)" >/dev/null
    (cd "$work/$folder/build" && cpack -G DEB -B "$work/$folder/package" >/dev/null)
done
first=$(ls "$work"/one/package/*.deb)
second=$(ls "$work"/another-folder-with-a-longer-name/package/*.deb)
if ! cmp -s "$first" "$second"; then
    echo "reproducible test: two builds of the same sources give different packages:" >&2
    diffoscope --text - "$first" "$second" | head -n 200 >&2 || true
    exit 1
fi
echo "reproducible: $(basename "$first") twice, $(stat -c %s "$first") bytes, SHA-256 $(sha256sum "$first" | cut -c1-16)..."
