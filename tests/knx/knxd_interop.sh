#!/usr/bin/env bash
# KNXnet/IP tunnelling between two real knxd instances through the datagram tunnel and
# the test relay: a knxd client tunnels to 127.0.0.1:3671, the relay hands each
# datagram to a knxd server and frames its replies back. A group write must cross in
# both directions. Runs in a private network namespace (knxd joins the KNX multicast
# group, which must stay on this machine): call it through `unshare -n`.
set -euo pipefail

tunnel=$1
relay=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $1"
    for log in "$work"/*.log; do echo "--- $(basename "$log")"; tail -n 20 "$log"; done
    exit 1
}

# Waits up to 10 s for a file to contain a pattern.
await() {
    local file=$1 pattern=$2
    for _ in $(seq 100); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo src 127.0.0.1

start() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
}

start server knxd -e 0.0.1 -E 0.0.2:8 -u "$work/server" -T -S224.0.23.12:3700 -b dummy:
for _ in $(seq 100); do [ -S "$work/server" ] && break; sleep 0.1; done
[ -S "$work/server" ] || fail "knxd server did not start"

start relay "$relay" --token knx --forward-udp 3700
await "$work/relay.log" '^relay ' || fail "test relay did not start"
relay_address=$(sed -n 's/^relay //p' "$work/relay.log")

start tunnel "$tunnel" --relay "$relay_address" --token knx --kind knx-udp
await "$work/tunnel.log" '^listening 127.0.0.1:3671' || fail "tunnel did not open"
grep -q '^event 1 iid 2' "$work/tunnel.log" || fail "no relay-connected event"

start client knxd -e 0.0.9 -E 0.0.10:4 -u "$work/client" -B single -b iptn:127.0.0.1:3671:0:0.0.0.0:3671
for _ in $(seq 100); do [ -S "$work/client" ] && break; sleep 0.1; done
[ -S "$work/client" ] || fail "knxd client did not start"

start server-monitor knxtool vbusmonitor1 "local:$work/server"
start client-monitor knxtool vbusmonitor1 "local:$work/client"
sleep 1

# The tunnel's connection may take a moment to come up: repeat the write until it arrives.
for _ in $(seq 20); do
    knxtool groupswrite "local:$work/client" 1/2/3 1 >/dev/null 2>&1 || true
    grep -q 'to 1/2/3 .*A_GroupValue_Write (small) 01' "$work/server-monitor.log" && break
    sleep 0.5
done
grep -q 'to 1/2/3 .*A_GroupValue_Write (small) 01' "$work/server-monitor.log" ||
    fail "a group write from the client side did not reach the server"

knxtool groupswrite "local:$work/server" 1/2/4 0 >/dev/null
await "$work/client-monitor.log" 'to 1/2/4 .*A_GroupValue_Write (small) 00' ||
    fail "a group write from the server side did not reach the client"

echo "knxd group writes crossed the datagram tunnel in both directions"
