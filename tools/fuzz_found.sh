#!/bin/sh
# Adds to tests/fuzz/found the inputs of a fuzz run (build-fuzz/corpus, from
# tools/fuzz.sh) that reach code the seeds and the inputs found so far do not,
# in either fuzz target, as libFuzzer's merge mode picks them. usage: tools/fuzz_found.sh [CORPUS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build-fuzz/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/known"
cp "$root"/tests/fuzz/seeds/* "$root"/tests/fuzz/found/* "$work/known/"
ls "$work/known" | sort >"$work/before"
for target in fuzz_texture fuzz_check; do  # what reaches new code in either
    ASAN_OPTIONS=detect_leaks=0 "$root/build-fuzz/tests/fuzz/$target" -merge=1 -rss_limit_mb=2560 -timeout=20 \
        "$work/known" "$corpus" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
done
ls "$work/known" | sort | comm -13 "$work/before" - | while read -r f; do
    cp "$work/known/$f" "$root/tests/fuzz/found/merged-$f.bmp"
done
echo "$(ls "$root/tests/fuzz/found" | wc -l) inputs in tests/fuzz/found"
