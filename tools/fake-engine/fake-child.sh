#!/bin/sh
# Stands in for the engine and the tunnel program in tests. Its commands come
# on standard input when started as the engine ("run -config stdin:"), read to
# the end before anything runs, or from the file named by its one argument when
# started as the tunnel. One command a line:
#   say TEXT     TEXT on standard output
#   warn TEXT    TEXT on standard error
#   args         its arguments, one a line
#   env NAME     "env " and the value
#   fds          "fd N -> target" for each open descriptor above 2
#   pid          "pid N" (this process; "hang" keeps it)
#   spawn        starts a sleeping grandchild, "grandchild N"
#   spew N       lines "line 1" to "line N"
#   raw TEXT     TEXT without a line feed (printf escapes allowed)
#   exit N       exits with N
#   signal NAME  sends itself the signal
#   hang         sleeps until killed
if [ "$1" = "run" ]; then
    script=$(cat; echo x)
    echo "config bytes $(printf '%s' "${script%x}" | wc -c)"
else
    script=$(cat "$1"; echo x)
fi
script=${script%x}
while IFS= read -r line; do
    command=${line%% *}
    rest=${line#"$command"}
    rest=${rest# }
    case "$command" in
    say) printf '%s\n' "$rest" ;;
    warn) printf '%s\n' "$rest" >&2 ;;
    args) for arg in "$@"; do printf '%s\n' "$arg"; done ;;
    env) printf 'env %s\n' "$(printenv "$rest")" ;;
    fds) for fd in /proc/$$/fd/*; do
            n=${fd##*/}
            [ "$n" -gt 2 ] && echo "fd $n -> $(readlink "$fd")"
         done ;;
    pid) echo "pid $$" ;;
    spawn) sleep 1000 & echo "grandchild $!" ;;
    spew) i=1; while [ "$i" -le "$rest" ]; do echo "line $i"; i=$((i + 1)); done ;;
    raw) printf "$rest" ;;
    exit) exit "$rest" ;;
    signal) kill -s "$rest" $$ ;;
    hang) while :; do sleep 1000; done ;;
    esac
done <<END_OF_SCRIPT
$script
END_OF_SCRIPT
