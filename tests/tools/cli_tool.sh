#!/usr/bin/env bash
# linkvane-cli against the test cloud service and the test relay: the device list, a
# refused sign-in, a web tunnel that carries bytes and closes on SIGINT, the refusals of
# devices without tunnels, a tunnel the service refuses, a privileged port named with its
# remedy, and a KNX tunnel whose relay goes away.
set -euo pipefail

cli=$1
cloud=$2
relay=$3
source "$(dirname "$0")/../support/script_helpers.sh"

start_test_relay --token 12345678
cat >"$work/cloud.json" <<JSON
{"accounts": [{"username": "anna maria", "password": "p&ss w=rd",
  "devices": [{"id": 11, "name": "Alpha Haus", "sn": "SN-A"},
              {"id": 12, "name": "Off", "sn": "SN-O", "connected": 0},
              {"id": 13, "name": "Old", "sn": "SN-U", "supports": 1},
              {"id": 14, "name": "Busy", "sn": "SN-B"}]}],
 "relay": "$relay_address"}
JSON
start cloud "$cloud" --config "$work/cloud.json" --refuse-device 14
await "$work/cloud.log" '^service ' || fail "test cloud did not start"
service=$(sed -n 's/^service //p' "$work/cloud.log")
ca=$(sed -n 's/^ca //p' "$work/cloud.log")
printf 'p&ss w=rd\r\n' >"$work/password"
chmod 644 "$work/password"
common=(--service "$service" --ca "$ca" --user "anna maria")

printf 'p&ss w=rd\n' | "$cli" "${common[@]}" list >"$work/list.out" || fail "list failed"
cat >"$work/list.expected" <<OUT
device 11 connected=1 supports=2 sn=SN-A name=Alpha Haus
device 12 connected=0 supports=2 sn=SN-O name=Off
device 13 connected=1 supports=1 sn=SN-U name=Old
device 14 connected=1 supports=2 sn=SN-B name=Busy
OUT
diff "$work/list.expected" "$work/list.out" || fail "the list is not as expected"

# expect_status STATUS WHAT: the status of the command just run (in $status) is STATUS.
expect_status() {
    [ "$status" -eq "$1" ] || fail "$2 ended with exit code $status, not $1"
}

status=0
printf 'wrong\n' | "$cli" "${common[@]}" list >"$work/refused.out" 2>"$work/refused.err" || status=$?
expect_status 3 "a refused sign-in"
[ ! -s "$work/refused.out" ] || fail "a refused sign-in printed on standard output"
[ "$(cat "$work/refused.err")" = "error: the service refused the user name or password" ] ||
    fail "a refused sign-in printed '$(cat "$work/refused.err")'"

status=0
"$cli" --service "127.0.0.1:1" --ca "$ca" --user x --password-file "$work/password" list 2>"$work/down.err" || status=$?
expect_status 4 "an unreachable service"
grep -q '^error: the service cannot be reached' "$work/down.err" || fail "an unreachable service printed no error line"

for device in 12 13 99; do
    status=0
    "$cli" "${common[@]}" --password-file "$work/password" open knx "$device" >"$work/bad.out" 2>&1 || status=$?
    expect_status 6 "opening device $device"
    tail -n 1 "$work/bad.out" | grep -q "^error: device $device " || fail "device $device: no error line"
done

port=$(free_port)
# The service's own refusal ends the open with its reason.
status=0
timeout 30 "$cli" "${common[@]}" --password-file "$work/password" --web-port "$port" open web 14 >"$work/busy.out" 2>&1 ||
    status=$?
expect_status 7 "a refused tunnel"
grep -q '^error: Error: the relay is busy$' "$work/busy.out" || fail "a refused tunnel printed no error line with its reason"
grep -q '^state 14 web failed Error: the relay is busy$' "$work/busy.out" || fail "a refused tunnel printed no failed state"
grep -q '^diag ' "$work/busy.out" && fail "a refused tunnel printed diag lines without --verbose"

start open "$cli" "${common[@]}" --password-file "$work/password" --web-port "$port" open web 11 --verbose
open_pid=${pids[-1]}
await "$work/open.log" "^state 11 web open $port\$" || fail "the web tunnel did not open"
grep -q '^state 11 web requested$' "$work/open.log" || fail "no requested state"
grep -q '^diag  Alpha Haus 11 SN-A$' "$work/open.log" || fail "no diagnostic lines with --verbose"
reply=$(printf 'ping' | timeout 10 socat -t 1 - "TCP:127.0.0.1:$port,shut-none")
[ "$reply" = "ping" ] || fail "bytes did not cross the web tunnel (got '$reply')"
kill -INT "$open_pid"
await_end "$open_pid" || fail "linkvane-cli did not end on SIGINT"
wait "$open_pid" && status=0 || status=$?
[ "$status" -eq 0 ] || fail "linkvane-cli ended with exit code $status"
tail -n 1 "$work/open.log" | grep -q '^state 11 web off$' || fail "no off state at the end"

# As an unprivileged user, local port 443 cannot be bound: the reason names the remedy.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && ! (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null; then
    chmod 755 "$work"
    start low setpriv --reuid=65534 --regid=65534 --clear-groups --pdeathsig KILL "$cli" "${common[@]}" --password-file "$work/password" open web 11
    await "$work/low.log" '^error: ' || fail "binding port 443 without privileges gave no error line"
    grep -q '^error: local port 443 needs privileges.*cap_net_bind_service' "$work/low.log" || fail "the privileged port is not named with its remedy"
    await "$work/low.log" '^state 11 web failed local port 443 needs privileges' ||
        fail "the web tunnel did not fail with its reason"
    grep -q '^state 11 web off$' "$work/low.log" && fail "a failed web tunnel printed a close of its own"
fi
# A KNX tunnel whose relay goes away ends with the reason and exit code 7; its port is free.
knx_port=$(free_port)
start knx "$cli" "${common[@]}" --password-file "$work/password" --knx-port "$knx_port" open knx 11
knx_pid=${pids[-1]}
await "$work/knx.log" "^state 11 knx open $knx_port\$" || fail "the KNX tunnel did not open"
kill -TERM "${pids[0]}"
await "$work/knx.log" '^error: the relay server closed the connection$' || fail "a lost relay printed no error line"
await_end "$knx_pid" || fail "linkvane-cli did not end after its relay went away"
wait "$knx_pid" && status=0 || status=$?
expect_status 7 "a lost relay"
python3 -c 'import socket, sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.1", int(sys.argv[1])))' "$knx_port" ||
    fail "the lost KNX tunnel still holds its port"
echo "linkvane-cli behaves"
