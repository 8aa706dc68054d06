# shellcheck shell=bash
# Sourced by scripts/demo and tools/world/e2e.sh: a long step runs in a
# process group of its own (job control on for its start only) and is waited
# for with `wait`, so that a signal to the script runs its trap at once and
# the trap stops the whole group: bash runs a trap only after the foreground
# command it waits for has ended.
#   in_group COMMAND...   runs COMMAND so; fails as it does
#   stop_group [SIGNAL]   stops the running step's group (SIGTERM unless named)
step_group=""
in_group() {  # COMMAND...
  set -m
  "$@" &
  step_group=$!
  set +m
  local code=0
  wait "$step_group" || code=$?
  step_group=""
  return "$code"
}
stop_group() {  # [SIGNAL]
  [[ -n $step_group ]] || return 0
  kill -"${1:-TERM}" -- -"$step_group" 2>/dev/null || true
  wait "$step_group" 2>/dev/null || true
  step_group=""
}
