#!/usr/bin/env bash
# The package's maintainer scripts as dpkg runs them, against stand-ins of every command
# they may run: each case gets a scratch machine (group database, dpkg-statoverride's
# list, whether systemd runs, which units run) and the commands that changed something,
# what was said on stderr and what was left behind are compared with the table below.
#   maintainer_scripts.sh DIR    (DIR holds postinst, prerm and postrm)
set -euo pipefail

scripts=$1
source "$(dirname "$0")/../support/script_helpers.sh"

helper=/usr/libexec/linkvane-port-helper
units="linkvane-tunnel@*.service linkvane-web-tunnel@*.service"
grant="chown root:linkvane $helper;chmod 0750 $helper;setcap cap_net_bind_service=+ep $helper"
stopped="stopped linkvane-tunnel@site.service;stopped linkvane-web-tunnel@web.service"
restarted="restarted linkvane-tunnel@site.service;restarted linkvane-web-tunnel@web.service"
system_group="linkvane:x:990:anna"
ordinary_group="linkvane:x:1001:anna"

# Columns: name | script and arguments | statoverride of the helper | the group's entry |
# line of /etc/adduser.conf | systemd runs | commands missing | group made by the
# package before | commands that changed something, in order | said on stderr (a
# pattern, or - for nothing) | group made by the package after.
cases=(
    "fresh install|postinst configure|no|-|-|no|-|no|addgroup --system --quiet linkvane;$grant|adduser USER linkvane|yes"
    "system group, a member|postinst configure|no|$system_group|-|no|-|no|$grant|-|no"
    "system group, no member|postinst configure|no|linkvane:x:990:|-|no|-|no|$grant|adduser USER linkvane|no"
    "ordinary group|postinst configure|no|$ordinary_group|-|no|-|no|-|ordinary group \\(gid 1001\\).*port 443|no"
    "group above adduser.conf's system range|postinst configure|no|$system_group|LAST_SYSTEM_GID=499|no|-|no|-|ordinary group \\(gid 990\\)|no"
    "group within adduser.conf's system range|postinst configure|no|linkvane:x:1500:anna|FIRST_SYSTEM_GID=1000 LAST_SYSTEM_GID=1999|no|-|no|$grant|-|no"
    "no setcap|postinst configure|no|$system_group|-|no|setcap|no|chown root:linkvane $helper;chmod 0750 $helper|install libcap2-bin|no"
    "override, fresh install|postinst configure|yes|-|-|no|-|no|addgroup --system --quiet linkvane|-|yes"
    "override, system group|postinst configure|yes|$system_group|-|no|-|no|-|-|no"
    "override, ordinary group|postinst configure|yes|$ordinary_group|-|no|-|no|-|-|no"
    "install under systemd|postinst configure|no|$system_group|-|yes|-|no|$grant;systemctl --system daemon-reload|-|no"
    "upgrade under systemd|postinst configure 0.1.0|no|$system_group|-|yes|-|yes|$grant;systemctl --system daemon-reload;deb-systemd-invoke try-restart $units;$restarted|-|yes"
    "remove under systemd|prerm remove|no|$system_group|-|yes|-|yes|deb-systemd-invoke stop $units;$stopped|-|yes"
    "remove without deb-systemd-invoke|prerm remove|no|$system_group|-|yes|deb-systemd-invoke|yes|systemctl stop $units;$stopped|-|yes"
    "remove without systemd|prerm remove|no|$system_group|-|no|-|yes|-|-|yes"
    "upgrade leaves tunnels running|prerm upgrade 0.1.1|no|$system_group|-|yes|-|yes|-|-|yes"
    "removed under systemd|postrm remove|no|$system_group|-|yes|-|yes|systemctl --system daemon-reload|-|yes"
    "removed without systemd|postrm remove|no|$system_group|-|no|-|yes|-|-|yes"
    "purge of the package's group|postrm purge|no|$system_group|-|no|-|yes|delgroup --system --quiet linkvane|-|no"
    "purge of a group that was there|postrm purge|no|$system_group|-|no|-|no|-|-|no"
    "purge without adduser|postrm purge|no|$system_group|-|no|delgroup|yes|-|groupdel linkvane|no"
)

# The scripts look for systemd, adduser's settings and their own notes where a machine
# keeps them; the copies run here look in the case's scratch root instead.
for name in postinst prerm postrm; do
    [ -x "$scripts/$name" ] || fail "$name is missing or not executable"
    sed -e "s|/run/systemd/system|\$root/run/systemd/system|g" -e "s|/etc/adduser.conf|\$root/etc/adduser.conf|g" \
        -e "s|/var/lib/quelvo-linkvane|\$root/var/lib/quelvo-linkvane|g" "$scripts/$name" >"$work/$name"
    grep -q '/run/systemd/system' "$scripts/$name" || fail "$name does not ask whether systemd runs"
