#!/usr/bin/env bash
# The Debian package as a user's machine would get it: built with cpack from the build
# tree, its contents listed, unpacked into a scratch root where its command-line program
# runs, and its maintainer scripts run against stand-ins of the commands they run.
#   package_test.sh BUILD_DIR BUILT_LINKVANE_CLI
set -euo pipefail

build=$1
built_cli=$2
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

# As a distribution would take it, checked with its own tools (tools/setup.sh installs them).
for path in ./usr/share/man/man1/linkvane.1.gz ./usr/share/man/man1/linkvane-cli.1.gz \
    ./usr/share/man/man8/linkvane-port-helper.8.gz \
    ./usr/share/doc/quelvo-linkvane/copyright ./usr/share/doc/quelvo-linkvane/changelog.gz \
    ./usr/share/bash-completion/completions/linkvane-cli \
    ./usr/share/metainfo/com.quelvo.linkvane.metainfo.xml; do
    grep -q " $path\$" "$work/contents.txt" || fail "the package lacks $path"
done
for unit in ./usr/lib/systemd/system/linkvane-tunnel@.service ./usr/lib/systemd/system/linkvane-web-tunnel@.service; do
    grep -q " $unit\$" "$work/contents.txt" || fail "the package lacks $unit"
    grep -q '^ExecStart=/usr/bin/linkvane-cli ' "$work/unpacked/$unit" || fail "$unit does not run the package's linkvane-cli"
    bash "$(dirname "$0")/service_unit.sh" "$work/unpacked/$unit" "$work/unpacked/usr/bin/linkvane-cli" ||
        fail "the installed $unit does not verify"
