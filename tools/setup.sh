#!/usr/bin/env bash
# Installs every package the build, the tests, the benchmarks and the demo need on a
# Debian machine. Non-interactive and safe to run again; starts no system service.
set -euo pipefail

packages=(
    build-essential cmake git pkg-config
    googletest libgtest-dev
    libasio-dev libssl-dev openssl ca-certificates nlohmann-json3-dev libcli11-dev
    socat curl iproute2 procps python3
    knxd knxd-tools
    apache2 nginx-light
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Packages such as apache2, nginx and knxd would start their system services on
# installation; the tests start their own instances instead.
policy=/usr/sbin/policy-rc.d
made_policy=""
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    made_policy=1
fi
cleanup() { [ -n "$made_policy" ] && $sudo rm -f "$policy"; }
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
