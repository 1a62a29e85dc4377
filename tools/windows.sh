#!/usr/bin/env bash
# Builds the programs (linkvane.exe, the window, linkvane-cli.exe, linkvane-tunnel.exe) and
# the test suites for 64-bit Windows with mingw-w64, then runs those tests under Wine, the
# window's on an X display of the run's own; tests labelled linux-peers (knxd, nginx,
# Apache, socat, shell tools) are left out. Before them it makes the installer and
# installs, runs and uninstalls it under Wine; after them it checks the window as a person
# would use it, against the test cloud and relay (see tools/windows/window-check.sh).
# LINKVANE_SERVICE_HOST, when set, is the service host the programs are built for: a
# release, which skips that check. OpenSSL and Qt for Windows are built from Debian's own
# source packages once, into the user's cache folder, where every clone of the project on
# the machine finds them. Installs what it needs (as root or through sudo), and may be run
# again at any time.
# Usage: windows.sh [prepare]: with prepare, it only installs the packages, builds the
# cached OpenSSL and Qt and builds the project, which the test command starts early,
# alongside the Linux suites.
# LINKVANE_UNITY_BUILD=OFF builds the project without the unity build (to compare).
set -euo pipefail
cd "$(dirname "$0")/.."

build=$PWD/build-windows
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quelvo-linkvane
headers=$build/host-headers
jobs=$(nproc)
test_timeout=60
# LINKVANE_WINDOWS_WINDOW=0 leaves the window out, and with it Qt for Windows.
with_window=${LINKVANE_WINDOWS_WINDOW:-1}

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
    bash tools/setup.sh g++-mingw-w64-x86-64-posix wine64 libwine-dev fonts-wine dpkg-dev ninja-build nsis
}

# The first archive of the machine named ARCHIVE (debian, debian-security), in either
# format of apt's source lists.
archive_uri() {
    local archive=$1 found
    found=$({
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n'
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p'
    } | grep -E "/$archive/?\$" | head -n 1 || true)
    echo "${found:-http://deb.debian.org/$archive}"
}

# source_entry ARCHIVE SUITES...: one deb-src stanza.
source_entry() {
    local archive=$1 keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    shift
    echo "Types: deb-src"
    echo "URIs: $(archive_uri "$archive")"
    echo "Suites: $*"
    echo "Components: main"
    if [ -f "$keyring" ]; then
        echo "Signed-By: $keyring"
    fi
}

# ensure_source_entry PACKAGE [VERSION]: apt-get source needs a deb-src entry; one is added
# for the machine's own archives and release (with its updates) when none offers that
# package's source, in that version if one is named.
ensure_source_entry() {
    local package=$1 version=${2:-} known
    known=$(apt-cache showsrc "$package" 2>/dev/null || true)
    if [[ "$known" == *"Package: $package"* && "$known" == *"Version: $version"* ]]; then
        return
    fi
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    {
        source_entry debian "$codename" "$codename-updates"
        echo
        source_entry debian-security "$codename-security"
    } | $sudo tee /etc/apt/sources.list.d/linkvane-deb-src.sources >/dev/null
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q -o DPkg::Lock::Timeout=600
}

# source_package WORK PACKAGE[=VERSION]: unpacks Debian's source package into WORK/source
# and prints the folder it made.
source_package() {
    local work=$1 wanted=$2
    ensure_source_entry "${wanted%%=*}" "$(echo "$wanted" | sed -n 's/^[^=]*=//p')"
    mkdir -p "$work/source"
    # A command substitution does not stop at the first failure: the caller must hear of it.
    (cd "$work/source" && apt-get source -q --only-source "$wanted" >/dev/null) || return 1
    find "$work/source" -mindepth 1 -maxdepth 1 -type d -print -quit
}

# cached FOLDER BUILDER: FOLDER, in the user's cache, holds what BUILDER WORK PREFIX STAGE
# installs for PREFIX=FOLDER under the staging root STAGE. It is built in a work folder
# beside it and renamed into place at the end, so that a run cut short is never taken for
# done; the next run takes that work folder up again and its build goes on where the last
# one stopped. One run at a time builds a folder: another waits, then reuses the result.
# The build's log stays beside it, and its end is shown when the build fails.
cached() {
    local folder=$1 builder=$2 started=$SECONDS work lock
    if [ -d "$folder" ]; then
        echo "reused $folder"
        return
    fi
    mkdir -p "$cache"
    exec {lock}>"$folder.lock"
    flock "$lock"
    if [ -d "$folder" ]; then
        echo "reused $folder, built by another run meanwhile"
        exec {lock}>&-
        return
    fi
    work=$(ls -d "$folder".work* 2>/dev/null | head -n 1 || true)
    if [ -n "$work" ]; then
        echo "resuming the build in $work"
    else
        work=$folder.work
        mkdir "$work"
        : >"$folder.log"
    fi
    # Started apart, so that the builder's first failing command ends it (set -e does
    # not hold inside a condition).
    local status=0
    ("$builder" "$work" "$folder" "$work/stage") >>"$folder.log" 2>&1 &
    wait $! || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$folder.log" >&2
        rm -rf "$work"
        exit 1
    fi
    mv -T "$work/stage$folder" "$folder"
    rm -rf "$work"
    exec {lock}>&-
    echo "built $folder in $((SECONDS - started)) s"
}

