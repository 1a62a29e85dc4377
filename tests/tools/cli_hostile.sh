#!/usr/bin/env bash
# linkvane-cli against a hostile cloud service (a scripted HTTPS server): each answer to
# the sign-in gets its expected output and exit status, text from the service is printed
# one line per device and per event with its control characters escaped, and the
# password is read as the user means it (no echo on a terminal, no byte order mark, a
# clear reason when its file cannot be read).
set -euo pipefail

cli=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/script_helpers.sh"

bash "$root/tools/demo/make-pki.sh" "$work/pki"
chmod 755 "$work"
printf 'pw\n' >"$work/password"
failures=0

# serve NAME: a scripted server answering with $work/NAME.answer; sets server_port.
serve() {
    start "server-$1" python3 "$root/tests/support/scripted_https_server.py" "$work/pki/server.pem" \
        "$work/pki/server.key" "$work/$1.answer" "$work/$1.requests"
    await "$work/server-$1.log" '^port ' || fail "the scripted server $1 did not start"
    server_port=$(sed -n 's/^port //p' "$work/server-$1.log")
}

# answer NAME CONTENT_TYPE BODY: a 200 answer with a Content-Length.
answer() {
    printf 'HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %s\r\n\r\n%s' "$2" "${#3}" "$3" >"$work/$1.answer"
}

# list NAME [CLI ARGS...]: signs in to server NAME; standard output and error in $work/NAME.out,
# status in $status.
list() {
    local name=$1
    shift
    status=0
    timeout 60 "$cli" --service "127.0.0.1:$server_port" --ca "$work/pki/ca.pem" --user u \
        --password-file "$work/password" "$@" list >"$work/$name.out" 2>&1 || status=$?
}

# expect NAME STATUS EXPECTED_OUTPUT: compares, and counts a failure.
expect() {
    if [ "$status" != "$2" ] || [ "$(cat "$work/$1.out")" != "$3" ]; then
        echo "FAILED: $1: exit status $status (expected $2), output:"
        cat "$work/$1.out"
        echo "--- expected:"
        echo "$3"
        failures=$((failures + 1))
    fi
}

device='{"name":"Alpha","sn":"SN1","id":1,"supports":2,"connected":1}'
alpha='device 1 connected=1 supports=2 sn=SN1 name=Alpha'

answer hall text/plain '[{"name":"Hall - 106 m2","sn":"SN2","id":2,"supports":2,"connected":1}]'
serve hall
hall_port=$server_port
list hall
expect hall 0 'device 2 connected=1 supports=2 sn=SN2 name=Hall - 106 m2'

answer bad-entry text/plain "[$device,{\"name\":\"B\",\"sn\":\"SN3\"}]"
serve bad-entry
list bad-entry
expect bad-entry 5 "$alpha
error: an entry of the device list cannot be read; the list is incomplete"

answer json-type application/json "[$device]"
serve json-type
list json-type
expect json-type 5 'error: the answer is no text with a length (Content-Type "application/json")'

printf 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n[%s]' "$device" >"$work/no-length.answer"
serve no-length
list no-length
expect no-length 5 'error: the answer is no text with a length (Content-Type "text/plain")'

answer not-a-list text/plain '{"devices": []}'
serve not-a-list
list not-a-list
expect not-a-list 5 'error: the answer is not a JSON array'

answer empty-list text/plain '[]'
serve empty-list
list empty-list
expect empty-list 0 ''

# A redirect to another host: the password goes nowhere else.
answer elsewhere text/plain "[$device]"
serve elsewhere
printf 'HTTP/1.1 302 Found\r\nLocation: https://localhost:%s/hc2/getQVLDeviceList.php\r\nContent-Length: 0\r\n\r\n' \
    "$server_port" >"$work/redirect.answer"
serve redirect
list redirect
expect redirect 5 "error: a redirect to another server (localhost:$(sed -n 's/^port //p' "$work/server-elsewhere.log")), where the credentials are not sent"
[ -s "$work/elsewhere.requests" ] && { echo "FAILED: the redirect took the password to another host"; failures=$((failures + 1)); }

# A 1 MiB answer from a server that closes as soon as it has sent it, without reading
# anything after the request's body: every try gets the whole list.
python3 - "$work/big.answer" <<'PY'
import json, sys
devices = [{"name": "Device %d %s" % (i, "x" * 240), "sn": "SN%d" % i, "id": i, "supports": 2, "connected": 1}
           for i in range(1, 4001)]
body = json.dumps(devices).encode()
with open(sys.argv[1], "wb") as f:
    f.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
PY
serve big
for try in 1 2 3; do
    list "big-$try"
    lines=$(grep -c '^device ' "$work/big-$try.out" || true)
    if [ "$status" != 0 ] || [ "$lines" != 4000 ]; then
        echo "FAILED: try $try of the 1 MiB answer: exit status $status, $lines devices"
        failures=$((failures + 1))
    fi
