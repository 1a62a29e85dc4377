#!/usr/bin/env bash
# linkvane-cli's bash completion, in bash alone: the commands, the options before and
# after the command (--reconnect only after open), the tunnel kinds, files for the options
# that want one, and nothing where a value is typed.
#   cli_completion.sh COMPLETION_FILE
set -euo pipefail

source "$(dirname "$0")/../support/script_helpers.sh"
source "$1"
complete -p linkvane-cli | grep -q -- '-F _linkvane_cli' || fail "the file does not complete linkvane-cli"
touch "$work/password.txt" "$work/pki.pem"

failures=0
# expect "WORDS BEFORE" "WORD" "EXPECTED REPLIES": completes WORD after the words before it.
expect() {
    read -r -a COMP_WORDS <<<"linkvane-cli $1"
    COMP_WORDS+=("$2")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _linkvane_cli
    local got="${COMPREPLY[*]}"
    if [ "$got" != "$3" ]; then
        echo "FAILED: 'linkvane-cli $1 $2' completes to '$got', not '$3'"
        failures=$((failures + 1))
    fi
}

expect "" "" "list open"
expect "--user anna" "o" "open"
expect "--user anna --json" "l" "list"
expect "" "--p" "--password-file"
expect "" "--v" "--verbose --version"
expect "--user anna list" "--j" "--json"
expect "--user anna open" "--re" "--reconnect"
expect "--user anna list" "--re" ""
expect "--user anna open" "" "knx web"
expect "--user anna open --reconnect" "w" "web"
expect "--user anna open knx" "" ""
expect "--user" "" ""
expect "--knx-port" "3" ""
expect "--password-file" "$work/pass" "$work/password.txt"
expect "" "--allow" "--allow-user --allow-any-user"
expect "--allow-user" "roo" "root"
expect "--allow-user root" "l" "list"
expect "--user anna --ca" "$work/pk" "$work/pki.pem"
[ "$failures" -eq 0 ] || fail "$failures completions are wrong"
echo "linkvane-cli completes in bash"
