#!/usr/bin/env bash
# The Windows window under Wine, used as a person would: it starts, signs in with the keys
# to the test cloud service on 127.0.0.1, lists the devices, and opens a device's web
# tunnel, through which curl on the Linux side fetches a page that a web server behind the
# test relay serves. A screenshot of the signed-in window is taken; Alt+F4 then closes it.
# Usage: window-check.sh WINDOW PEERS CA PORT SHOT: the window's program (built for the
# service 127.0.0.1:PORT, trusting the CA file CA), the Linux build folder of the test cloud
# and relay, and where the screenshot goes. Wine's prefix and the X display come from the
# environment (WINEPREFIX, DISPLAY, WINE).
set -euo pipefail
window_program=$1 peers=$2 ca=$3 port=$4 shot=$5
cd "$(dirname "$0")/../.."
relay=$peers/tests/support/linkvane-test-relay
source tests/support/script_helpers.sh

mkdir "$work/site"
echo "the gateway's web interface, through the tunnel" >"$work/site/index.html"
web_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start web python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$web_port"
wait_for 10 curl -sf "http://127.0.0.1:$web_port/" || fail "the web server did not start"
start_test_relay --token 12345678 --forward-tcp "$web_port"

cat >"$work/cloud.json" <<JSON
{"accounts": [{"username": "demo", "password": "demo",
  "devices": [{"id": 101, "name": "Office building", "sn": "QV7K2M9D4XP1R8T"},
              {"id": 102, "name": "Holiday home", "sn": "QV9H4F7J2KD5S3A", "connected": 0}]}],
 "relay": "$relay_address"}
JSON
start cloud "$peers/tests/support/linkvane-test-cloud" --config "$work/cloud.json" --port "$port"
await "$work/cloud.log" '^service ' || fail "the test cloud did not start"
cp "$(sed -n 's/^ca //p' "$work/cloud.log")" "$ca"

start window "$WINE" "$window_program"
window_pid=${pids[-1]}
window=""
find_window() { window=$(xdotool search --name '^Quelvo Linkvane$' | head -n 1) && [ -n "$window" ]; }
wait_for 60 find_window || fail "the window did not come up"
xdotool windowfocus --sync "$window" || true
sleep 1

# The focus starts in the user name; Enter moves to the password, and there signs in. The
# list shown (white, where the sign-in form was grey), the focus is on the first device's
# KNX tile: Tab moves to its web tile.
xdotool type --delay 30 demo
xdotool key Return
xdotool type --delay 30 demo
xdotool key Return
list_shown() { import -window "$window" -crop 1x1+10+400 +repage txt:- | grep -qi '#FFFFFF'; }
wait_for 60 list_shown || fail "the device list did not come up after signing in"
xdotool key Tab
sleep 0.5
xdotool key space
page() { curl -sf --max-time 5 "http://127.0.0.1:443/" | grep -q "through the tunnel"; }
wait_for 60 page || {
    import -window "$window" "$shot" || true
    fail "no page came through the web tunnel on 127.0.0.1:443 (the window is in $shot)"
}
echo "a page came through the window's web tunnel"
sleep 1
import -window "$window" "$shot"
echo "wrote $shot"

xdotool key alt+F4
ended() { ! kill -0 "$window_pid"; }
wait_for 30 ended || fail "the window did not close on Alt+F4"
echo "the window closed"