# cache_key TEXT...: a short fingerprint of the options a cached build is made with, and
# of the toolchain file, so that a change to either builds anew.
cache_key() {
    { printf '%s\n' "$@"; cat cmake/mingw-w64.cmake; } | sha256sum | cut -c1-12
}

# What the programs never use is left out of OpenSSL, which shortens its build: loadable
# engines and providers, the legacy algorithms, protocols beside TLS, and ciphers and
# digests that no TLS peer of theirs needs.
openssl_unused=(no-module no-engine no-dso no-legacy no-comp no-ui-console no-autoload-config
    no-cmp no-cms no-ts no-ocsp no-srp no-ct
    no-camellia no-aria no-seed no-idea no-bf no-cast no-rc2 no-rc4 no-md4 no-mdc2 no-rmd160
    no-whirlpool no-sm2 no-sm3 no-sm4 no-siphash no-scrypt)

# newest_served_version PACKAGE: the newest version of PACKAGE's source package whose files
# the archive really serves: a mirror's index may name a version that its pool lacks.
newest_served_version() {
    local package=$1 version dsc
    for version in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -Vr); do
        dsc=$(apt-get source --print-uris -q --only-source "$package=$version" 2>/dev/null |
            sed -n "s/^'\([^']*\.dsc\)'.*/\1/p")
        if [ -n "$dsc" ] && curl -sfIL -o /dev/null --max-time 60 "$dsc"; then
            echo "$version"
            return
        fi
    done
    echo "no version of $package's source package can be downloaded" >&2
    return 1
}

# build_openssl WORK PREFIX STAGE: OpenSSL as static libraries for mingw-w64.
build_openssl() {
    local source
    source=$(source_package "$1" "openssl=$openssl_version")
    cd "$source"
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$2" \
        --libdir=lib no-shared no-tests no-makedepend "${openssl_unused[@]}"
    nice -n 10 make -j"$jobs" build_libs
    make DESTDIR="$3" install_dev
}

# The cached OpenSSL, named after the version of its source package and the options.
openssl_cached() {
    ensure_source_entry openssl
    openssl_version=$(newest_served_version openssl)
    openssl=$cache/openssl-$openssl_version-$(cache_key "${openssl_unused[@]}")
    cached "$openssl" build_openssl
}

# Qt for the window, static, with what it uses: Core, Gui, Widgets and Test, the Windows
# platform and style, PNG and GIF pictures. The modules, the image formats and the widgets
# it never uses are left out, which keeps the first build short; so do -Os and the
# precompiled headers. Debian's own moc, rcc and uic, of the same version, are its host tools.
qt_options=(
    -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=OFF
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF
    -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_testlib=ON -DFEATURE_accessibility=ON
    -DFEATURE_png=ON -DFEATURE_gif=ON -DFEATURE_jpeg=OFF -DFEATURE_ico=OFF
    -DFEATURE_system_png=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_freetype=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF
    -DFEATURE_direct2d=OFF -DFEATURE_direct2d1_1=OFF -DFEATURE_cpp_winrt=OFF
    -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF
    -DFEATURE_textmarkdownwriter=OFF -DFEATURE_systemtrayicon=OFF
    -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF -DFEATURE_undogroup=OFF -DFEATURE_undoview=OFF
    -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF
    -DFEATURE_datetimeedit=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_fontcombobox=OFF
    -DFEATURE_keysequenceedit=OFF -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF
    -DFEATURE_filedialog=OFF -DFEATURE_wizard=OFF -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF
    -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF -DFEATURE_macdeployqt=OFF
)