done
grep -q '/etc/adduser.conf' "$scripts/postinst" || fail "the post-install step ignores adduser's system group range"

# standin DIR NAME BODY: a command that records how it was called, then does BODY.
standin() {
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n%s\n' "$2" "$1" "$3" >"$1/bin/$2"
    chmod +x "$1/bin/$2"
}

# The stand-ins of systemctl and deb-systemd-invoke stop or restart the running units
# that their patterns match, as systemctl does, and say which.
units_body='action=$1; shift
case $action in stop|try-restart) ;; *) exit 0 ;; esac
: >"$here/running.new"
for unit in $(cat "$here/running"); do
    hit=no
    for pattern in "$@"; do case $unit in $pattern) hit=yes ;; esac; done
    if [ $hit = yes ] && [ $action = stop ]; then echo "stopped $unit" >>"$here/calls.log"; continue; fi
    [ $hit = yes ] && echo "restarted $unit" >>"$here/calls.log"
    echo "$unit" >>"$here/running.new"
done
mv "$here/running.new" "$here/running"'

number=0
for row in "${cases[@]}"; do
    IFS='|' read -r name command override group conf systemd missing made_before calls said made_after <<<"$row"
    number=$((number + 1))
    dir=$work/case$number
    root=$dir/root
    mkdir -p "$dir/bin" "$root/etc" "$root/var/lib"
    # Only the stand-ins and the few plain tools the scripts use: an unforeseen command fails.
    for tool in sh sed cut tail cat mv mkdir touch rm rmdir; do ln -s "$(command -v "$tool")" "$dir/bin/$tool"; done
    standin "$dir" dpkg-statoverride "[ -e '$dir/override' ] && cat '$dir/override'"
    standin "$dir" getent "[ \"\$1 \$2\" = 'group linkvane' ] && [ -e '$dir/group' ] || exit 2; cat '$dir/group'"
    standin "$dir" addgroup "echo 'linkvane:x:991:' >'$dir/group'"
    standin "$dir" delgroup "rm -f '$dir/group'"
    for tool in chown chmod setcap; do standin "$dir" "$tool" ""; done
    standin "$dir" systemctl "here='$dir'; $units_body"
    standin "$dir" deb-systemd-invoke "here='$dir'; $units_body"
    for tool in $missing; do [ "$tool" = - ] || rm "$dir/bin/$tool"; done
    [ "$override" = no ] || echo "root root 0700 $helper" >"$dir/override"
    [ "$group" = - ] || echo "$group" >"$dir/group"
    [ "$conf" = - ] || tr ' ' '\n' <<<"$conf" >"$root/etc/adduser.conf"
    [ "$systemd" = no ] || mkdir -p "$root/run/systemd/system"
    if [ "$made_before" = yes ]; then
        mkdir -p "$root/var/lib/quelvo-linkvane"
        touch "$root/var/lib/quelvo-linkvane/made-group"
    fi
    printf '%s\n' linkvane-tunnel@site.service ssh.service linkvane-web-tunnel@web.service >"$dir/running"
    : >"$dir/calls.log"

    read -r script arguments <<<"$command"
    # shellcheck disable=SC2086  # the arguments are words of their own
    root=$root PATH=$dir/bin "$dir/bin/sh" "$work/$script" $arguments >"$dir/out" 2>"$dir/err" ||
        fail "$name: $command failed: $(cat "$dir/err")"
    [ ! -s "$dir/out" ] || fail "$name: $command wrote to stdout: $(cat "$dir/out")"

    # The queries changed nothing; what is left is what the script did.
    grep -v -e '^getent ' -e '^dpkg-statoverride --list ' "$dir/calls.log" >"$dir/changes" || true
    if [ "$calls" = - ]; then : >"$dir/expected"; else tr ';' '\n' <<<"$calls" >"$dir/expected"; fi
    diff "$dir/expected" "$dir/changes" >"$dir/diff" ||
        fail "$name: $command ran other commands than expected: $(cat "$dir/diff")"
    if [ "$said" = - ]; then
        [ ! -s "$dir/err" ] || fail "$name: $command talks when it has nothing to say: $(cat "$dir/err")"
    else
        tr '\n' ' ' <"$dir/err" | grep -qE -- "$said" || fail "$name: $command does not say /$said/: $(cat "$dir/err")"
    fi
    made=no
    [ ! -e "$root/var/lib/quelvo-linkvane/made-group" ] || made=yes
    [ "$made" = "$made_after" ] || fail "$name: after $command the note that the package made the group is $made, not $made_after"
    [ "$command" != "postrm purge" ] || [ ! -e "$root/var/lib/quelvo-linkvane" ] ||
        fail "$name: a purge leaves the package's folder in /var/lib"
done
echo "the maintainer scripts did as expected in all $number cases"
