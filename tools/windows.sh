#!/bin/sh
# Builds the program for 64-bit Windows on Debian, as a console program, and
# packs it: build-windows/translucent-cube-VERSION-windows-x86_64.zip holds a
# folder with translucent-cube.exe, the two Allegro DLLs it needs, the sample
# texture, a README for Windows users and the licence.
#
# Allegro 4.4 and AllegroGL for Windows are built once, from Debian's own
# source of the Allegro 4.4 packages (checked against its .dsc), patched for
# the keyboard (packaging/windows/allegro-keyboard-device.patch says why), into
# build-windows/allegro, which later runs keep.
#
# The zip is reproducible: no link time in the program, every file in it at
# the commit's time (SOURCE_DATE_EPOCH), in a fixed order.
# usage: tools/windows.sh [BUILD_DIR]  (default build-windows/build; the zip goes beside it)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-windows"
"$root/tools/deps.sh" --tests g++-mingw-w64-x86-64 wine wine64 zip unzip

# deb-src stanzas (deb822) for every apt entry of type deb whose suites name
# the release CODENAME: its URIs, that suite, its components and Signed-By.
derive_source_entries() {
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] && { cat "$f"; echo; }
        done
        # One-line entries, as deb822 stanzas.
        for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$f" ] || continue
            awk '$1 == "deb" {
                signed = ""; i = 2
                if ($2 ~ /^\[/) {
                    for (; i <= NF; i++) {
                        if ($i ~ /^\[?signed-by=/) { signed = $i; sub(/^\[?signed-by=/, "", signed); sub(/\]$/, "", signed) }
                        if ($i ~ /\]$/) { i++; break }
                    }
                }
                comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
                printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:%s\n", $i, $(i + 1), comps
                if (signed != "") printf "Signed-By: %s\n", signed
                print ""
            }' "$f"
        done
    } | awk -v codename="$1" '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && uris != "" && (" " suites " ") ~ (" " codename " ")) {
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, codename, comps
                if (signed != "") printf "Signed-By: %s\n", signed
                print ""
            }
            types = uris = suites = comps = signed = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        { key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ /, ""); value = $0 }
        key == "Types" { types = value } key == "URIs" { uris = value } key == "Suites" { suites = value }
        key == "Components" { comps = value } key == "Signed-By" { signed = value }
        END { flush() }'
}

allegro="$out/allegro"
if [ ! -f "$allegro/lib/liballeggl.dll.a" ]; then
    src="$out/allegro-source"
    mkdir -p "$src"
    # Debian's source of its Allegro 4.4 packages: its .dsc and the upstream tarball.
    apt_options=""
    if ! ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | xargs grep -qs '^Types:.*deb-src\|^deb-src'; then
        # Source entries made from the machine's own entries for its release
        # (the same mirror or proxy, suite, components and keyring), given to
        # apt for this run only, with lists and cache of their own under
        # build-windows/apt: nothing in /etc/apt or apt's own lists changes.
        codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
        derived=$(derive_source_entries "$codename")
        [ -n "$derived" ] || { echo "windows.sh: apt has no entry for $codename to take sources from" >&2; exit 1; }
        apt_dir="$out/apt"
        rm -rf "$apt_dir" && mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
        printf '%s\n' "$derived" >"$apt_dir/sources/translucent-cube-src.sources"
        apt_options="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$apt_dir/sources
                     -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache"
        echo "Source entries for apt, from its own entries for $codename, for this run only: $apt_dir/sources"
        # shellcheck disable=SC2086
        apt-get $apt_options update -qq
    fi
    # Only the .dsc and the upstream tarball are needed; Debian's own patches are not.
    # shellcheck disable=SC2086
    (cd "$src" && apt-get $apt_options source --download-only allegro4.4 >/dev/null 2>&1) || true
    dsc=$(ls "$src"/allegro4.4_*.dsc 2>/dev/null | head -n 1)
    tarball=$(ls "$src"/allegro4.4_*.orig.tar.gz 2>/dev/null | head -n 1)
    [ -n "$dsc" ] && [ -n "$tarball" ] || { echo "windows.sh: cannot fetch Allegro 4.4's source" >&2; exit 1; }
    want=$(awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && $3 == name {print $1}' \
           name="$(basename "$tarball")" "$dsc")
    got=$(sha256sum "$tarball" | cut -d' ' -f1)
    [ -n "$want" ] && [ "$want" = "$got" ] || { echo "windows.sh: $tarball does not match its .dsc" >&2; exit 1; }
    echo "Allegro's source: $(basename "$tarball"), SHA-256 as its .dsc says"
    rm -rf "$src/tree" && mkdir "$src/tree"
    tar -xzf "$tarball" -C "$src/tree" --strip-components=1
    patch -d "$src/tree" -p1 -s <"$root/packaging/windows/allegro-keyboard-device.patch"
    cmake -S "$src/tree" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$allegro" -DSHARED=on -DWANT_ALLEGROGL=on \
        -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off -DWANT_EXAMPLES=off -DWANT_TOOLS=off \
        -DWANT_TESTS=off -DWANT_DOCS=off >"$src/cmake.log" 2>&1 || { tail -n 30 "$src/cmake.log" >&2; exit 1; }
    cmake --build "$src/build" -j "$(nproc)" >"$src/build.log" 2>&1 || { tail -n 30 "$src/build.log" >&2; exit 1; }
    cmake --install "$src/build" >/dev/null
    echo "Allegro and AllegroGL for Windows: $allegro"
fi
# xxHash, used inline: its one header, as Debian's libxxhash-dev ships it.
cp /usr/include/xxhash.h "$allegro/include/"

build=${1:-$out/build}
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-w64-x86_64.cmake" \
    -DALLEGRO_WINDOWS="$allegro" -DCMAKE_BUILD_TYPE=Release -DWERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^project(translucent_cube VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="translucent-cube-$version-windows-x86_64"
packed=$(dirname "$build")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date -u -d "$(sed -n 's/^ -- .*  //p' "$root/packaging/changelog.in")" +%s)}
rm -rf "$packed/$name" "$packed/$name.zip"
mkdir "$packed/$name"
mkdir "$packed/$name/sample"
cp "$build/translucent-cube.exe" "$allegro/bin/alleg44.dll" "$allegro/bin/liballeggl.dll" \
   "$root/assets/texture0001.bmp" "$root/packaging/windows/README.txt" "$root/LICENSE" "$packed/$name/"
# The sample again where the program names it when the file is missing: not
# the file it reads, which may be the one gone.
cp "$root/assets/texture0001.bmp" "$packed/$name/sample/"
find "$packed/$name" -exec touch -d "@$epoch" {} +
# Sorted, with no extra attributes (owner, access times), times in UTC.
(cd "$packed" && find "$name" | LC_ALL=C sort |
    while read -r entry; do [ -d "$entry" ] && echo "$entry/" || echo "$entry"; done | TZ=UTC zip -qX -@ "$name.zip")
echo "windows: $packed/$name.zip"