# build_qt WORK PREFIX STAGE: Qt's base from Debian's source package of the host Qt's version.
build_qt() {
    local source
    source=$(source_package "$1" "qt6-base=$qt_version")
    local wintab=$source/src/3rdparty/wintab wine_headers=/usr/include/wine/wine/windows
    mkdir -p "$wintab"
    cp -p "$wine_headers/wintab.h" "$wintab/wine-wintab.h"
    cp -p "$wine_headers/pktdef.h" tools/windows/wintab.h "$wintab/"
    # The Windows platform offers its DirectWrite font database whenever DirectWrite 3 is
    # there, but Qt builds that database only along with Direct2D, which the window does
    # not use: the platform then keeps to its GDI font database, its default.
    # Changed once only: a resumed build need not compile the file again.
    local integration=$source/src/plugins/platforms/windows/qwindowsintegration.cpp
    if grep -q '^#if QT_CONFIG(directwrite3)$' "$integration"; then
        sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$integration"
    fi
    # The build keeps the toolchain file's path: a copy of its own stays as long as it does,
    # whichever clone resumes it.
    cp -p cmake/mingw-w64.cmake "$1/mingw-w64.cmake"
    cmake -G Ninja -S "$source" -B "$1/build" -DCMAKE_TOOLCHAIN_FILE="$1/mingw-w64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$2" "${qt_options[@]}"
    nice -n 10 cmake --build "$1/build" -j"$jobs"
    DESTDIR="$3" cmake --install "$1/build"
}

