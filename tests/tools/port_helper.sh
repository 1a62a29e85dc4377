#!/usr/bin/env bash
# Port 443 through linkvane-port-helper, in a network namespace of its own: as the user
# nobody, linkvane-cli gets 127.0.0.1:443 from the helper (the only file with the
# capability) and carries bytes through it; the helper binds nothing but 127.0.0.1:443
# and refuses arguments, an environment, or no channel to hand the socket over; a user who
# may not run the helper is told to join its group; the program itself holds no capability. Needs root, as in CI; skipped otherwise.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root"
    exit 77
fi
if [ -z "${LINKVANE_IN_NAMESPACE:-}" ]; then
    exec unshare -n env LINKVANE_IN_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up

cli=$1
cloud=$2
relay=$3
program=${4:-}
source "$(dirname "$0")/../support/script_helpers.sh"

chmod 755 "$work"
mkdir "$work/bin"
helper_build="$(dirname "$cli")/linkvane-port-helper"
[ -x "$helper_build" ] || fail "no linkvane-port-helper next to linkvane-cli"
cp "$cli" "$helper_build" "$work/bin/"
chmod 755 "$work/bin" "$work/bin/"*
helper="$work/bin/linkvane-port-helper"
setcap cap_net_bind_service=+ep "$helper"
# The death signal comes after the change of user, which clears it.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --pdeathsig KILL)
# The system's Python: one under root's home is out of nobody's reach.
system_python=$(PATH=/usr/bin:/bin command -v python3)

# The helper run by hand as nobody: what it hands over, and what it refuses.
cat >"$work/run_helper.py" <<'PY'
import os, socket, subprocess, sys
helper, case = sys.argv[1:3]
args, env, channel = [helper], {}, True
if case == "argument":
    args.append("81")
elif case == "environment":
    env = {"QT_PLUGIN_PATH": "/tmp"}
elif case == "no-channel":
    channel = False
os.open("/dev/null", os.O_RDONLY)  # holds descriptor 3 until the channel takes it
ours, theirs = socket.socketpair()
fds = ()
if channel:
    os.dup2(theirs.fileno(), 3, inheritable=True)
    fds = (3,)
code = subprocess.run(args, env=env, pass_fds=fds, stderr=subprocess.DEVNULL).returncode
theirs.close()
if channel:
    os.close(3)
ours.settimeout(5)
try:
    data, fds_got, _, _ = socket.recv_fds(ours, 4, 1)
except (OSError, socket.timeout):
    data, fds_got = b"", []
bound = "none"
if fds_got:
    s = socket.socket(fileno=fds_got[0])
    bound = "%s:%d listening=%d" % (s.getsockname() + (s.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN),))
    s.close()
print("exit %d socket %s" % (code, bound))
PY
check_helper() {
    local got
    got=$("${as_nobody[@]}" "$system_python" "$work/run_helper.py" "$helper" "$1")
    [ "$got" = "$2" ] || fail "helper, $1: got '$got', expected '$2'"
}
check_helper plain "exit 0 socket 127.0.0.1:443 listening=1"
check_helper argument "exit 2 socket none"
check_helper environment "exit 2 socket none"
check_helper no-channel "exit 2 socket none"

# The program as nobody: the web tunnel opens on 443 through the helper.
start_test_relay --token 12345678
cat >"$work/cloud.json" <<JSON
{"accounts": [{"username": "u", "password": "pw", "devices": [{"id": 11, "name": "Alpha", "sn": "SN-A"}]}],
 "relay": "$relay_address"}
JSON
start cloud "$cloud" --config "$work/cloud.json"
await "$work/cloud.log" '^service ' || fail "test cloud did not start"
service=$(sed -n 's/^service //p' "$work/cloud.log")
cp "$(sed -n 's/^ca //p' "$work/cloud.log")" "$work/ca.pem"
ca="$work/ca.pem"
chmod 644 "$ca"
printf 'pw\n' >"$work/password"
chmod 644 "$work/password"
start web "${as_nobody[@]}" "$work/bin/linkvane-cli" --service "$service" --ca "$ca" --user u \
    --password-file "$work/password" open web 11
await "$work/web.log" '^state 11 web open 443$' || fail "the web tunnel did not open on 443 as nobody"
ss -Hltnp 'sport = :443' | grep -q '"linkvane-cli"' || fail "port 443 is not held by linkvane-cli"
# The tunnel serves its own user's programs, and no other user's (this script's, root's).
reply=$(printf 'ping' | "${as_nobody[@]}" timeout 10 socat -t 1 - "TCP:127.0.0.1:443,shut-none")
[ "$reply" = "ping" ] || fail "bytes did not cross the web tunnel on 443 (got '$reply')"
reply=$(printf 'ping' | timeout 10 socat -t 1 - "TCP:127.0.0.1:443,shut-none" 2>/dev/null || true)
[ -z "$reply" ] || fail "another user's client was served by the web tunnel on 443"
kill -INT "${pids[-1]}"
wait "${pids[-1]}" || fail "linkvane-cli did not end cleanly"

# A user outside the helper's group (as installed: root:linkvane 0750) gets the reason.
mkdir "$work/locked"
cp "$work/bin/linkvane-cli" "$helper" "$work/locked/"
chmod 755 "$work/locked" "$work/locked/linkvane-cli"
chown root:root "$work/locked/linkvane-port-helper"
chmod 0750 "$work/locked/linkvane-port-helper"
setcap cap_net_bind_service=+ep "$work/locked/linkvane-port-helper"
start locked "${as_nobody[@]}" "$work/locked/linkvane-cli" --service "$service" --ca "$ca" --user u \
    --password-file "$work/password" open web 11
await "$work/locked.log" '^error: ' || fail "a user outside the helper's group got no error line"
grep -q '^error: local port 443 needs privileges: add yourself to the group linkvane' "$work/locked.log" ||
    fail "a user outside the helper's group is not told to join it"
await "$work/locked.log" '^state 11 web failed local port 443 needs privileges' ||
    fail "the web tunnel did not fail for a user outside the group"

# Only the helper may hold the capability.
for file in "$work/bin/linkvane-cli" $program; do
    [ -z "$(getcap "$file")" ] || fail "$file holds a capability"
done
echo "port 443 comes through the helper alone"
