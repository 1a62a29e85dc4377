# The simulated gateway of the demo: its web interface (a small HTTPS page served by
# nginx) and its KNX side (a knxd KNXnet/IP tunnelling server on a dummy bus), each
# reached through a test relay as the cloud service's relays would reach a real gateway.
# Source it after tests/support/script_helpers.sh; then call
#   start_simulated_gateway RELAY_PROGRAM PKI_DIR
# which sets web_relay, knx_relay and knx_stream_relay (HOST:PORT) and knx_gateway_socket
# (the gateway knxd's local socket, for watching its bus with knxtool). Its ports come from
# free_port of script_helpers.sh, which no other test can take meanwhile.

# relay_address_of LOG: the address a test relay printed.
relay_address_of() {
    await "$1" '^relay ' || fail "a test relay did not start"
    sed -n 's/^relay //p' "$1"
}

start_gateway_web() {
    local pki=$1 root="$work/web"
    mkdir -p "$root/html"
    gateway_web_port=$(free_port)
    cat >"$root/html/index.html" <<'HTML'
<!doctype html>
<html><head><meta charset="utf-8"><title>Simulated KNX gateway</title></head>
<body style="font-family: sans-serif; margin: 3em">
<h1>Simulated KNX gateway</h1>
<p>This is the gateway's web interface, reached through a Quelvo Linkvane web tunnel.</p>
</body></html>
HTML
    {
        echo "daemon off; worker_processes 1; pid $root/nginx.pid; error_log $root/error.log warn;"
        [ "$(id -u)" -eq 0 ] && echo "user www-data;"
        echo "events { worker_connections 64; }"
        echo "http { access_log off;"
        for temp in client_body proxy fastcgi uwsgi scgi; do echo "  ${temp}_temp_path $root/$temp;"; done
        echo "  server { listen 127.0.0.1:$gateway_web_port ssl;"
        echo "    ssl_certificate $pki/server.pem; ssl_certificate_key $pki/server.key;"
        echo "    root $root/html; default_type text/html; } }"
    } >"$root/nginx.conf"
    # nginx's workers run as www-data under root: they need to reach the page.
    chmod a+x "$work"
    chmod -R a+rX "$root"
    start gateway-web /usr/sbin/nginx -p "$root" -c "$root/nginx.conf" -e "$root/error.log"
}

# knxd and the relay that reaches it live in a network namespace of their own, so that
# nothing the KNXnet/IP server sends can reach the local network; the relay's TCP port
# is carried out of it through a Unix domain socket.
start_gateway_knx() {
    local relay_program=$1 inner="$work/knx-namespace.sh"
    knx_gateway_socket="$work/gateway-knx"
    cat >"$inner" <<INNER
set -e
# Whatever runs in the namespace ends with this script.
trap 'kill \$(jobs -p) 2>/dev/null; wait' EXIT
trap 'exit 0' TERM INT
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo src 127.0.0.1
knxd -e 0.0.1 -E 0.0.2:8 -u "$knx_gateway_socket" -T -S224.0.23.12:3700 -b dummy: >"$work/gateway-knxd.log" 2>&1 &
"$relay_program" --token "$relay_token" --forward-udp 3700 >"$work/knx-relay-inner.log" 2>&1 &
for _ in \$(seq 300); do grep -q '^relay ' "$work/knx-relay-inner.log" && break; sleep 0.1; done
port=\$(sed -n 's/^relay 127.0.0.1://p' "$work/knx-relay-inner.log")
socat UNIX-LISTEN:"$work/knx-relay.sock",fork TCP:127.0.0.1:\$port &
wait
INNER
    if unshare -rn true 2>/dev/null; then
        start gateway-knx unshare -rn bash "$inner"
    else
        fail "this machine does not allow a network namespace for the simulated KNX gateway (unshare -rn)"
    fi
    await_socket "$work/knx-relay.sock" || fail "the simulated KNX gateway did not start"
    local port
    port=$(free_port)
    start knx-relay socat TCP-LISTEN:"$port",bind=127.0.0.1,fork,reuseaddr UNIX-CONNECT:"$work/knx-relay.sock"
    knx_relay="127.0.0.1:$port"
}

start_simulated_gateway() {
    local relay_program=$1 pki=$2
    start_gateway_web "$pki"
    start_gateway_knx "$relay_program"
    start web-relay "$relay_program" --token "$relay_token" --forward-tcp "$gateway_web_port"
    web_relay=$(relay_address_of "$work/web-relay.log")
    # KNXnet/IP over TCP has no peer in knxd: the KNX stream tunnel's relay echoes.
    start knx-stream-relay "$relay_program" --token "$relay_token"
    knx_stream_relay=$(relay_address_of "$work/knx-stream-relay.log")
}
