#!/usr/bin/env bash
# A relay path that goes silent without closing (its packets dropped, as by a NAT that
# forgot the connection or a laptop that slept): the KNX tunnel notices through TCP
# keep-alive and the user time-out, and reports its relay lost. Runs in a private network
# namespace, where nft drops the relay's packets: call it through `unshare -n`.
#   silent_relay.sh TUNNEL RELAY short     an idle and a busy tunnel, short keep-alive settings
#   silent_relay.sh TUNNEL RELAY defaults  an idle tunnel with the program's own settings
#   silent_relay.sh TUNNEL RELAY outage SECONDS idle|busy survives|noticed
#                                          the program's own settings, the path silent for
#                                          that long, then back: the tunnel stays open (busy:
#                                          a datagram every 100 ms, none delivered late), or
#                                          its loss is noticed within 60 s
set -euo pipefail

tunnel=$1
relay=$2
mode=$3
source "$(dirname "$0")/../support/script_helpers.sh"

ip link set lo up
if [ "$mode" = outage ]; then
    # Behind the relay, a server that notes when each datagram reached the relay.
    gateway_port=3700
    start gateway python3 "$(dirname "$0")/datagram_clock.py" gateway "$gateway_port" "$work/arrivals.txt"
    wait_for 10 test -e "$work/arrivals.txt" || fail "the server behind the relay did not start"
    start_test_relay --token knx --forward-udp "$gateway_port"
else
    start_test_relay --token knx --datagrams
fi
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
    silent_since=$(date +%s.%N)
    nft add table inet silent
    nft add chain inet silent in '{ type filter hook input priority 0; }'
    nft add rule inet silent in tcp sport "$relay_port" drop
    nft add rule inet silent in tcp dport "$relay_port" drop
}

restore_relay() {
    nft delete table inet silent
    restored_at=$(date +%s.%N)
}

# seconds_since TIME: how long ago that was.
seconds_since() {
    awk -v a="$(date +%s.%N)" -v b="$1" 'BEGIN { printf "%.1f", a - b }'
}

# sleep_until_past TIME SECONDS: sleeps until SECONDS have passed since TIME.
sleep_until_past() {
    sleep "$(awk -v a="$(date +%s.%N)" -v b="$1" -v s="$2" 'BEGIN { d = b + s - a; print (d > 0 ? d : 0) }')"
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
    echo "$name: relay lost after $(seconds_since "$silent_since") s: $(grep '^event 3 ' "$work/$name.log")"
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
    # The busy tunnel keeps writing frames that are never acknowledged.
    start busy-writes bash -c "$(declare -f datagram); for _ in \$(seq 100); do datagram 3672 >/dev/null; done"
    await_lost idle 20
    await_lost busy 20
    ;;
defaults)
    open_knx idle 3671
    [ "$(datagram 3671)" = ping ] || fail "no reply through the tunnel"
    silence_relay
    await_lost idle 60
    ;;
outage)
    seconds=$4
    traffic=$5
    expected=$6
    # A busy path survives an outage past about 25 s only where the kernel lets the resend
    # pause be bounded (Linux 6.15 on); elsewhere that case is skipped, not failed.
    if [ "$traffic" = busy ] && [ "$expected" = survives ] && [ "$seconds" -gt 20 ] &&
        ! printf '%s\n6.15\n' "$(uname -r | cut -d- -f1)" | sort -V -C -r; then
        echo "skipped: this kernel cannot bound the resend pause"
        exit 77
    fi
    open_knx "$traffic" 3671
    if [ "$traffic" = busy ]; then
        # The clock is the tunnel's first sender: its leg is the tunnel's own.
        start clock python3 "$(dirname "$0")/datagram_clock.py" send 3671
        clock=${pids[-1]}
        wait_for 10 test -s "$work/arrivals.txt" || fail "the clock's datagrams do not reach the relay"
    else
        [ "$(datagram 3671)" = ping ] || fail "no reply through the tunnel"
    fi
    silence_relay
    if [ "$expected" = noticed ]; then
        # An outage beyond the tolerance: its loss comes while the path is still silent.
        await_lost "$traffic" $((seconds < 60 ? seconds : 60))
        echo "silent relay noticed"
        exit 0
    fi
    sleep_until_past "$silent_since" "$seconds"
    restore_relay
    echo "path silent for $(awk -v a="$restored_at" -v b="$silent_since" 'BEGIN { printf "%.1f", a - b }') s"
    # Past every limit that a dead path would have struck by now.
    sleep_until_past "$silent_since" 60
    if grep -q '^event 3 ' "$work/$traffic.log"; then fail "the tunnel ended: $(grep '^event 3 ' "$work/$traffic.log")"; fi
    if [ "$traffic" = busy ]; then
        kill "$clock"
        wait "$clock" || true
        # Datagrams already on their way when the path went silent arrive once it is back;
        # every one sent later was either dropped or delivered at once.
        python3 "$(dirname "$0")/datagram_clock.py" check "$work/arrivals.txt" "$silent_since" "$restored_at" 1 ||
            fail "datagrams were delivered late"
    fi
    [ "$(datagram 3671)" = ping ] || fail "no reply through the tunnel after the outage"
    echo "outage survived"
    exit 0
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "silent relay noticed"
