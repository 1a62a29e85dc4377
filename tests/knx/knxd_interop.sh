#!/usr/bin/env bash
# KNXnet/IP tunnelling between two real knxd instances through the datagram tunnel and
# the test relay: a knxd client tunnels to 127.0.0.1:3671, the relay hands each
# datagram to a knxd server and frames its replies back. A group write must cross in
# both directions. Runs in a private network namespace (knxd joins the KNX multicast
# group, which must stay on this machine): call it through `unshare -n`.
#   knxd_interop.sh TUNNEL RELAY                 one group write each way
#   knxd_interop.sh TUNNEL RELAY beside-unserved twenty group writes from the client while a
#                                                second local tool, whose relay leg cannot
#                                                connect, sends ten datagrams a second
set -euo pipefail

tunnel=$1
relay=$2
mode=${3:-}
source "$(dirname "$0")/../support/script_helpers.sh"

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo src 127.0.0.1

start server knxd -e 0.0.1 -E 0.0.2:8 -u "$work/server" -T -S224.0.23.12:3700 -b dummy:
await_socket "$work/server" || fail "knxd server did not start"

if [ "$mode" = beside-unserved ]; then
    start_test_relay --token knx --forward-udp 3700 --drop-later-connects
else
    start_test_relay --token knx --forward-udp 3700
fi

start tunnel "$tunnel" --relay "$relay_address" --token knx --kind knx-udp
await "$work/tunnel.log" '^listening 127.0.0.1:3671' || fail "tunnel did not open"
grep -q '^event 1 iid 2' "$work/tunnel.log" || fail "no relay-connected event"

start client knxd -e 0.0.9 -E 0.0.10:4 -u "$work/client" -B single -b iptn:127.0.0.1:3671:0:0.0.0.0:3671
await_socket "$work/client" || fail "knxd client did not start"

start server-monitor knxtool vbusmonitor1 "local:$work/server"
start client-monitor knxtool vbusmonitor1 "local:$work/client"

# write_seen FROM GROUP VALUE MONITOR: one group write on knxd FROM's bus, then whether the
# other side's bus monitor has shown it.
write_seen() {
    knxtool groupswrite "local:$work/$1" "$2" "$3" >/dev/null 2>&1 || true
    grep -q "to $2 .*A_GroupValue_Write (small) 0$3" "$work/$4-monitor.log"
}

# The monitors and the tunnel's connection may take a moment to come up: the write is
# repeated until it arrives.
wait_for "$wait_limit" write_seen client 1/2/3 1 server ||
    fail "a group write from the client side did not reach the server"
wait_for "$wait_limit" write_seen server 1/2/4 0 client ||
    fail "a group write from the server side did not reach the client"

if [ "$mode" = beside-unserved ]; then
    start unserved python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    s.sendto(b"\x06\x10\x02\x05\x00\x1a", ("127.0.0.1", 3671))
    time.sleep(0.1)'
    sleep 1
    # Each write must cross within 2 s: the unserved tool's connects never hold the client's.
    # knxtool takes the value in hexadecimal; the monitor shows it in capitals.
    for value in $(seq 1 20); do
        knxtool groupswrite "local:$work/client" 1/2/5 "$(printf '%x' "$value")" >/dev/null 2>&1 ||
            fail "group write $value failed"
        wait_for 2 grep -q "to 1/2/5 .*A_GroupValue_Write (small) $(printf '%02X' "$value")" "$work/server-monitor.log" ||
            fail "group write $value did not reach the server beside the unserved tool"
    done
    echo "twenty group writes crossed the datagram tunnel beside a tool whose relay cannot be reached"
fi

echo "knxd group writes crossed the datagram tunnel in both directions"
