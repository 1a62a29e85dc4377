#!/usr/bin/env bash
# Builds the core, linkvane-cli.exe, linkvane-tunnel.exe and the test suites that need no
# Qt for 64-bit Windows with mingw-w64, then runs those tests under Wine; tests labelled
# linux-peers (knxd, nginx, Apache, socat, shell tools) are left out. OpenSSL for Windows
# is built from Debian's own source package once, into build-windows/cache. Installs what
# it needs (as root or through sudo), needs no display, and may be run again at any time.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$PWD/build-windows
cache=$build/cache
openssl=$cache/openssl
headers=$build/host-headers
jobs=$(nproc)
test_timeout=60

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# Wine runs in a prefix of its own under the build folder, silent and without a display:
# no window, no Mono or Gecko download, no prompt.
export WINEPREFIX=$build/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# step NAME COMMAND...: runs one step and says how long it took; the end sums them up.
times=()
step() {
    local name=$1 started=$SECONDS
    shift
    echo "== windows: $name =="
    "$@"
    times+=("$name $((SECONDS - started)) s")
    echo "== windows: $name took $((SECONDS - started)) s =="
}

install_packages() {
    bash tools/setup.sh g++-mingw-w64-x86-64-posix wine64 dpkg-dev
}

# The first Debian archive the machine uses, in either format of apt's source lists.
archive_uri() {
    local found
    found=$({
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p'
    } | grep -E '/debian/?$' | head -n 1 || true)
    echo "${found:-http://deb.debian.org/debian}"
}

# apt-get source needs a deb-src entry; one is added for the machine's own archive and
# release when none offers OpenSSL's source.
ensure_source_entry() {
    local known
    known=$(apt-cache showsrc openssl 2>/dev/null || true)
    if [[ "$known" == *"Package: openssl"* ]]; then
        return
    fi
    local codename keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    {
        echo "Types: deb-src"
        echo "URIs: $(archive_uri)"
        echo "Suites: $codename"
        echo "Components: main"
        if [ -f "$keyring" ]; then
            echo "Signed-By: $keyring"
        fi
    } | $sudo tee /etc/apt/sources.list.d/linkvane-deb-src.sources >/dev/null
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q -o DPkg::Lock::Timeout=600
}

# What the programs never use is left out of OpenSSL, which shortens its build: loadable
# engines and providers, the legacy algorithms, protocols beside TLS, and ciphers and
# digests that no TLS peer of theirs needs.
openssl_unused=(no-module no-engine no-dso no-legacy no-comp no-ui-console no-autoload-config
    no-cmp no-cms no-ts no-ocsp no-srp no-ct
    no-camellia no-aria no-seed no-idea no-bf no-cast no-rc2 no-rc4 no-md4 no-mdc2 no-rmd160
    no-whirlpool no-sm2 no-sm3 no-sm4 no-siphash no-scrypt)

# OpenSSL as static libraries for mingw-w64; a run cut short leaves no marker and is redone.
build_openssl() {
    ensure_source_entry
    rm -rf "$cache/openssl-source" "$openssl"
    mkdir -p "$cache/openssl-source"
    (cd "$cache/openssl-source" && apt-get source -q --only-source openssl >/dev/null)
    local source log=$cache/openssl-build.log
    source=$(find "$cache/openssl-source" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' -print -quit)
    if ! (cd "$source" &&
          ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$openssl" \
              --libdir=lib no-shared no-tests no-makedepend "${openssl_unused[@]}" &&
          nice -n 10 make -j"$jobs" build_libs &&
          make install_dev) >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        exit 1
    fi
    rm -rf "$cache/openssl-source"
    touch "$openssl/.complete"
}

openssl_cached() {
    if [ -f "$openssl/.complete" ]; then
        echo "reused $openssl"
    else
        build_openssl
    fi
}

# The header-only libraries from the Debian packages, in a folder of their own: the
# cross compiler must not see the rest of the build machine's /usr/include. Their times
# are kept, so that a run again rebuilds nothing for them.
stage_headers() {
    rm -rf "$headers"
    mkdir -p "$headers/include" "$headers/share/cmake"
    cp -a /usr/include/asio /usr/include/asio.hpp /usr/include/nlohmann /usr/include/CLI "$headers/include/"
    cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$headers/share/cmake/"
}

# The programs and the test suites that run here; the test peers' own programs (a relay,
# a cloud service, an HTTP tool) serve only the tests that need Linux.
targets=(linkvane-cli linkvane-tunnel common_tests relay_tests relay_broken_peer_tests http_tests service_tests)

build_project() {
    cmake -S . -B "$build/project" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
        -DLINKVANE_WINDOWS_PREFIX="$openssl;$headers" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DLINKVANE_BUILD_BENCH=OFF \
        -DLINKVANE_TEST_TIMEOUT="$test_timeout" >/dev/null
    nice -n 10 cmake --build "$build/project" -j"$jobs" --target "${targets[@]}"
}

# One wine server for the whole test run, rather than one per test program, with the
# session started (its services up) before the first test; one left running by an
# earlier run is taken over.
wine_session() {
    if [ ! -f "$WINEPREFIX/.complete" ]; then
        "$wineserver" --kill 2>/dev/null || true
        rm -rf "$WINEPREFIX"
    fi
    "$wineserver" --persistent 2>/dev/null || true
    if [ -f "$WINEPREFIX/.complete" ]; then
        "$wine" wineboot >/dev/null 2>&1
        echo "reused $WINEPREFIX"
    else
        "$wine" wineboot --init >/dev/null 2>&1
        touch "$WINEPREFIX/.complete"
    fi
}

# Each test case, and each listing of a suite's cases, runs under Wine within the time limit.
# Wine on a loaded machine has been seen to stall a case once in about a hundred runs, so a
# case that fails gets one more run; a case that fails twice fails the step.
run_tests() {
    (cd "$build/project" &&
        ctest --output-on-failure -j"$jobs" --timeout "$test_timeout" --label-exclude linux-peers \
            --repeat until-pass:2)
}

stop_wineserver() {
    "$wineserver" --kill 2>/dev/null || true
}

step packages install_packages
mkdir -p "$cache"
step openssl openssl_cached
step headers stage_headers
step build build_project
trap stop_wineserver EXIT
step wine wine_session
step tests run_tests
echo "linkvane-cli.exe: $(stat -c %s "$build/project/tools/linkvane-cli/linkvane-cli.exe") bytes"
echo "== windows: step times: $(printf '%s, ' "${times[@]}" | sed 's/, $//'), $SECONDS s in all =="