# The cached Qt, named after the version and the options.
qt_cached() {
    qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    qt=$cache/qt-$qt_version-$(cache_key "${qt_options[@]}")
    cached "$qt" build_qt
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

# A run for a release names its service host. Any other run is a test run: its programs
# sign in to the window check's test cloud on 127.0.0.1, and trust that cloud's CA, whose
# file the check writes where the build says (as Wine names it: Z: is the root).
check_port=47443
check_ca=$build/window-check-ca.pem
if [ -n "${LINKVANE_SERVICE_HOST:-}" ]; then
    service_settings=(-DLINKVANE_SERVICE_HOST="$LINKVANE_SERVICE_HOST" -DLINKVANE_EXTRA_CA_FILE:STRING=)
else
    service_settings=(-DLINKVANE_SERVICE_HOST="127.0.0.1:$check_port" -DLINKVANE_EXTRA_CA_FILE:STRING="Z:$check_ca")
fi

# The programs and the test suites that run here (linkvane-http for its command line
# only); the test peers' own programs (a relay, a cloud service) serve only the tests that
# need Linux.
targets=(linkvane-cli linkvane-tunnel linkvane-http common_tests relay_tests relay_broken_peer_tests http_tests service_tests)

build_project() {
    local prefix="$openssl;$headers" qt_settings=(-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON)
    if [ "$with_window" = 1 ]; then
        prefix="$openssl;$qt;$headers"
        qt_settings=(-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=OFF
            -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
        targets+=(linkvane ui_tests)
    fi
    # A unity build, as the test command's Linux builds (cmake/UnityBuild.cmake).
    cmake -S . -B "$build/project" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
        -DLINKVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "${qt_settings[@]}" -DLINKVANE_UNITY_BUILD="${LINKVANE_UNITY_BUILD:-ON}" \
        -DLINKVANE_BUILD_BENCH=OFF -DLINKVANE_TEST_TIMEOUT="$test_timeout" "${service_settings[@]}" >/dev/null
    nice -n 10 cmake --build "$build/project" -j"$jobs" --target "${targets[@]}"
}

# The installer of what was built, quelvo-linkvane-VERSION-setup.exe: the newest in the
# build folder is this run's.
build_installer() {
    cmake --build "$build/project" --target windows_installer
    installer=$(ls -t "$build/project"/quelvo-linkvane-*-setup.exe | head -n 1)
}

# expect WHAT COMMAND...: fails the run, saying what was expected, unless COMMAND succeeds.
expect() {
    local what=$1
    shift
    if ! "$@" >/dev/null 2>&1; then
        echo "windows: expected $what" >&2
        return 1
    fi
}

# gone KEY PATH...: neither the registry key KEY nor any file or folder PATH is there.
gone() {
    local key=$1 path
    shift
    for path in "$@"; do
        [ ! -e "$path" ] || return 1
    done
    ! "$wine" reg query "$key" >/dev/null 2>&1
}

# The installer under Wine, as a user's silent install and uninstall: the programs, the
# Start-menu entry (with the window) and the uninstall key come, the installed command-line
# program runs, and all of them go again.
test_installer() {
    local programs="$WINEPREFIX/drive_c/Program Files/Quelvo Linkvane"
    local shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quelvo Linkvane.lnk"
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuelvoLinkvane'
    expect "a silent install to succeed" "$wine" "$installer" /S
    expect "the installed linkvane-cli.exe --help to succeed" "$wine" "$programs/linkvane-cli.exe" --help
    expect "the uninstall key" "$wine" reg query "$key" /v UninstallString
    expect "the licence texts" test -s "$programs/licences/OpenSSL.txt"
    if [ "$with_window" = 1 ]; then
        expect "linkvane.exe installed" test -f "$programs/linkvane.exe"
        expect "Qt's licence texts" test -s "$programs/licences/Qt.txt"
        expect "the Start-menu entry" test -f "$shortcut"
    fi
    expect "a silent uninstall to start" "$wine" "$programs/uninstall.exe" /S
    # The uninstaller hands over to a copy of itself, which can remove its own file, and
    # ends at once: the copy's work is waited for.
    local started=$SECONDS
    until gone "$key" "$programs" "$shortcut"; do
        if [ $((SECONDS - started)) -gt 60 ]; then
            expect "the uninstall to remove the install folder, the uninstall key and the Start-menu entry" false
        fi
        sleep 0.5
    done
}

# The window's tests run on Qt's Windows platform, which Wine shows on an X display: a
# virtual one of this run's own.
start_display() {
    local number=$build/xvfb-display started=$SECONDS
    rm -f "$number"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
    xvfb=$!
    while [ ! -s "$number" ]; do
        if ! kill -0 "$xvfb" 2>/dev/null || [ $((SECONDS - started)) -gt 60 ]; then
            echo "Xvfb did not start" >&2
            exit 1
        fi
        sleep 0.2
    done
    export DISPLAY=:$(cat "$number")
    echo "display $DISPLAY"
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
    # Wine's own Tahoma, its stand-in for the Windows message font that the window's text
    # falls back to, comes in a package of its own, and is found in the prefix's fonts.
    cp -u /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
}

# Each test case, and each listing of a suite's cases, runs under Wine within the time limit.
# Wine on a loaded machine has been seen to stall a case once in about a hundred runs, so a
# case that fails gets one more run; a case that fails twice fails the step.
# The cases spend most of their time waiting (on Wine's start, on sockets): twice as many
# run at once as there are cores, of which at most two show a window (the "display").
run_tests() {
    local resources=$build/test-resources.json
    echo '{"version": {"major": 1, "minor": 0}, "local": [{"display": [{"id": "0", "slots": 2}]}]}' >"$resources"
    (cd "$build/project" &&
        ctest --output-on-failure -j"$((2 * jobs))" --resource-spec-file "$resources" --timeout "$test_timeout" \
            --label-exclude linux-peers --repeat until-pass:2)
}

# The window check's test cloud and relay are Linux programs: from the Linux build named by
# LINKVANE_PEERS_BUILD (the test command's own), or from one of this run's.
build_peers() {
    peers=${LINKVANE_PEERS_BUILD:-$build/peers}
    if [ ! -f "$peers/CMakeCache.txt" ]; then
        cmake -S . -B "$peers" -DCMAKE_BUILD_TYPE=Release -DLINKVANE_BUILD_BENCH=OFF >/dev/null
    fi
    nice -n 10 cmake --build "$peers" -j"$jobs" --target linkvane-test-cloud linkvane-test-relay
}

check_window() {
    WINE=$wine bash tools/windows/window-check.sh "$build/project/ui/linkvane.exe" "$peers" "$check_ca" \
        "$check_port" "$build/window-check.png"
}

stop_session() {
    "$wineserver" --kill 2>/dev/null || true
    if [ -n "${xvfb:-}" ]; then
        kill "$xvfb" 2>/dev/null || true
    fi
}

step packages install_packages
step openssl openssl_cached
if [ "$with_window" = 1 ]; then
    step qt qt_cached
fi
step headers stage_headers
step build build_project
if [ "${1:-}" = prepare ]; then
    echo "== windows: prepared: $(printf '%s, ' "${times[@]}" | sed 's/, $//') =="
    exit 0
fi
trap stop_session EXIT
if [ "$with_window" = 1 ]; then
    step display start_display
fi
step wine wine_session
step installer build_installer
step installer-test test_installer
step tests run_tests
if [ "$with_window" = 1 ] && [ -z "${LINKVANE_SERVICE_HOST:-}" ]; then
    step peers build_peers
    step window-check check_window
fi
for program in tools/linkvane-cli/linkvane-cli.exe ui/linkvane.exe; do
    if [ -f "$build/project/$program" ]; then
        echo "$(basename "$program"): $(stat -c %s "$build/project/$program") bytes"
    fi
done
echo "$(basename "$installer"): $(stat -c %s "$installer") bytes"
echo "== windows: step times: $(printf '%s, ' "${times[@]}" | sed 's/, $//'), $SECONDS s in all =="
