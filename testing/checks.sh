# shellcheck shell=bash
# What the test runners share (sourced): a check that counts its failures in
# $failures, a poll, what a command lists, and the check that processes have
# ended.

: "${failures:=0}"
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

until_true() {  # until_true SECONDS COMMAND...: polls every 0.1 s
  local tries=$(($1 * 10))
  for _ in $(seq "$tries"); do "${@:2}" && return 0; sleep 0.1; done
  return 1
}

# A command's output is read whole before it is searched: grep -q or head
# stops at the first line it wants, and a command still writing would then
# die of SIGPIPE, which pipefail counts as a failure of the whole pipe.
# Whether COMMAND's output has a line holding TEXT ("": any line at all);
# COMMAND's own status is left aside.
listed() {  # listed TEXT COMMAND...
  local listing
  listing=$("${@:2}" 2>/dev/null) || true
  [[ -n $listing ]] && grep -qF -- "$1" <<<"$listing"
}

# The first line of COMMAND's output, or nothing; its status left aside.
first_line() {  # first_line COMMAND...
  local output
  output=$("$@" 2>/dev/null) || true
  [[ -z $output ]] || printf '%s\n' "${output%%$'\n'*}"
}

wait_for() {  # wait_for PATH: up to 10 s
  until_true 10 test -e "$1"
}

# A zombie has ended: only its parent's wait is missing. Its first thread is
# a zombie as soon as that thread has ended, while the others may still be
# ending and holding the process's descriptors (a tunnel program's adapter
# goes only with the last of them), so a zombie counts as ended only once it
# is the last thread left.
still_running() {  # still_running PID
  [[ -e /proc/$1 ]] || return 1
  [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != Z ]] && return 0
  local threads
  threads=$(awk '$1 == "Threads:" {print $2}' "/proc/$1/status" 2>/dev/null) || true
  ((${threads:-0} > 1))
}

none_running() {  # none_running PID...
  local pid
  for pid in "$@"; do still_running "$pid" && return 1; done
  return 0
}

gone() {  # gone PID...: all have ended within 5 s; names those left
  until_true 5 none_running "$@" && return 0
  local pid
  for pid in "$@"; do
    still_running "$pid" && echo "  left: $pid $(cat /proc/"$pid"/comm 2>/dev/null)"
  done
  return 1
}
