#!/usr/bin/env bash
# Soak: 1 GiB through one web tunnel, spread over 10 concurrent local clients. Each
# client sends its share through linkvane-tunnel to an echoing test relay and reads it
# back; every client's bytes are checked by sha256, and the tunnel's resident memory is
# sampled before, during and after. Run after a RelWithDebInfo build in build-release
# (see docs/testing.md); SOAK_BYTES and SOAK_CLIENTS change the amounts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build-release}
tunnel=$build/tools/linkvane-tunnel/linkvane-tunnel
relay=$build/tests/support/linkvane-test-relay
total=${SOAK_BYTES:-1073741824}
clients=${SOAK_CLIENTS:-10}
share=$((total / clients))
source tests/support/script_helpers.sh

resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# Client i's bytes: a keystream, the same every time it is made, so that the expected
# sha256 is known before the bytes go through the tunnel.
# (openssl ends by SIGPIPE once head has its share.)
bytes_of() { (openssl enc -aes-128-ctr -nosalt -pass "pass:soak$1" -pbkdf2 </dev/zero 2>/dev/null || true) | head -c "$share"; }

start_test_relay --token soak
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start tunnel "$tunnel" --relay "$relay_address" --token soak --kind web --local-port "$port"
tunnel_pid=${pids[-1]}
await "$work/tunnel.log" '^listening' || fail "the tunnel did not start"
before=$(resident_kib "$tunnel_pid")

echo "soak: $((total >> 20)) MiB through one web tunnel, $clients clients of $((share >> 20)) MiB each"
for i in $(seq "$clients"); do bytes_of "$i" | sha256sum | cut -d' ' -f1 >"$work/sent.$i"; done
started=$(date +%s.%N)
client_pids=()
for i in $(seq "$clients"); do
    (
        bytes_of "$i" | socat -b 409600 -t 60 - "TCP:127.0.0.1:$port" | sha256sum | cut -d" " -f1 >"$work/received.$i"
    ) &
    client_pids+=($!)
done

peak=$before
samples=0
sum=0
while :; do
    running=0
    for pid in "${client_pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
    [ "$running" -eq 1 ] || break
    now=$(resident_kib "$tunnel_pid")
    samples=$((samples + 1))
    sum=$((sum + now))
    [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.5
done
for pid in "${client_pids[@]}"; do wait "$pid"; done
finished=$(date +%s.%N)
sleep 1
after=$(resident_kib "$tunnel_pid")

bad=0
for i in $(seq "$clients"); do
    if [ "$(cat "$work/sent.$i")" != "$(cat "$work/received.$i")" ]; then
        echo "client $i: sha256 differs"
        bad=$((bad + 1))
    fi
done
printf 'clients with matching sha256: %d of %d\n' $((clients - bad)) "$clients"
awk -v s="$started" -v f="$finished" -v b="$total" \
    'BEGIN { printf "time %.1f s, %.0f MB/s each way through the tunnel\n", f - s, b / (f - s) / 1e6 }'
printf 'tunnel resident memory: before %d KiB, during mean %d KiB / peak %d KiB (%d samples), after %d KiB\n' \
    "$before" "$((samples > 0 ? sum / samples : before))" "$peak" "$samples" "$after"
[ "$bad" -eq 0 ] || exit 1
