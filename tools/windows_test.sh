#!/bin/sh
# Tests the Windows build that tools/windows.sh made, under Wine: the
# display-free tests cross-built for Windows, then the program as unpacked
# from its zip, on a virtual X display (the textured cube, a texture renamed
# over the file, a missing file, hostile files, Escape, the close button).
# usage: tools/windows_test.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-windows"
zip=$(ls "$out"/translucent-cube-*-windows-x86_64.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || { echo "windows_test.sh: no zip in $out; run tools/windows.sh first" >&2; exit 1; }
"$root/tools/build.sh" -DBUILD_TESTING=ON >/dev/null

echo "== Windows: the program keeps ASLR, high-entropy ASLR and DEP"
flags=$(x86_64-w64-mingw32-objdump -p "$out/build/translucent-cube.exe" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    echo "$flags" | grep -q "$flag" || { echo "windows_test.sh: translucent-cube.exe lacks $flag" >&2; exit 1; }
done
x86_64-w64-mingw32-objdump -d "$out/build/translucent-cube.exe" | grep -q '__stack_chk_fail' ||
    { echo "windows_test.sh: translucent-cube.exe has no stack protector" >&2; exit 1; }
echo "DllCharacteristics: DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; stack protector: yes"

echo "== Windows: a second build in another folder gives the same zip"
again="$out/reproducible/another-build-folder"
rm -rf "$out/reproducible"
"$root/tools/windows.sh" "$again" >/dev/null
if ! cmp -s "$zip" "$out/reproducible/$(basename "$zip")"; then
    echo "windows_test.sh: two builds give different zips:" >&2
    diffoscope --text - "$zip" "$out/reproducible/$(basename "$zip")" | head -n 100 >&2 || true
    exit 1
fi
echo "reproducible: $(basename "$zip"), SHA-256 $(sha256sum "$zip" | cut -c1-16)..."

unzip -l "$zip" | grep -q '/README.txt$' && ! unzip -l "$zip" | grep -q 'README.md' ||
    { echo "windows_test.sh: the zip does not hold the README for Windows users" >&2; exit 1; }

echo "== Windows: the display-free tests under Wine"
export WINEPREFIX="$out/wine"
(cd "$out/build" && ctest --output-on-failure)

echo "== Windows: the program from $(basename "$zip") under Wine"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && unzip -q "$zip")
exe=$(ls "$unpacked"/*/translucent-cube.exe)
"$root/tools/on_xvfb.sh" "$root/build/tests/windows_program_tests" "$exe" "$out/wine-program" "$root/tests/fuzz/seeds" \
    "$out/build/tests/windows/rename_writer.exe" "$root/build/tests/fuse_share"
