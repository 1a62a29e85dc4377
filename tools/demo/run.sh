#!/usr/bin/env bash
# Runs the demo with the programs of a build: the simulated cloud service (account
# demo/demo, three devices: online, offline, without remote access), a relay per kind of
# tunnel and the simulated gateway behind them; then the program, or, without a display
# (or with LINKVANE_DEMO_NO_DISPLAY=1), the same steps through linkvane-cli, each one
# checked and reported. Everything it started ends with it.
# Usage: run.sh BUILD_DIR. Settings (environment): LINKVANE_DEMO_SERVICE_PORT (47443; the
# program signs in to the service host it was built with), LINKVANE_DEMO_PKI (BUILD_DIR/
# demo-pki), LINKVANE_DEMO_WEB_PORT and LINKVANE_DEMO_KNX_PORT (the command-line steps' local
# ports: 443, or a free one where 443 is taken or may not be bound, and 3671; 0 for any
# free one).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$(cd "$1" && pwd)
cloud_port=${LINKVANE_DEMO_SERVICE_PORT:-47443}
pki=${LINKVANE_DEMO_PKI:-$build/demo-pki}
bash tools/demo/make-pki.sh "$pki"
have_gui=""
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${LINKVANE_DEMO_NO_DISPLAY:-}" ] && have_gui=1

relay_program="$build/tests/support/linkvane-test-relay"
cloud_program="$build/tests/support/linkvane-test-cloud"
cli="$build/tools/linkvane-cli/linkvane-cli"
program="$build/ui/linkvane"

source tests/support/script_helpers.sh
source tools/demo/gateway.sh
# Ctrl-C or a stop request ends the demo through its clean-up, which stops what it started.
trap 'exit 130' INT
trap 'exit 143' TERM
relay_token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
start_simulated_gateway "$relay_program" "$pki"

