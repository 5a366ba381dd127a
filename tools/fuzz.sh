#!/bin/sh
# Fuzzes the texture file's check, decode and stretch for SECONDS (default 60)
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer. Fails on any
# crash, leak or undefined behaviour; new inputs it finds go to build-fuzz/corpus.
# usage: tools/fuzz.sh [SECONDS]
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)"
mkdir -p "$root/build-fuzz/corpus" "$root/build-fuzz/crashes"
cd "$root/build-fuzz"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    ./tests/fuzz/fuzz_texture -max_total_time="$seconds" -rss_limit_mb=2560 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/crashes/" corpus "$root/tests/fuzz/seeds"
