#!/usr/bin/env bash
# tools/setup.sh as a fresh machine runs it: with and without a policy-rc.d of the
# machine's own, with packages missing or all there, and with a failing install. apt-get
# and dpkg-query are stand-ins that record what they were asked; each case runs in a
# mount namespace of its own whose /usr/sbin is an empty tmpfs, so the machine's own
# policy-rc.d is neither seen nor touched. Needs root (as in CI).
set -euo pipefail

setup=$1
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "needs root and mount namespaces"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
[ "$STUB_INSTALLED" = 1 ] && printf 'install ok installed' && exit 0
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
if [ -x /usr/sbin/policy-rc.d ]; then
    /usr/sbin/policy-rc.d; echo "$1 policy $?" >>"$STUB_LOG"
else
    echo "$1 no-policy" >>"$STUB_LOG"
fi
[ "$1" = install ] && exit "$STUB_INSTALL_STATUS"
exit 0
STUB
chmod +x "$work/bin/"*

failures=0
# run_case NAME POLICY(keep|none) INSTALLED(0|1) INSTALL_STATUS EXPECTED_STATUS EXPECTED_LOG EXPECTED_POLICY_AFTER
run_case() {
    local name=$1 policy=$2 installed=$3 install_status=$4 expected=$5 expected_log=$6 expected_after=$7
    local log="$work/$name.log" after="$work/$name.after"
    : >"$log"
    set +e
    STUB_LOG=$log STUB_INSTALLED=$installed STUB_INSTALL_STATUS=$install_status PATH="$work/bin:$PATH" \
        unshare -m bash -c '
            mount -t tmpfs tmpfs /usr/sbin || exit 90
            if [ "$1" = keep ]; then printf "#!/bin/sh\n# the machine'"'"'s own\nexit 101\n" >/usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d; fi
            bash "$2" </dev/null >"$3.out" 2>&1
            status=$?
            if [ -e /usr/sbin/policy-rc.d ]; then grep -c "own" /usr/sbin/policy-rc.d >"$3" || echo ours >"$3"; else echo gone >"$3"; fi
            exit $status' _ "$policy" "$setup" "$after"
    local status=$?
    set -e
    local got_log got_after
    got_log=$(tr '\n' ',' <"$log")
    got_after=$(cat "$after" 2>/dev/null || echo "?")
    if [ "$status" -ne "$expected" ] || [ "$got_log" != "$expected_log" ] || [ "$got_after" != "$expected_after" ]; then
        echo "FAILED $name: status $status (want $expected), apt-get '$got_log' (want '$expected_log'), policy-rc.d after: $got_after (want $expected_after)"
        sed 's/^/    /' "$after.out" 2>/dev/null || true
        failures=$((failures + 1))
    else
        echo "ok $name"
    fi
}

run_case machine-has-policy keep 0 0 0 "update policy 101,install policy 101," 1
run_case no-policy none 0 0 0 "update policy 101,install policy 101," gone
run_case all-installed none 1 0 0 "" gone
run_case all-installed-machine-has-policy keep 1 0 0 "" 1
run_case install-fails none 0 100 100 "update policy 101,install policy 101," gone
run_case install-fails-machine-has-policy keep 0 100 100 "update policy 101,install policy 101," 1

[ "$failures" -eq 0 ] || exit 1
echo "setup behaves on a fresh machine"
