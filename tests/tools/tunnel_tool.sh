#!/usr/bin/env bash
# linkvane-tunnel as a user runs it: it reports its listener, its relay events and its
# trace, carries bytes, ends cleanly on SIGTERM, and refuses a local port in use with
# one clear line and exit code 1.
set -euo pipefail

tunnel=$1
relay=$2
source "$(dirname "$0")/../support/script_helpers.sh"

start_test_relay --token secret

port=$(free_port)
start tunnel "$tunnel" --relay "$relay_address" --token secret --kind web --local-port "$port" --device 4 --trace
tunnel_pid=${pids[-1]}
await "$work/tunnel.log" "^listening 127.0.0.1:$port\$" || fail "no listening line"
grep -q '^trace Start Listening$' "$work/tunnel.log" || fail "no trace of the listener"

reply=$(printf 'ping' | timeout 10 socat -t 1 - "TCP:127.0.0.1:$port,shut-none")
[ "$reply" = "ping" ] || fail "bytes did not come back through the tunnel (got '$reply')"
await "$work/tunnel.log" '^event 1 iid 2$' || fail "no relay-connected event"
grep -q '^trace connected 2$' "$work/tunnel.log" || fail "no trace of the relay answer"

if "$tunnel" --relay "$relay_address" --token secret --kind web --local-port "$port" >"$work/second.log" 2>&1; then
    fail "a second tunnel on a port in use did not fail"
else
    status=$?
    [ "$status" -eq 1 ] || fail "a port in use gave exit code $status"
fi
grep -q "local port $port is already in use" "$work/second.log" || fail "the port-in-use message is unclear"

kill -TERM "$tunnel_pid"
await_end "$tunnel_pid" || fail "the tunnel did not end on SIGTERM"
wait "$tunnel_pid" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the tunnel ended with exit code $status"
# SIGTERM while a local client reads a download slowly: writes to it are pending, and
# the program still ends cleanly (no death by SIGPIPE).
start source_relay "$relay" --token secret --source 100000000000
await "$work/source_relay.log" '^relay ' || fail "source relay did not start"
source_address=$(sed -n 's/^relay //p' "$work/source_relay.log")
port=$(free_port)
start download "$tunnel" --relay "$source_address" --token secret --kind web --local-port "$port"
download_pid=${pids[-1]}
await "$work/download.log" "^listening" || fail "no listening line for the download tunnel"
start slow_reader python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.connect(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"go")
s.recv(1)
print("reading", flush=True)
time.sleep(60)' "$port"
await "$work/slow_reader.log" '^reading' || fail "the slow reader got nothing"
kill -TERM "$download_pid"
await_end "$download_pid" || fail "the download tunnel did not end on SIGTERM"
wait "$download_pid" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "the download tunnel ended with exit code $status while a client read slowly"
echo "linkvane-tunnel behaves"
