#!/usr/bin/env bash
# Sets up the machine, checks the code's layout and runs clang-tidy's checks, then builds
# and runs the whole test suite three times: a plain optimised build, under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer, each in a
# build directory of its own. A fourth build, with clang, runs each fuzz target over its
# seeds for a few seconds; last, the Windows build (mingw-w64) runs its tests under Wine,
# the window's included, and checks its installer and the window against the test peers.
set -euo pipefail
cd "$(dirname "$0")/.."

# timed NAME COMMAND...: runs COMMAND, keeps its time for the summary at the end and
# returns its status.
times=()
timed() {
    local name=$1 started=$SECONDS status=0
    shift
    "$@" || status=$?
    times+=("$name $((SECONDS - started)) s")
    return "$status"
}

timed setup bash tools/setup.sh
jobs=$(nproc)

# The Windows step's builds, OpenSSL's and Qt's first (cached afterwards) and the project's,
# are the longest part of a fresh machine's run: they start now, beside the Linux suites,
# so that the cores stay busy while those suites' tests wait on sockets and timers. They
# run at the lowest priority in a session of their own, ended with this run; a kernel that
# schedules each session as a group (Debian's does) gives the two an even share instead.
mkdir -p build-windows
prepare_log=build-windows/prepare.log
setsid -w nice -n 19 bash tools/windows.sh prepare >"$prepare_log" 2>&1 &
prepare=$!
stop_prepare() { kill -- -"$prepare" 2>/dev/null || true; }
trap stop_prepare EXIT

echo "== format =="
timed format bash tools/check-format.sh

release_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# clang-tidy reads each source's own compile command: a folder configured without the
# unity build, never built.
echo "== tidy =="
cmake -S . -B build-tidy "${release_options[@]}" -DLINKVANE_UNITY_BUILD=OFF >/dev/null
timed tidy bash tools/check-tidy.sh build-tidy

# suite NAME [CMAKE OPTIONS...]; with $target set, only that target is built, and with
# $test_jobs, that many tests run at once. Every suite builds its sources in the groups of
# cmake/UnityBuild.cmake, which shortens a whole build.
suite() {
    local name=$1
    shift
    echo "== $name =="
    cmake -S . -B "build-$name" -DLINKVANE_UNITY_BUILD=ON "$@" >/dev/null
    timed "$name-build" cmake --build "build-$name" -j"$jobs" ${target:+--target "$target"}
    # The tests spend most of their time waiting on sockets and timers: twice as many run
    # at once as there are cores, as in the Windows step.
    timed "$name-tests" ctest --test-dir "build-$name" --output-on-failure -j"${test_jobs:-$((2 * jobs))}" --timeout 900
}

suite release "${release_options[@]}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    suite asan -DCMAKE_BUILD_TYPE=Debug -DLINKVANE_SANITIZE=address,undefined -DLINKVANE_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_SANITIZE=thread -DLINKVANE_BUILD_BENCH=OFF
# Each fuzz target runs for a fixed time on a core of its own.
CC=clang-14 CXX=clang++-14 target=linkvane_fuzz test_jobs=$jobs ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    suite fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_SANITIZE=address,undefined -DLINKVANE_FUZZ=ON \
    -DLINKVANE_BUILD_TESTS=OFF -DLINKVANE_BUILD_BENCH=OFF
echo "== windows =="
prepared=0
timed windows-wait wait "$prepare" || prepared=$?
trap - EXIT
cat "$prepare_log"
if [ "$prepared" -ne 0 ]; then
    echo "the Windows step's preparation failed" >&2
    exit 1
fi
LINKVANE_PEERS_BUILD=build-release timed windows bash tools/windows.sh
echo "== step times: $(printf '%s, ' "${times[@]}" | sed 's/, $//'), $SECONDS s in all =="
