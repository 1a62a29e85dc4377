#!/usr/bin/env bash
# The whole product on one machine: sets up, builds a demo build of the program that
# trusts the demo's own certificate authority and signs in to a simulated cloud service
# on this machine, then runs the demo (tools/demo/run.sh): the simulated service with the
# account demo/demo, the relays, a simulated gateway and the program. Without a display
# it runs the same steps through linkvane-cli and reports each one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

build=build-demo
export LINKVANE_DEMO_SERVICE_PORT=${LINKVANE_DEMO_SERVICE_PORT:-47443}
export LINKVANE_DEMO_PKI="$PWD/$build/demo-pki"
bash tools/demo/make-pki.sh "$LINKVANE_DEMO_PKI"

echo "Building the demo build in $build (this takes a few minutes the first time)..."
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINKVANE_BUILD_BENCH=OFF \
    -DLINKVANE_SERVICE_HOST="127.0.0.1:$LINKVANE_DEMO_SERVICE_PORT" \
    -DLINKVANE_EXTRA_CA_FILE="$LINKVANE_DEMO_PKI/ca.pem" >/dev/null
targets=(linkvane-cli linkvane-test-relay linkvane-test-cloud)
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && targets+=(linkvane)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$build/demo-build.log" 2>&1 ||
    { tail -n 30 "$build/demo-build.log"; echo "demo: the build failed (log: $build/demo-build.log)"; exit 1; }

exec bash tools/demo/run.sh "$build"
