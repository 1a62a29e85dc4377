# Helpers for the test scripts that drive programs: background processes that are
# ended with the script, bounded waits for their output, ports that no other test can
# take, and a failure report that shows their logs. Source it after setting -euo pipefail.

work=$(mktemp -d)
pids=()
support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Waits are generous, for a loaded machine and the sanitizers: a passing run never waits this long.
wait_limit=30

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A signal (CTest's time-out, a ^C) ends the script through its cleanup too.
trap 'exit 143' TERM
trap 'exit 130' INT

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
# The kernel ends it when the script ends, even by SIGKILL, when no cleanup runs (a
# command that changes its user itself must be given --pdeathsig after that change).
start() {
    local name=$1
    shift
    setpriv --pdeathsig KILL -- "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
}

# free_port: prints a port of 127.0.0.1, free for TCP and UDP, that no other test or
# program can take (see tests/support/test_ports.py); call it once lo is up.
free_port() {
    python3 "$support/test_ports.py" take "$work/ports" "$$"
}

# wait_for SECONDS COMMAND...: runs COMMAND, quietly, every tenth of a second until it
# succeeds; fails once SECONDS have passed, however long each run of COMMAND takes.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# await FILE PATTERN: waits for the file to contain the pattern.
await() {
    wait_for "$wait_limit" grep -q -- "$2" "$1"
}

# await_socket PATH: waits for a Unix domain socket to appear.
await_socket() {
    wait_for "$wait_limit" test -S "$1"
}

# await_end PID: waits for the background program PID to end.
await_end() {
    wait_for "$wait_limit" eval "! kill -0 $1"
}

# start_test_relay ARGS...: starts the test relay; sets relay_address to HOST:PORT.
start_test_relay() {
    start relay "$relay" "$@"
    await "$work/relay.log" '^relay ' || fail "test relay did not start"
    relay_address=$(sed -n 's/^relay //p' "$work/relay.log")
}
