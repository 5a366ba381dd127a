#!/bin/sh
# Rewrites the fuzz seed corpus in tests/fuzz/seeds from the test's own BMP writer.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/build"
c++ -std=c++17 -O1 -I"$root/tests" "$root/tests/fuzz/make_seeds.cpp" -o "$root/build/make_seeds"
rm -rf "$root/tests/fuzz/seeds"
mkdir -p "$root/tests/fuzz/seeds"
"$root/build/make_seeds" "$root/tests/fuzz/seeds"
echo "$(ls "$root/tests/fuzz/seeds" | wc -l) seeds in tests/fuzz/seeds"