done

# Control characters and markup in names: one line per device, escaped.
answer control text/plain '[{"name":"a\ndevice 99 connected=1 supports=2 sn=X name=Injected","sn":"S\r1","id":1,"supports":2,"connected":1},
{"name":"\u001b]0;title\u0007\u001b[2J\u0000<b>x</b>\\","sn":"S2","id":2,"supports":2,"connected":1}]'
serve control
list control
expect control 0 'device 1 connected=1 supports=2 sn=S\x0D1 name=a\x0Adevice 99 connected=1 supports=2 sn=X name=Injected
device 2 connected=1 supports=2 sn=S2 name=\x1B]0;title\x07\x1B[2J\x00<b>x</b>\x5C'

# A tunnel failure body with line ends: one diag line per event, nothing forged.
start control-open "$cli" --service "127.0.0.1:$server_port" --ca "$work/pki/ca.pem" --user u \
    --password-file "$work/password" --web-port 1 --verbose open web 1
await "$work/control-open.log" '^state 1 web failed ' || fail "the refused web tunnel did not fail"
# A refused tunnel ends the tool by itself; a signal ends it if it has not yet.
kill -INT "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" || true
if grep -v -e '^diag ' -e '^state 1 web ' -e '^error: ' "$work/control-open.log" | grep -q .; then
    echo "FAILED: service text made lines of its own:"
    cat "$work/control-open.log"
    failures=$((failures + 1))
fi
grep -q '^diag failed \[{"name":"a\\x5Cndevice 99.*},\\x0A{"name"' "$work/control-open.log" ||
    { echo "FAILED: no escaped failure line"; cat "$work/control-open.log"; failures=$((failures + 1)); }

# Characters that reorder or hide text, and a line separator: escaped as well.
answer bidi text/plain '[{"name":"a\u202eb\u200bc\u2028d\u2066e\ufeff","sn":"S\u0085","id":1,"supports":2,"connected":1}]'
serve bidi
list bidi
expect bidi 0 'device 1 connected=1 supports=2 sn=S\xC2\x85 name=a\xE2\x80\xAEb\xE2\x80\x8Bc\xE2\x80\xA8d\xE2\x81\xA6e\xEF\xBB\xBF'

# A signal during the sign-in: its own error line and 128 + N.
: >"$work/silent.answer"
serve silent
start silent-cli "$cli" --service "127.0.0.1:$server_port" --ca "$work/pki/ca.pem" --user u --password-file "$work/password" list
await "$work/silent.requests" 'password=' || fail "the sign-in did not reach the silent server"
kill -TERM "${pids[-1]}"
wait "${pids[-1]}" && status=0 || status=$?
cp "$work/silent-cli.log" "$work/silent-cli.out"
expect silent-cli 143 'error: the sign-in was interrupted by signal 15'

# The password: a byte order mark is not part of it; an unreadable file says why.
printf '\xEF\xBB\xBFpw\r\n' >"$work/password"
server_port=$hall_port
list hall
[ "$(tail -n 1 "$work/hall.requests")" = "username=u&password=pw" ] || { echo "FAILED: the byte order mark went into the password"; failures=$((failures + 1)); }
printf 'pw\n' >"$work/secret"
chmod 600 "$work/secret"
as_other=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || fail "setpriv is needed as root"
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
    chmod 000 "$work/secret"
fi
status=0
"${as_other[@]}" "$cli" --service "127.0.0.1:$server_port" --user u --password-file "$work/secret" list \
    >"$work/unreadable.out" 2>&1 || status=$?
expect unreadable 2 "error: cannot read the password file $work/secret: Permission denied"

# On a terminal: a prompt on standard error, and the typed password is not echoed.
status=0
python3 "$root/tests/support/password_prompt.py" "$cli" "$server_port" "$work" type >"$work/terminal.out" ||
    status=$?
expect terminal 0 'prompt
not echoed
device 2 connected=1 supports=2 sn=SN2 name=Hall - 106 m2'
[ "$(tail -n 1 "$work/hall.requests")" = "username=u&password=typed-secret" ] || { echo "FAILED: the typed password was not sent"; failures=$((failures + 1)); }

# A stop signal while the prompt waits ends the tool and leaves the terminal echoing.
status=0
python3 "$root/tests/support/password_prompt.py" "$cli" "$server_port" "$work" interrupt \
    >"$work/interrupted.out" || status=$?
expect interrupted 0 'ended by SIGINT
echo on'

[ "$failures" -eq 0 ] || fail "$failures cases failed"
echo "linkvane-cli holds its own against a hostile service"
