#!/usr/bin/env bash
# The whole product on one machine: sets up, builds a demo build of the program that
# trusts the demo's own certificate authority and signs in to a simulated cloud service
# on this machine, starts that service with the account demo/demo, the relays and a
# simulated gateway (an HTTPS page and a KNXnet/IP tunnelling server), then starts the
# program. Without a display it runs the same steps through linkvane-cli and reports
# each one. Everything it started ends with it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

build=build-demo
cloud_port=${LINKVANE_DEMO_SERVICE_PORT:-47443}
pki="$PWD/$build/demo-pki"
bash tools/demo/make-pki.sh "$pki"

echo "Building the demo build in $build (this takes a few minutes the first time)..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_BUILD_BENCH=OFF \
    -DLINKVANE_SERVICE_HOST="127.0.0.1:$cloud_port" -DLINKVANE_EXTRA_CA_FILE="$pki/ca.pem" >/dev/null
have_gui=""
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && have_gui=1
targets=(linkvane-cli linkvane-test-relay linkvane-test-cloud)
[ -n "$have_gui" ] && targets+=(linkvane)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$build/demo-build.log" 2>&1 ||
    { tail -n 30 "$build/demo-build.log"; echo "demo: the build failed (log: $build/demo-build.log)"; exit 1; }

relay_program="$PWD/$build/tests/support/linkvane-test-relay"
cloud_program="$PWD/$build/tests/support/linkvane-test-cloud"
cli="$PWD/$build/tools/linkvane-cli/linkvane-cli"
program="$PWD/$build/ui/linkvane"

source tests/support/script_helpers.sh
source tools/demo/gateway.sh
relay_token=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
start_simulated_gateway "$relay_program" "$pki"

cat >"$work/cloud.json" <<JSON
{"accounts": [{"username": "demo", "password": "demo", "devices": [
   {"id": 1001, "name": "Office building", "sn": "QLV01DEMO00000001", "supports": 2, "connected": 1},
   {"id": 1002, "name": "Warehouse", "sn": "QLV01DEMO00000002", "supports": 2, "connected": 0},
   {"id": 1003, "name": "Old gateway", "sn": "QLV00DEMO00000003", "supports": 1, "connected": 1}]}],
 "relays": {"web": "$web_relay", "knx": "$knx_relay", "knx-stream": "$knx_stream_relay"},
 "tokenLength": ${#relay_token}}
JSON
start cloud "$cloud_program" --config "$work/cloud.json" --port "$cloud_port" \
    --certificate "$pki/server.pem" --key "$pki/server.key"
await "$work/cloud.log" '^service ' || fail "the simulated cloud service did not start (port $cloud_port in use?)"

knx_client="$work/knx-client"
knx_client_command="knxd -e 0.0.9 -E 0.0.10:4 -u $knx_client -B single -b iptn:127.0.0.1:3671:0:0.0.0.0:3671"
write_command="knxtool groupswrite local:$knx_client 1/2/3 1"
start gateway-bus knxtool vbusmonitor1 "local:$knx_gateway_socket"

# Port 443 is below 1024: the demo build needs the capability to bind it.
web_port_allowed() {
    [ "$(id -u)" -eq 0 ] && return 0
    [ "$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)" -le 443 ] && return 0
    [ -x "$1" ] && getcap "$1" 2>/dev/null | grep -q cap_net_bind_service && return 0
    [ -x "$1" ] && command -v setcap >/dev/null && sudo -n setcap cap_net_bind_service=+ep "$1" 2>/dev/null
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
    echo
    echo "== Sign in as demo and list the devices"
    "$cli" --user demo --password-file "$work/password" list | sed 's/^/   /'

    web_port=443
    web_port_allowed "$cli" || web_port=8443
    echo
    echo "== Open the web tunnel of device 1001 on 127.0.0.1:$web_port"
    start cli-web "$cli" --user demo --password-file "$work/password" --web-port "$web_port" open web 1001
    await "$work/cli-web.log" "^state 1001 web open $web_port" || fail "the web tunnel did not open"
    sed 's/^/   /' "$work/cli-web.log"
    title=$(curl -s --max-time 10 --cacert "$pki/ca.pem" "https://127.0.0.1:$web_port/" | sed -n 's:.*<h1>\(.*\)</h1>.*:\1:p')
    [ -n "$title" ] || fail "the gateway's page did not come through the web tunnel"
    echo "   curl https://127.0.0.1:$web_port/ -> page \"$title\" from the gateway, through the relay"
    stop_last

    echo
    echo "== Open the KNX tunnel of device 1001 on 127.0.0.1:3671"
    start cli-knx "$cli" --user demo --password-file "$work/password" open knx 1001
    await "$work/cli-knx.log" '^state 1001 knx open 3671' || fail "the KNX tunnel did not open"
    sed 's/^/   /' "$work/cli-knx.log"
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

if ! web_port_allowed "$program"; then
    echo
    echo "Note: the demo build may not bind 127.0.0.1:443 (not root, and no password-free sudo"
    echo "to grant it the capability). The KNX tunnel works; for the web tunnel run once:"
    echo "    sudo setcap cap_net_bind_service=+ep $program"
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
# Until the window closes, show what reaches the gateway's bus.
tail -n 0 --pid="${pids[-1]}" -f "$work/gateway-bus.log" | grep --line-buffered 'L_Data' |
    sed -u 's/^.*:L_Data/gateway bus: L_Data/' || true
