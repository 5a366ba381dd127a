#!/bin/sh
# The Debian source package, debian/, as Debian's builders would take it, in
# clean bookworm chroots made by mmdebstrap (as root), side by side:
#   native: a buildd chroot with the Build-Depends installed by apt-get
#     build-dep; dpkg-buildpackage -us -uc -b there as a user who is not
#     root, with no network, twice in two folders (tests/reproducible_test.sh),
#     the two .deb files the same byte for byte; lintian -I -E --pedantic on
#     the .changes and on the source package: no tag;
#   autopkgtest: the package's own tests (debian/tests) on the installed
#     package, by autopkgtest, in a minimal chroot;
#   cross: dpkg-buildpackage -a arm64 and -a s390x -Pcross,nocheck in a
#     multiarch buildd chroot.
# What each made and said lands in build-debian/; downloaded packages are
# kept in build-debian/cache-* for the next run.
# DEBIAN_PARTS names some of the three parts (native autopkgtest_run cross).
# usage: tools/debian_test.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/side_by_side.sh"
if [ "$(id -u)" -ne 0 ]; then
    echo "debian_test: skipped: mmdebstrap's chroots need root" >&2
    exit 0
fi
"$root/tools/deps.sh" mmdebstrap lintian
work="$root/build-debian"
rm -rf "$work/source" "$work/native" "$work/cross" "$work/autopkgtest"
mkdir -p "$work/native" "$work/cross" "$work/autopkgtest"
source="$work/source/translucent-cube"
"$root/tools/copy_sources.sh" "$source"
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
jobs=$(nproc)

# ARGUMENTS...: mmdebstrap of bookworm to nowhere, with a cache of its own
# (the first argument, a name) and the sources in /build.
chroot_run() {
    cache="$work/cache-$1"
    shift
    mkdir -p "$cache"
    mmdebstrap --quiet --skip=essential/unlink \
        --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
        --setup-hook="sync-in $cache /var/cache/apt/archives/" \
        --customize-hook='mkdir -p "$1/build"' \
        --customize-hook="copy-in $source /build" \
        "$@" \
        --customize-hook="sync-out /var/cache/apt/archives $cache" \
        bookworm /dev/null
}
# The builder: a user of its own, who owns /build; its commands run with no network.
as_builder='chroot "$1" sh -c "useradd -m builder && chown -R builder /build"'

native() {
    chroot_run native --variant=buildd \
        --customize-hook='chroot "$1" apt-get build-dep -y -qq /build/translucent-cube >/dev/null' \
        --customize-hook="$as_builder" \
        --customize-hook="chroot \"\$1\" unshare -n runuser -u builder -- env DEB_BUILD_OPTIONS=parallel=$jobs \
            sh /build/translucent-cube/tests/reproducible_test.sh /build/translucent-cube /build/out" \
        --customize-hook="sync-out /build/out $work/native"
    changes="$work/native/one/translucent-cube_${version}_$(dpkg --print-architecture).changes"
    # lintian reads as any user; as root it says that it would rather not.
    lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$changes" >"$work/native/lintian.out" 2>/dev/null ||
        { cat "$work/native/lintian.out"; echo "debian: lintian tags the package" >&2; return 1; }
    [ ! -s "$work/native/lintian.out" ] || { cat "$work/native/lintian.out"; return 1; }
    (cd "$work/native" && rm -rf dsc && mkdir dsc && cp -a "$source" dsc/ && cd dsc && dpkg-source -b translucent-cube >/dev/null)
    lintian -I -E --pedantic --fail-on error,warning,info,pedantic "$work/native/dsc/translucent-cube_$version.dsc" \
        >"$work/native/lintian-source.out" 2>/dev/null ||
        { cat "$work/native/lintian-source.out"; echo "debian: lintian tags the source package" >&2; return 1; }
    [ ! -s "$work/native/lintian-source.out" ] || { cat "$work/native/lintian-source.out"; return 1; }
    echo "debian native: built as a user without network, twice the same, lintian: no tag on the .changes or the source"
}

autopkgtest_run() {
    # The package built without its tests: the one the native part builds takes longer.
    chroot_run autopkgtest-build --variant=buildd \
        --customize-hook='chroot "$1" apt-get build-dep -y -qq -Pnocheck /build/translucent-cube >/dev/null' \
        --customize-hook="$as_builder" \
        --customize-hook="chroot \"\$1\" runuser -u builder -- sh -c 'cd /build/translucent-cube && \
            DEB_BUILD_OPTIONS=\"nocheck parallel=$jobs\" dpkg-buildpackage -us -uc -b -Pnocheck >/build/build.log 2>&1' || \
            { tail -n 40 \"\$1/build/build.log\"; exit 1; }" \
        --customize-hook="sync-out /build $work/autopkgtest/built"
    chroot_run autopkgtest --variant=minbase --include=autopkgtest \
        --customize-hook="copy-in $(ls "$work"/autopkgtest/built/translucent-cube_*.deb) /build" \
        --customize-hook="chroot \"\$1\" sh -c 'autopkgtest -B /build/translucent-cube_*.deb /build/translucent-cube -- null' \
            >$work/autopkgtest/log 2>&1 || { tail -n 60 $work/autopkgtest/log; exit 1; }"
    # The summary: each test and its verdict.
    summary=$(sed -n '/@@@@ summary/,$p' "$work/autopkgtest/log" | grep -E '^(picture|escape) ')
    echo "$summary" | tr -s ' ' | sed 's/^/debian autopkgtest: /'
    for test in picture escape; do
        echo "$summary" | grep -qE "^$test +PASS" || { tail -n 40 "$work/autopkgtest/log"; return 1; }
    done
}

# One multiarch chroot for each architecture: their -dev packages cannot all
# stand side by side. Its packages come from the release alone, without the
# security and updates suites: a library of two architectures must be of one
# version, and those suites do not always have a new version for both yet.
cross_one() {  # ARCH
    arch=$1
    chroot_run "cross-$arch" --variant=buildd --architectures="amd64,$arch" --include="crossbuild-essential-$arch" \
        --setup-hook='sed -i "/-security\|-updates/d" "$1"/etc/apt/sources.list' \
        --customize-hook="$as_builder" \
        --customize-hook="chroot \"\$1\" apt-get build-dep -y -qq -a $arch -Pcross,nocheck /build/translucent-cube >/dev/null" \
        --customize-hook="chroot \"\$1\" runuser -u builder -- sh -c 'cd /build/translucent-cube && \
            DEB_BUILD_OPTIONS=\"nocheck parallel=$jobs\" dpkg-buildpackage -a $arch -Pcross,nocheck -us -uc -b \
            >/build/$arch.log 2>&1' || { tail -n 40 \"\$1/build/$arch.log\"; exit 1; }" \
        --customize-hook="sync-out /build $work/cross"
}
cross() {
    side_by_side "$work" cross_one arm64 s390x || return 1
    for arch in arm64 s390x; do
        deb="$work/cross/translucent-cube_${version}_$arch.deb"
        [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "debian cross: no $arch package" >&2; return 1; }
        echo "debian cross: $(basename "$deb"), $(stat -c %s "$deb") bytes"
    done
}

part() {  # NAME: one part, and its time
    start=$(date +%s)
    "$1"
    echo "debian $1: $(($(date +%s) - start)) s"
}
status=0
side_by_side "$work" part ${DEBIAN_PARTS:-native autopkgtest_run cross} || status=1
for name in ${DEBIAN_PARTS:-native autopkgtest_run cross}; do
    grep '^debian ' "$work/$name.log" || true
done
exit "$status"
