# Helpers for the test scripts that drive programs: background processes that are
# ended with the script, bounded waits for their output, and a failure report that
# shows their logs. Source it after setting -euo pipefail.

work=$(mktemp -d)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $1"
    for log in "$work"/*.log; do
        [ -e "$log" ] || continue
        echo "--- $(basename "$log")"
        tail -n 30 "$log"
    done
    exit 1
}

# start NAME COMMAND...: runs the command in the background, output in $work/NAME.log.
start() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
}

# wait_for SECONDS COMMAND...: runs COMMAND, quietly, every tenth of a second until it
# succeeds; fails once SECONDS have passed.
wait_for() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# await FILE PATTERN: waits up to 10 s for the file to contain the pattern.
await() {
    wait_for 10 grep -q -- "$2" "$1"
}

# await_socket PATH: waits up to 10 s for a Unix domain socket to appear.
await_socket() {
    wait_for 10 test -S "$1"
}

# start_test_relay ARGS...: starts the test relay; sets relay_address to HOST:PORT.
start_test_relay() {
    start relay "$relay" "$@"
    await "$work/relay.log" '^relay ' || fail "test relay did not start"
    relay_address=$(sed -n 's/^relay //p' "$work/relay.log")
}
