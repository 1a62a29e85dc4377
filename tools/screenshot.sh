#!/usr/bin/env bash
# Makes docs/screenshot.png: the real program under Xvfb, signed in to the test cloud
# service, with a device in every state: a KNX tunnel open (its web tunnel, opened too,
# is off again once another device's web tunnel is asked for), the web tunnel requested
# (the cloud never answers it) next to a KNX tunnel that is off, a device offline and
# one without tunnels. Run as root: the program opens 127.0.0.1:443 and 3671.
# Usage: screenshot.sh [SCALE]: with a scale other than 1 (1.5, 2) the window is shown at
# that scale, as on a screen of that density, and the shot is docs/screenshot-SCALEx.png.
set -euo pipefail
scale=${1:-1}
if [ "$scale" = 1 ]; then shot=docs/screenshot.png; else shot=docs/screenshot-${scale}x.png; fi
# scaled N: N pixels at 96 pixels per inch on this screen.
scaled() { awk -v n="$1" -v s="$scale" 'BEGIN { printf "%d", n * s + 0.5 }'; }
cd "$(dirname "$0")/.."
bash tools/setup.sh

build=build-screenshot
service_port=47443
display=:47
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_BUILD_BENCH=OFF \
    -DLINKVANE_SERVICE_HOST="127.0.0.1:$service_port" -DLINKVANE_EXTRA_CA_FILE="$PWD/$build/cloud-ca.pem" >/dev/null
cmake --build "$build" -j"$(nproc)" --target linkvane linkvane-test-cloud linkvane-test-relay >/dev/null

relay="$build/tests/support/linkvane-test-relay"
source tests/support/script_helpers.sh
start_test_relay --token 12345678
cat >"$work/cloud.json" <<JSON
{"accounts": [{"username": "demo", "password": "demo",
  "devices": [{"id": 101, "name": "Office building", "sn": "QV7K2M9D4XP1R8T"},
              {"id": 102, "name": "Workshop", "sn": "QV3N8B5C1ZL6W2Y"},
              {"id": 103, "name": "Holiday home", "sn": "QV9H4F7J2KD5S3A", "connected": 0},
              {"id": 104, "name": "Old gateway", "sn": "QV1A6E3G8NB4U7Q", "supports": 1}]}],
 "relay": "$relay_address"}
JSON
start cloud "$build/tests/support/linkvane-test-cloud" --config "$work/cloud.json" --port "$service_port" \
    --hold-device 102
await "$work/cloud.log" '^service ' || fail "test cloud did not start"
cp "$(sed -n 's/^ca //p' "$work/cloud.log")" "$build/cloud-ca.pem"

start xvfb Xvfb "$display" -screen 0 "$(scaled 640)x$(scaled 720)x24" -nolisten tcp
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
QT_SCALE_FACTOR=$scale start window "$build/ui/linkvane"
window=""
for _ in $(seq 100); do
    window=$(xdotool search --name '^Quelvo Linkvane$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "the window did not come up"
sleep 1

# Positions in the window at 96 pixels per inch: the user name edit of the centred
# sign-in panel, then the image columns of the device panels (80 high, under a 2-pixel frame).
click() { xdotool mousemove --window "$window" "$(scaled "$1")" "$(scaled "$2")" click 1; sleep "${3:-0.5}"; }
click 248 132
xdotool type --delay 20 demo
xdotool key Return
xdotool type --delay 20 demo
xdotool key Return
sleep 2
click 267 32 1      # Office building: KNX
click 327 32 1      # Office building: web
click 327 112 1.5   # Workshop: web, requested and never answered

mkdir -p docs
import -window "$window" "$shot"
echo "wrote $shot"
