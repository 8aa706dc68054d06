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
#   escape       the same, in a session and process group of its own
#   ids          "ids UID GID", then the supplementary groups and NoNewPrivs
#   await PATH   waits until the file PATH exists
# Pids are as the machine sees them (its /proc), not as a PID namespace of the
# child's own numbers them.
#   spew N       lines "line 1" to "line N"
#   raw TEXT     TEXT without a line feed (printf escapes allowed)
#   exit N       exits with N
#   hang         sleeps until killed
if [ "$1" = "run" ]; then
    script=$(cat; echo x)
    echo "config bytes $(printf '%s' "${script%x}" | wc -c)"
else
    script=$(cat "$1"; echo x)
fi
script=${script%x}
read -r self rest < /proc/self/stat
# A grandchild that names itself (its line may come after later ones), then sleeps.
announce='read -r self rest < /proc/self/stat; echo "grandchild $self"; exec sleep 1000'
while IFS= read -r line; do
    command=${line%% *}
    rest=${line#"$command"}
    rest=${rest# }
    case "$command" in
    say) printf '%s\n' "$rest" ;;
    warn) printf '%s\n' "$rest" >&2 ;;
    args) for arg in "$@"; do printf '%s\n' "$arg"; done ;;
    env) printf 'env %s\n' "$(printenv "$rest")" ;;
    fds) for fd in /proc/"$self"/fd/*; do
            n=${fd##*/}
            [ "$n" -gt 2 ] && echo "fd $n -> $(readlink "$fd")"
         done ;;
    pid) echo "pid $self" ;;
    spawn) sh -c "$announce" & ;;
    escape) setsid sh -c "$announce" & ;;
    await) while [ ! -e "$rest" ]; do sleep 0.05; done ;;
    ids) echo "ids $(id -u) $(id -g)"
         grep -E '^(Groups|NoNewPrivs):' /proc/self/status | tr -s '\t ' ' ' ;;
    spew) i=1; while [ "$i" -le "$rest" ]; do echo "line $i"; i=$((i + 1)); done ;;
    raw) printf "$rest" ;;
    exit) exit "$rest" ;;
    hang) while :; do sleep 1000; done ;;
    esac
done <<END_OF_SCRIPT
$script
END_OF_SCRIPT
