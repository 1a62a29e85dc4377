#!/usr/bin/env bash
# A tunnel unit as systemd-analyze security rates it, read from its file: its overall
# exposure stays at or below the level it was measured at, and it holds no capability
# beyond those named. Skipped (77) where systemd-analyze cannot rate a unit file.
#   unit_exposure.sh UNIT MAX_EXPOSURE CAPABILITIES   (CAPABILITIES: none or CAP_NET_BIND_SERVICE)
set -euo pipefail

unit=$1
max=$2
capabilities=$3
source "$(dirname "$0")/../support/script_helpers.sh"

# Rating a unit file rather than a loaded unit came with systemd 250.
if ! command -v systemd-analyze >/dev/null || ! systemd-analyze --help | grep -q -- '--offline=' ||
    ! systemd-analyze --help | grep -q -- '--threshold='; then
    echo "SKIPPED: this systemd-analyze cannot rate a unit file"
    exit 77
fi
name=$(basename "$unit")
mkdir -p "$work/units"
cp "$unit" "$work/units/$name"
ln -s "$name" "$work/units/${name/@/@site}"
cd "$work/units"
# --threshold counts in tenths of the level shown.
threshold=$(awk -v level="$max" 'BEGIN { printf "%d", level * 10 + 0.5 }')
status=0
systemd-analyze security --offline=true --threshold="$threshold" "${name/@/@site}" >"$work/security.log" 2>&1 ||
    status=$?
level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$level" ] || fail "systemd-analyze rated no unit"
[ "$status" -eq 0 ] || fail "$name is exposed at $level, more than $max"

# What systemd reads from the unit, not what the file seems to say.
held=$( (grep -E '^✗ (CapabilityBoundingSet|AmbientCapabilities)=' "$work/security.log" || true) | awk '{ print $2 }' | sort | tr '\n' ' ')
case $capabilities in
none) expected="" ;;
CAP_NET_BIND_SERVICE) expected="AmbientCapabilities= CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW) " ;;
*) fail "unknown capabilities $capabilities" ;;
esac
[ "$held" = "$expected" ] || fail "$name holds other capabilities than $capabilities: $held"
echo "$name is exposed at $level (at most $max) and holds the capabilities $capabilities"
