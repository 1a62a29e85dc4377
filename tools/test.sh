#!/usr/bin/env bash
# Sets up the machine, checks the code's layout and runs clang-tidy's checks, then builds
# and runs the whole test suite three times: a plain optimised build, under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer, each in a
# build directory of its own. A fourth build, with clang, runs each fuzz target over its
# seeds for a few seconds; last, the Windows build (mingw-w64) runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)

echo "== format =="
bash tools/check-format.sh

release_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
echo "== tidy =="
cmake -S . -B build-release "${release_options[@]}" >/dev/null
bash tools/check-tidy.sh build-release

# suite NAME [CMAKE OPTIONS...]; with $target set, only that target is built.
suite() {
    local name=$1
    shift
    echo "== $name =="
    cmake -S . -B "build-$name" "$@" >/dev/null
    cmake --build "build-$name" -j"$jobs" ${target:+--target "$target"}
    (cd "build-$name" && ctest --output-on-failure -j"$jobs" --timeout 900)
}

suite release "${release_options[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    suite asan -DCMAKE_BUILD_TYPE=Debug -DLINKVANE_SANITIZE=address,undefined -DLINKVANE_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_SANITIZE=thread -DLINKVANE_BUILD_BENCH=OFF
CC=clang-14 CXX=clang++-14 target=linkvane_fuzz ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    suite fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_SANITIZE=address,undefined -DLINKVANE_FUZZ=ON \
    -DLINKVANE_BUILD_TESTS=OFF -DLINKVANE_BUILD_BENCH=OFF
echo "== windows =="
bash tools/windows.sh
