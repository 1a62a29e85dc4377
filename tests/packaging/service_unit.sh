#!/usr/bin/env bash
# A tunnel unit as systemd reads it: systemd-analyze verifies an instance of it, with its
# program pointed at the given linkvane-cli. UNIT is one the build makes of the template
# (linkvane-tunnel@.service, linkvane-web-tunnel@.service) or one the package installs.
#   service_unit.sh UNIT LINKVANE_CLI
set -euo pipefail

unit_template=$1
cli=$2
source "$(dirname "$0")/../support/script_helpers.sh"

command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing"
name=$(basename "$unit_template" .in)
unit=$work/units/$name
mkdir -p "$work/units"
sed -e "s|@LINKVANE_CLI_PATH@|$cli|" -e "s|^ExecStart=/usr/bin/linkvane-cli |ExecStart=$cli |" "$unit_template" >"$unit"
ln -s "$name" "$work/units/${name/@/@site}"
grep -q -- '--reconnect' "$unit" || fail "the unit does not reconnect"
grep -q '^LoadCredential=password:' "$unit" || fail "the password is no credential"
grep -q '^LimitCORE=0$' "$unit" || fail "the unit lets the tunnel leave a core file"
if grep -n -i 'password' "$unit" | grep -v -e '^[0-9]*:#' -e 'LoadCredential=' \
    -e '[-]-password-file %d/password' | grep -q .; then
    fail "the password appears elsewhere in the unit"
fi
# Unbraced, systemd splits the setting into words (--allow-user NAME ...); braced, it would
# hand them over as one.
grep -qE '^ExecStart=.* \$LINKVANE_ALLOW ' "$unit" || fail "the unit does not pass LINKVANE_ALLOW as words of their own"
SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/units/${name/@/@site}" \
    >"$work/verify.log" 2>&1 || fail "systemd-analyze does not accept the unit: $(cat "$work/verify.log")"
if grep -v -e 'not running' -e 'Failed to connect to bus' "$work/verify.log" | grep -q .; then
    fail "systemd-analyze warns: $(cat "$work/verify.log")"
fi
echo "the tunnel unit $name verifies"
