#!/bin/sh
# Installs the build with cmake --install, and builds the Debian package from
# debian/ (dpkg-buildpackage, without its tests, unpacked with dpkg -x);
# checks what each puts where, the manual page, the menu entry and the
# package (its dependencies, section and lintian's verdict), then starts each
# installed program as its menu entry would.
# usage: package_test.sh BUILD_DIR INSTALLED_TESTS
set -eu
build=$1
installed_tests=$2
work=$(mktemp -d /tmp/cube-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

entry=share/applications/translucent-cube.desktop
expect_files() {  # ROOT: the files an installation puts in place
    for f in bin/translucent-cube share/man/man6/translucent-cube.6.gz share/translucent-cube/texture0001.bmp \
             share/doc/translucent-cube/README.md share/doc/translucent-cube/copyright \
             share/doc/translucent-cube/changelog.gz $entry share/metainfo/translucent-cube.metainfo.xml \
             share/icons/hicolor/48x48/apps/translucent-cube.png share/icons/hicolor/128x128/apps/translucent-cube.png \
             share/icons/hicolor/256x256/apps/translucent-cube.png; do
        [ -f "$1/$f" ] || fail "$1/$f is not installed"
    done
    [ -x "$1/bin/translucent-cube" ] || fail "the program is not executable"
    # The installed README's links lead to installed pages, as they do in the tree.
    for target in $(grep -o '](\([^)#]*\)' "$1/share/doc/translucent-cube/README.md" | sed 's/^](//' | grep -v '^[a-z]*:'); do
        [ -e "$1/share/doc/translucent-cube/$target" ] || fail "the installed README links to $target, which is not installed"
    done
    desktop-file-validate "$1/$entry" || fail "desktop-file-validate refuses $1/$entry"
    appstreamcli validate --no-net --pedantic "$1/share/metainfo/translucent-cube.metainfo.xml" >"$work/appstream.out" 2>&1 ||
        fail "appstreamcli refuses the metainfo: $(cat "$work/appstream.out")"
}
# ENTRY PREFIX: the menu entry starts the program under PREFIX, in the sample's folder.
expect_entry_under() {
    grep -qx "Exec=$2/bin/translucent-cube" "$1" || fail "$1 does not start $2/bin/translucent-cube"
    grep -qx "Path=$2/share/translucent-cube" "$1" || fail "$1 does not start it in $2/share/translucent-cube"
}

cmake --install "$build" --prefix "$work/inst" >/dev/null
expect_files "$work/inst"
expect_entry_under "$work/inst/$entry" "$work/inst"

# The manual page reads without a warning.
warnings=$(zcat "$work/inst/share/man/man6/translucent-cube.6.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page has warnings: $warnings"

# The package from the sources as they stand, committed or not, no build folders.
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
"$source/tools/copy_sources.sh" "$work/pkg/translucent-cube"
(cd "$work/pkg/translucent-cube" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
    dpkg-buildpackage -us -uc -b -Pnocheck >"$work/build.log" 2>&1) ||
    fail "dpkg-buildpackage failed: $(tail -n 30 "$work/build.log")"
deb=$(ls "$work"/pkg/translucent-cube_*.deb)
dpkg-deb --info "$deb" >/dev/null || fail "$deb is not a Debian package"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: $(basename "$deb"), Depends: $depends"
for library in liballegro4.4 liballeggl4.4; do
    echo "$depends" | grep -Eq "(^|, )$library( |,|$)" || fail "the package does not depend on $library"
done
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "the package is not in section graphics"

# Debian's package checker: no tag at all, pedantic ones included.
lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$deb" >"$work/lintian.out" 2>"$work/lintian.err" ||
    fail "lintian: $(cat "$work/lintian.out" "$work/lintian.err")"
[ ! -s "$work/lintian.out" ] || fail "lintian: $(cat "$work/lintian.out")"
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro binary-has-unneeded-section; do
    ! grep -q "$tag" "$work/lintian.out" || fail "lintian: $(grep "$tag" "$work/lintian.out")"
done
echo "lintian: no tag"

dpkg -x "$deb" "$work/root"
expect_files "$work/root/usr"
expect_entry_under "$work/root/usr/$entry" /usr
program="$work/root/usr/bin/translucent-cube"
file "$program" | grep -q ', stripped' || fail "the packaged program is not stripped"
! readelf -S -W "$program" | grep -Eq ' \.(comment|note) ' || fail "the packaged program keeps a .comment or .note section"
# Debian's hardening: every line that Debian's own flags give. They are the
# package's only flags, and Debian 12's give no control-flow protection.
cf=--nocfprotection
DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS | grep -q -- -fcf-protection && cf=
hardening-check $cf "$program" >"$work/hardening.out" || fail "hardening-check: $(cat "$work/hardening.out")"
cat "$work/hardening.out"

"$installed_tests" "$work/inst/$entry"
"$installed_tests" "$work/root/usr/$entry" "$work/root"

# What cmake --install put in place, removed again: no file, and none of the
# program's own folders, is left.
rm -rf "$work/inst"
cmake --install "$build" --prefix "$work/inst" >/dev/null
cmake --build "$build" --target uninstall >/dev/null || fail "the uninstall target failed"
left=$(find "$work/inst" -type f -o -name 'translucent-cube*' | head -n 5)
[ -z "$left" ] || fail "uninstalling left behind: $left"
echo "uninstall: nothing left behind"
