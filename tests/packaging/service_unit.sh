#!/usr/bin/env bash
# The tunnel unit as systemd reads it: systemd-analyze verifies an instance of it, with its
# program pointed at the given linkvane-cli. UNIT is the source template or the unit the
# package installs.
#   service_unit.sh UNIT LINKVANE_CLI
set -euo pipefail

unit_template=$1
cli=$2
source "$(dirname "$0")/../support/script_helpers.sh"

command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing"
mkdir -p "$work/units"
sed -e "s|@LINKVANE_CLI_PATH@|$cli|" -e "s|^ExecStart=/usr/bin/linkvane-cli |ExecStart=$cli |" "$unit_template" >"$work/units/linkvane-tunnel@.service"
ln -s "linkvane-tunnel@.service" "$work/units/linkvane-tunnel@site.service"
grep -q -- '--reconnect' "$work/units/linkvane-tunnel@.service" || fail "the unit does not reconnect"
grep -q '^LoadCredential=password:' "$work/units/linkvane-tunnel@.service" || fail "the password is no credential"
grep -q '^LimitCORE=0$' "$work/units/linkvane-tunnel@.service" || fail "the unit lets the tunnel leave a core file"
if grep -n -i 'password' "$work/units/linkvane-tunnel@.service" | grep -v -e '^[0-9]*:#' -e 'LoadCredential=' \
    -e '[-]-password-file %d/password' | grep -q .; then
    fail "the password appears elsewhere in the unit"
fi
SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/units/linkvane-tunnel@site.service" \
    >"$work/verify.log" 2>&1 || fail "systemd-analyze does not accept the unit: $(cat "$work/verify.log")"
if grep -v -e 'not running' -e 'Failed to connect to bus' "$work/verify.log" | grep -q .; then
    fail "systemd-analyze warns: $(cat "$work/verify.log")"
fi
echo "the tunnel unit verifies"
