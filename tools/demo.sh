#!/usr/bin/env bash
# The tunnel demo: sets up the machine, builds, starts a local test relay and opens a
# web tunnel through it with linkvane-tunnel. Bytes sent to the tunnel's local port go
# through the relay and come back. Ctrl-C ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-release -j"$(nproc)" --target linkvane-tunnel linkvane-test-relay >/dev/null

port=${DEMO_PORT:-8443}
token=demo-token
relay_out=$(mktemp)
build-release/tests/support/linkvane-test-relay --token "$token" >"$relay_out" &
relay_pid=$!
trap 'kill "$relay_pid" 2>/dev/null; rm -f "$relay_out"' EXIT
for _ in $(seq 50); do grep -q '^relay ' "$relay_out" && break; sleep 0.1; done
relay=$(sed -n 's/^relay //p' "$relay_out")

cat <<MSG
Test relay listening on $relay (it echoes every tunnel's bytes).
Opening a web tunnel on 127.0.0.1:$port. In another terminal, type lines into
    socat - TCP:127.0.0.1:$port
and each one comes back through the relay. Ctrl-C here ends the demo.
MSG
build-release/tools/linkvane-tunnel/linkvane-tunnel --relay "$relay" --token "$token" --kind web --local-port "$port"
