#!/usr/bin/env bash
# The Debian package as a user's machine would get it: built with cpack from the build
# tree, its contents listed, unpacked into a scratch root where its command-line program
# runs, and its post-install step run against stand-ins of setcap that succeed and fail.
set -euo pipefail

build=$1
source "$(dirname "$0")/../support/script_helpers.sh"

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || fail "cpack failed"
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no package"

dpkg-deb -c "$deb" >"$work/contents.txt"
for path in ./usr/bin/linkvane ./usr/bin/linkvane-cli ./usr/libexec/linkvane-port-helper \
    ./usr/share/applications/linkvane.desktop \
    ./usr/share/icons/hicolor/16x16/apps/linkvane.png ./usr/share/icons/hicolor/256x256/apps/linkvane.png \
    ./usr/share/icons/hicolor/1024x1024/apps/linkvane.png; do
    grep -q " $path\$" "$work/contents.txt" || fail "the package lacks $path"
done
grep -qE 'usr/(share|lib)/.*(test|demo)' "$work/contents.txt" && fail "the package carries test or demo files"
dpkg-deb -f "$deb" Package | grep -qx quelvo-linkvane || fail "wrong package name"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt Widgets"

dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/linkvane-cli" --help >"$work/help.log" 2>&1 || fail "the unpacked linkvane-cli does not run"
grep -q list "$work/help.log" || fail "linkvane-cli --help says nothing of its commands"
grep -q '^Exec=linkvane' "$work/unpacked/usr/share/applications/linkvane.desktop" || fail "the desktop entry does not start linkvane"

dpkg-deb -e "$deb" "$work/control"
postinst="$work/control/postinst"
[ -x "$postinst" ] || fail "no executable post-install step"

grep -q '/usr/bin/linkvane' "$postinst" && fail "the post-install step names the program itself"

# setcap stand-ins: one records its arguments and succeeds, one fails.
mkdir -p "$work/ok" "$work/refusing"
printf '#!/bin/sh\necho "$@" >"%s/setcap.args"\n' "$work" >"$work/ok/setcap"
printf '#!/bin/sh\nexit 1\n' >"$work/refusing/setcap"
chmod +x "$work/ok/setcap" "$work/refusing/setcap"

PATH="$work/ok:$PATH" sh "$postinst" configure >"$work/postinst-ok.log" 2>&1 || fail "the post-install step failed"
grep -qx 'cap_net_bind_service=+ep /usr/libexec/linkvane-port-helper' "$work/setcap.args" ||
    fail "the post-install step does not grant the port capability to the helper alone"
[ -s "$work/postinst-ok.log" ] && fail "the post-install step talks when all went well"

PATH="$work/refusing:$PATH" sh "$postinst" configure >"$work/postinst-refused.log" 2>&1 ||
    fail "the post-install step fails the installation when setcap is refused"
grep -q 'setcap cap_net_bind_service=+ep /usr/libexec/linkvane-port-helper' "$work/postinst-refused.log" ||
    fail "a refused setcap is not explained"
echo "the package holds the program, its icon and desktop entry, and grants the port capability"
