#!/usr/bin/env bash
# A relay path that goes silent without closing (its packets dropped, as by a NAT that
# forgot the connection or a laptop that slept): the KNX tunnel notices through TCP
# keep-alive and the user time-out, and reports its relay lost. Runs in a private network
# namespace, where nft drops the relay's packets: call it through `unshare -n`.
#   silent_relay.sh TUNNEL RELAY short     an idle and a busy tunnel, short keep-alive settings
#   silent_relay.sh TUNNEL RELAY defaults  an idle tunnel with the program's own settings
set -euo pipefail

tunnel=$1
relay=$2
mode=$3
source "$(dirname "$0")/../support/script_helpers.sh"

ip link set lo up
start_test_relay --token knx --datagrams
relay_port=${relay_address##*:}

# open_knx NAME PORT [OPTIONS...]: a KNX datagram tunnel on that local port.
open_knx() {
    local name=$1 port=$2
    shift 2
    start "$name" "$tunnel" --relay "$relay_address" --token knx --kind knx-udp --local-port "$port" "$@"
    await "$work/$name.log" '^event 1 ' || fail "$name did not open"
}

# datagram PORT: sends one datagram to the tunnel and prints the reply (none after 5 s).
datagram() {
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
s.sendto(b"ping", ("127.0.0.1", int(sys.argv[1])))
try:
    print(s.recv(100).decode())
except socket.timeout:
    pass' "$1"
}

silence_relay() {
    nft add table inet silent
    nft add chain inet silent in '{ type filter hook input priority 0; }'
    nft add rule inet silent in tcp sport "$relay_port" drop
    nft add rule inet silent in tcp dport "$relay_port" drop
}

# await_lost NAME LIMIT: waits up to LIMIT seconds after the silence began for the
# tunnel's lost event, and says how long it took.
await_lost() {
    local name=$1 limit=$2 now
    while ! grep -q '^event 3 ' "$work/$name.log"; do
        now=$(date +%s.%N)
        awk -v a="$now" -v b="$silent_since" -v l="$limit" 'BEGIN { exit !(a - b > l) }' &&
            fail "$name: no lost event within $limit s"
        sleep 0.2
    done
    now=$(date +%s.%N)
    echo "$name: relay lost after $(awk -v a="$now" -v b="$silent_since" 'BEGIN { printf "%.1f", a - b }') s: $(grep '^event 3 ' "$work/$name.log")"
    grep -q 'lost: the relay server stopped answering' "$work/$name.log" || fail "$name: the reason is not a silent relay"
}

case $mode in
short)
    short=(--keepalive-idle 2 --keepalive-interval 1 --keepalive-probes 2 --unacknowledged-limit 3)
    open_knx idle 3671 "${short[@]}"
    open_knx busy 3672 "${short[@]}"
    for port in 3671 3672; do
        [ "$(datagram $port)" = ping ] || fail "no reply through the tunnel on port $port"
    done
    silence_relay
    silent_since=$(date +%s.%N)
    # The busy tunnel keeps writing frames that are never acknowledged.
    start busy-writes bash -c "$(declare -f datagram); for _ in \$(seq 100); do datagram 3672 >/dev/null; done"
    await_lost idle 20
    await_lost busy 20
    ;;
defaults)
    open_knx idle 3671
    [ "$(datagram 3671)" = ping ] || fail "no reply through the tunnel"
    silence_relay
    silent_since=$(date +%s.%N)
    await_lost idle 60
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "silent relay noticed"
