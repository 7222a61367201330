#!/bin/bash
# The bash completion of tvnctl, with stand-ins for bash-completion's
# helpers (the package need not be installed): each line of words gets
# the replies it should.
# Usage: completion_test.sh COMPLETION_FILE
set -u
_init_completion() {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
}
_filedir() { COMPREPLY=(FILES); }
compopt() { :; }
# shellcheck source=/dev/null
source "$1" || exit 1

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
printf '0A:54:56:00:00:01;0;10.0.0.2;0000;Hall;\r\nbroken row\r\n' >config.csv

failures=0
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tvnctl
    if [ "${COMPREPLY[*]}" != "$want" ]; then
        echo "FAIL: $* -> '${COMPREPLY[*]}', want '$want'"
        failures=$((failures + 1))
    fi
}
expect 'search show set' tvnctl s
expect 'table csv json config' tvnctl search --format ''
expect '--dry-run' tvnctl apply --d
expect 'FILES' tvnctl apply ''
expect 'FILES' tvnctl time --list ''
expect '0A:54:56:00:00:01' tvnctl set ''
expect 'name= ip= mask= gateway= brightness=' tvnctl --json set 0A:54:56:00:00:01 ip=1.2.3.4 ''
expect '0A:54:56:00:00:01' tvnctl show --timeout 2 ''
expect '--wait' tvnctl search --wa
[ "$failures" -eq 0 ] && echo "completion checked"
exit $((failures != 0))
