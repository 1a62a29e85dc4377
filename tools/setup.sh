#!/usr/bin/env bash
# Installs every package the build, the tests, the benchmarks and the demo need on a
# Debian machine, and any further packages named as arguments. Non-interactive and safe
# to run again; starts no system service.
set -euo pipefail

packages=(
    build-essential cmake git pkg-config
    googletest libgtest-dev
    libasio-dev libssl-dev openssl ca-certificates nlohmann-json3-dev libcli11-dev
    socat curl iproute2 nftables procps python3
    knxd knxd-tools
    apache2 nginx-light
    python3-twisted
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
    qt6-base-dev libgl-dev fonts-dejavu-core xvfb xdotool imagemagick
    file libcap2-bin systemd
    lintian devscripts desktop-file-utils appstream binutils man-db
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    # Read whole before matching: an early-ending grep would fail the pipe under pipefail.
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == *"ok installed"* ]] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: missing packages (${missing[*]}); run this as root or install sudo" >&2
        exit 1
    fi
    sudo="sudo"
fi

# Packages such as apache2, nginx and knxd would start their system services on
# installation; the tests start their own instances instead.
policy=/usr/sbin/policy-rc.d
made_policy=""
# The trap's own status must not become the script's: a machine that has a
# policy-rc.d of its own leaves nothing to remove.
cleanup() {
    if [ -n "$made_policy" ]; then
        $sudo rm -f "$policy"
    fi
}
trap cleanup EXIT
if [ ! -e "$policy" ]; then
    made_policy=1
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
fi

# Another apt run (a second setup, the machine's own updates) may hold the lock for a while.
# sudo resets the environment: the non-interactive front end is named on apt's own line.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q -o DPkg::Lock::Timeout=600
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
