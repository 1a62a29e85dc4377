#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz) and runs them one at a time, each for
# the given time or until it has run the given number of inputs, whichever comes first:
#   tools/fuzz.sh [-t SECONDS] [-r RUNS] [TARGET...]      (default: 900 s, no run limit, all)
# TARGET is a name such as "digest" for fuzz-digest. New inputs are kept in
# build-fuzz/fuzz/found/TARGET/corpus; a failing input is left in build-fuzz/fuzz/found/TARGET
# as crash-* and ends the run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=900
runs=-1
while getopts "t:r:" option; do
    case $option in
        t) seconds=$OPTARG ;;
        r) runs=$OPTARG ;;
        *) echo "usage: tools/fuzz.sh [-t SECONDS] [-r RUNS] [TARGET...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLINKVANE_SANITIZE=address,undefined -DLINKVANE_FUZZ=ON -DLINKVANE_BUILD_TESTS=OFF \
    -DLINKVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target linkvane_fuzz

if [ $# -eq 0 ]; then
    set -- $(ls fuzz/corpus)
fi
for name in "$@"; do
    echo "== fuzz-$name: up to $seconds s =="
    ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        bash fuzz/run_target.sh "build-fuzz/fuzz/fuzz-$name" "fuzz/corpus/$name" "build-fuzz/fuzz/found/$name" \
        -max_total_time="$seconds" -runs="$runs"
done