cat >"$work/cloud.json" <<JSON
{"accounts": [{"username": "demo", "password": "demo", "devices": [
   {"id": 1001, "name": "Office building", "sn": "QV7K2M9D4XP1R8T", "supports": 2, "connected": 1},
   {"id": 1002, "name": "Warehouse", "sn": "QV3N8B5C1ZL6W2Y", "supports": 2, "connected": 0},
   {"id": 1003, "name": "Old gateway", "sn": "QV1A6E3G8NB4U7Q", "supports": 1, "connected": 1}]}],
 "relays": {"web": "$web_relay", "knx": "$knx_relay", "knx-stream": "$knx_stream_relay"},
 "tokenLength": ${#relay_token}}
JSON
start cloud "$cloud_program" --config "$work/cloud.json" --port "$cloud_port" \
    --certificate "$pki/server.pem" --key "$pki/server.key"
await "$work/cloud.log" '^service ' || fail "the simulated cloud service did not start (port $cloud_port in use?)"
service=$(sed -n 's/^service //p' "$work/cloud.log")

knx_client="$work/knx-client"
knx_port=${LINKVANE_DEMO_KNX_PORT:-3671}
[ "$knx_port" != 0 ] || knx_port=$(free_port)
knx_client_command="knxd -e 0.0.9 -E 0.0.10:4 -u $knx_client -B single -b iptn:127.0.0.1:$knx_port:0:0.0.0.0:0"
write_command="knxtool groupswrite local:$knx_client 1/2/3 1"
start gateway-bus knxtool vbusmonitor1 "local:$knx_gateway_socket"

# Port 443 is below 1024: the helper next to the program binds it, as in the package,
# once it has the capability; the program itself gets none.
port_helper() {
    echo "$(dirname "$1")/linkvane-port-helper"
}
web_port_allowed() {
    local helper
    helper=$(port_helper "$1")
    [ "$(id -u)" -eq 0 ] && return 0
    [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 443 ] && return 0
    [ -x "$helper" ] && getcap "$helper" 2>/dev/null | grep -q cap_net_bind_service && return 0
    [ -x "$helper" ] && command -v setcap >/dev/null && sudo -n setcap cap_net_bind_service=+ep "$helper" 2>/dev/null
}

# port_443_holder: says which program listens on port 443 of 127.0.0.1 (or of every
# address), "another program" when that cannot be read; fails when none does.
port_443_holder() {
    local line
    line=$(ss -Hltnp 'sport = :443' 2>/dev/null | grep -E ' (127\.0\.0\.1|0\.0\.0\.0|\*|\[::\]|\[::ffff:127\.0\.0\.1\]):443 ' | head -n 1)
    [ -n "$line" ] || return 1
    local name pid
    name=$(sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1/p' <<<"$line")
    pid=$(sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\2/p' <<<"$line")
    if [ -n "$name" ]; then echo "$name (process $pid)"; else echo "another program"; fi
}

# stop_last: ends the last program started, as a user's Ctrl-C would, and waits for it.
stop_last() {
    kill -TERM "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
}

if [ -z "$have_gui" ]; then
    echo
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the demo runs the same"
    echo "steps through linkvane-cli, the program's command-line twin."
    printf 'demo\n' >"$work/password"
    cli_as_demo=("$cli" --service "$service" --ca "$pki/ca.pem" --user demo --password-file "$work/password")
    echo
    echo "== Sign in as demo and list the devices"
    "${cli_as_demo[@]}" list | sed 's/^/   /'

    web_port=${LINKVANE_DEMO_WEB_PORT:-443}
    [ "$web_port" != 0 ] || web_port=$(free_port)
    if [ "$web_port" -eq 443 ] && holder=$(port_443_holder); then
        web_port=$(free_port)
        echo
        echo "Port 443 of 127.0.0.1 is taken by $holder: the web tunnel uses port $web_port instead."
    elif [ "$web_port" -eq 443 ] && ! web_port_allowed "$cli"; then
        web_port=$(free_port)
        echo
        echo "linkvane-cli may not bind port 443 (not root, and no password-free sudo to grant it"
        echo "the capability): the web tunnel uses port $web_port instead."
    fi
    echo
    echo "== Open the web tunnel of device 1001 on 127.0.0.1:$web_port"
    start cli-web "${cli_as_demo[@]}" --web-port "$web_port" open web 1001
    await "$work/cli-web.log" "^state 1001 web open $web_port" || fail "the web tunnel did not open"
    grep -v '^diag' "$work/cli-web.log" | sed 's/^/   /'
    title=$(curl -s --max-time 10 --cacert "$pki/ca.pem" "https://127.0.0.1:$web_port/" | sed -n 's:.*<h1>\(.*\)</h1>.*:\1:p')
    [ "$title" = "Simulated KNX gateway" ] || fail "the gateway's page did not come through the web tunnel (got \"$title\")"
    echo "   curl https://127.0.0.1:$web_port/ -> page \"$title\" from the gateway, through the relay"
    stop_last

    echo
    echo "== Open the KNX tunnel of device 1001 on 127.0.0.1:$knx_port"
    start cli-knx "${cli_as_demo[@]}" --knx-port "$knx_port" open knx 1001
    await "$work/cli-knx.log" "^state 1001 knx open $knx_port" || fail "the KNX tunnel did not open"
    grep -v '^diag' "$work/cli-knx.log" | sed 's/^/   /'
    start knx-client $knx_client_command
    await_socket "$knx_client" || fail "the local knxd client did not start"
    echo "   $write_command"
    for _ in $(seq 20); do
        $write_command >/dev/null 2>&1 || true
        grep -q 'to 1/2/3 .*A_GroupValue_Write (small) 01' "$work/gateway-bus.log" && break
        sleep 0.5
    done
    grep -q 'to 1/2/3 .*A_GroupValue_Write (small) 01' "$work/gateway-bus.log" ||
        fail "the group write did not reach the gateway's bus"
    stop_last
    echo "   the gateway's bus saw: $(grep -m1 'to 1/2/3' "$work/gateway-bus.log" | sed 's/^.*:L_Data/L_Data/')"
    echo
    echo "Both tunnels worked. The demo ends and stops every service it started."
    exit 0
fi

if holder=$(port_443_holder); then
    echo
    echo "Note: port 443 of 127.0.0.1 is taken by $holder. The KNX tunnel works; the web"
    echo "tunnel will show \"failed\" until that program no longer listens there."
elif ! web_port_allowed "$program"; then
    echo
    echo "Note: the demo build may not bind 127.0.0.1:443 (not root, and no password-free sudo"
    echo "to grant its port helper the capability). The KNX tunnel works; for the web tunnel"
    echo "run once:"
    echo "    sudo setcap cap_net_bind_service=+ep $(port_helper "$program")"
fi
cat <<MSG

Quelvo Linkvane is starting against a simulated cloud service on this machine.
  1. Sign in as demo / demo.
  2. Click the globe of "Office building", then open https://127.0.0.1/ in a browser
     (trust the demo CA $pki/ca.pem, or accept the browser's warning).
  3. Click the KNX tile, then send a group write through 127.0.0.1:3671 with knxd's tools:
         $knx_client_command &
         $write_command
     The demo prints what the gateway's bus saw.
Closing the window stops every service the demo started.

MSG
start linkvane "$program"
linkvane_pid=${pids[-1]}
# Until the window closes, show what reaches the gateway's bus.
tail -n 0 --pid="$linkvane_pid" -f "$work/gateway-bus.log" | grep --line-buffered 'L_Data' |
    sed -u 's/^.*:L_Data/gateway bus: L_Data/' &
wait "$linkvane_pid" || true