done
mapfile -t packages < <(ls "$work"/out/*.deb "$work"/out/*.ddeb 2>/dev/null)
lintian --display-info --fail-on error,warning "${packages[@]}" >"$work/lintian.log" 2>&1 ||
    fail "lintian finds errors or warnings: $(grep -E '^[EW]:' "$work/lintian.log" | head -n 5)"
grep -E '^[A-Z]: [^ ]+: hardening-' "$work/lintian.log" && fail "lintian finds programs without hardening"
# Debian's usual hardening in every program of the package: PIE, read-only relocations
# bound at start, fortified calls and stack protection. Control-flow protection is not
# asked for: Debian's C start files carry no CET marking, so no program linked here has it.
programs=$(find "$work/unpacked" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
grep -q '/usr/libexec/linkvane-port-helper$' <<<"$programs" || fail "no port helper among the programs"
for program in $programs; do
    hardening-check --nocfprotection "$program" >"$work/hardening.log" 2>&1 ||
        fail "hardening-check fails on ${program#"$work/unpacked"}"
done
desktop-file-validate "$work/unpacked/usr/share/applications/linkvane.desktop" >"$work/desktop.log" 2>&1 &&
    [ ! -s "$work/desktop.log" ] || fail "desktop-file-validate: $(head -n 3 "$work/desktop.log")"
# Not even a pedantic hint; without the network appstreamcli cannot tell a placeholder
# address from a real one, so none may be there.
metainfo=$work/unpacked/usr/share/metainfo/com.quelvo.linkvane.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/appstream.log" 2>&1 &&
    ! grep -qE '^[A-Z]: ' "$work/appstream.log" || fail "appstreamcli: $(head -n 5 "$work/appstream.log")"
grep -E '[a-z0-9]\.example([/:<"]|$)' "$metainfo" && fail "the metainfo names a placeholder address"
for page in man1/linkvane.1 man1/linkvane-cli.1 man8/linkvane-port-helper.8; do
    MANWIDTH=80 man -l "$work/unpacked/usr/share/man/$page.gz" 2>&1 >/dev/null | grep . &&
        fail "the manual page $page has errors"
done
# Stripped programs. A build with debug information puts it into the -dbgsym package,
# under each program's build id; a build without it makes no such package.
ddeb=$(find "$work/out" -maxdepth 1 -name '*-dbgsym_*.ddeb' | head -n 1)
for program in linkvane linkvane-cli; do
    readelf -S "$work/unpacked/usr/bin/$program" | grep -q '\.debug_info' && fail "$program is not stripped"
done
if readelf -S "$built_cli" | grep -q '\.debug_info'; then
    [ -n "$ddeb" ] || fail "cpack made no debug information package"
    dpkg-deb -c "$ddeb" >"$work/debug-contents.txt"
    for program in linkvane linkvane-cli; do
        id=$(readelf -n "$work/unpacked/usr/bin/$program" | sed -n 's/.*Build ID: *//p')
        [ -n "$id" ] || fail "$program has no build id"
        grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug\$" "$work/debug-contents.txt" ||
            fail "no debug information of $program in the -dbgsym package"
    done
else
    [ -z "$ddeb" ] || fail "a build without debug information makes a -dbgsym package"
fi

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "the package has no executable $script"
done
bash "$(dirname "$0")/maintainer_scripts.sh" "$work/control" >"$work/maintainer-scripts.log" 2>&1 ||
    fail "the package's maintainer scripts: $(head -n 3 "$work/maintainer-scripts.log")"

grep -q '/usr/bin/linkvane' "$work/control/postinst" && fail "the post-install step names the program itself"
# The copy run below keeps its note of a group it made in the scratch folder, and finds
# no systemd there.
postinst="$work/postinst"
sed -e "s|/var/lib/quelvo-linkvane|$work/var/lib/quelvo-linkvane|g" -e "s|/run/systemd/system|$work/run/systemd/system|g" \
    "$work/control/postinst" >"$postinst"

# Stand-ins of the commands the post-install step runs, each recording its arguments in
# calls.log: "ok" has the group with a member and a setcap that succeeds; "fresh" has no
# group yet; "refusing" has a setcap that fails. None has a dpkg-statoverride of the helper.
standin() {  # standin DIR NAME BODY
    mkdir -p "$work/$1"
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n%s\n' "$2" "$work/$1" "$3" >"$work/$1/$2"
    chmod +x "$work/$1/$2"
}
for dir in ok fresh refusing; do
    for command in addgroup chown chmod; do standin "$dir" "$command" ""; done
    standin "$dir" dpkg-statoverride 'exit 1'
done
standin ok getent 'echo "linkvane:x:990:anna"'
standin ok setcap ''
standin refusing getent 'echo "linkvane:x:990:anna"'
standin refusing setcap 'exit 1'
standin fresh getent '[ -e "'"$work"'/fresh/made" ] || exit 2; echo "linkvane:x:990:"'
standin fresh addgroup 'touch "'"$work"'/fresh/made"'
standin fresh setcap ''

PATH="$work/ok:$PATH" sh "$postinst" configure >"$work/postinst-ok.log" 2>&1 || fail "the post-install step failed"
helper=/usr/libexec/linkvane-port-helper
grep -v -e '^getent ' -e '^dpkg-statoverride --list ' "$work/ok/calls.log" >"$work/ok/changes.log"
printf 'chown root:linkvane %s\nchmod 0750 %s\nsetcap cap_net_bind_service=+ep %s\n' "$helper" "$helper" "$helper" |
    diff - "$work/ok/changes.log" ||
    fail "the post-install step does not make the helper root:linkvane 0750, then grant the port capability to it alone"
[ -s "$work/postinst-ok.log" ] && fail "the post-install step talks when all went well"

PATH="$work/fresh:$PATH" sh "$postinst" configure >"$work/postinst-fresh.log" 2>&1 || fail "the first installation failed"
grep -qx 'addgroup --system --quiet linkvane' "$work/fresh/calls.log" || fail "the group linkvane is not made"
grep -q 'adduser USER linkvane' "$work/postinst-fresh.log" || fail "the first installation does not say how a user is added"

PATH="$work/refusing:$PATH" sh "$postinst" configure >"$work/postinst-refused.log" 2>&1 ||
    fail "the post-install step fails the installation when setcap is refused"
grep -q "setcap cap_net_bind_service=+ep $helper" "$work/postinst-refused.log" ||
    fail "a refused setcap is not explained"
dpkg-deb -f "$deb" Depends | grep -q adduser || fail "the package does not depend on adduser"
echo "the package holds the hardened programs, their icon, desktop entry, metainfo, manual pages and tunnel units, passes lintian, and grants the port capability to the group linkvane alone"
