#!/bin/sh
# Installs the build with cmake --install and as a Debian package (CPack,
# unpacked with dpkg -x), checks what each puts where and that the package
# depends on the Allegro and AllegroGL run-time libraries, then runs the
# installed program on the display with the installed sample texture.
# usage: package_test.sh BUILD_DIR INSTALLED_TESTS
set -eu
build=$1
installed_tests=$2
work=$(mktemp -d /tmp/cube-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

expect_files() {  # ROOT: the files an installation puts in place
    for f in bin/translucent-cube share/man/man6/translucent-cube.6 \
             share/translucent-cube/texture0001.bmp share/doc/translucent-cube/README.md; do
        [ -f "$1/$f" ] || fail "$1/$f is not installed"
    done
    [ -x "$1/bin/translucent-cube" ] || fail "the program is not executable"
}

cmake --install "$build" --prefix "$work/inst" >/dev/null
expect_files "$work/inst"

# The manual page reads without a warning.
warnings=$(groff -man -Tutf8 -ww -z "$work/inst/share/man/man6/translucent-cube.6" 2>&1)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"

(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work/pkg" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb --info "$deb" >/dev/null || fail "$deb is not a Debian package"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $(basename "$deb"), Depends: $depends"
for library in liballegro4.4 liballeggl4.4; do
    echo "$depends" | grep -Eq "(^|, )$library( |,|$)" || fail "the package does not depend on $library"
done
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "the package is not in section games"

dpkg -x "$deb" "$work/root"
expect_files "$work/root/usr"
"$installed_tests" "$work/root/usr/bin/translucent-cube" "$work/root/usr/share/translucent-cube/texture0001.bmp"
