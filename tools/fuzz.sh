#!/bin/sh
# Fuzzes with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer for
# SECONDS in all (default 60), split between two targets: fuzz_check, the BMP
# check alone at full speed (a third of the time), and fuzz_texture, the whole
# texture path with its comparisons (the rest). Both start from the seed corpus
# and the found inputs. Fails on any crash, leak or undefined behaviour; new
# inputs go to build-fuzz/corpus, crashes to build-fuzz/crashes.
# usage: tools/fuzz.sh [SECONDS]
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/deps.sh" --tests
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" -j "$(nproc)"
mkdir -p "$root/build-fuzz/corpus" "$root/build-fuzz/crashes"
cd "$root/build-fuzz"
check_seconds=$((seconds / 3 > 0 ? seconds / 3 : 1))
texture_seconds=$((seconds - check_seconds > 0 ? seconds - check_seconds : 1))
summary=""
for run in "fuzz_check $check_seconds" "fuzz_texture $texture_seconds"; do
    set -- $run
    echo "== $1 for $2 s"
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
        ./tests/fuzz/"$1" -max_total_time="$2" -rss_limit_mb=2560 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$root/build-fuzz/crashes/" corpus "$root/tests/fuzz/seeds" "$root/tests/fuzz/found" \
        2>"$1.log" || { tail -n 60 "$1.log" >&2; exit 1; }
    # libFuzzer's own count: stat::number_of_executed_units over the run's seconds.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$1.log")
    tail -n 12 "$1.log"
    summary="$summary$1: $runs inputs in $2 s, $((runs / $2)) a second
"
done
printf '== fuzzing done, no crash\n%s' "$summary"
