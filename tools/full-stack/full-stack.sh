# The full stack on one machine, shared by the full-stack tests, the demo and
# the benchmark: the topology of tools/topology, a program folder at
# $ZOLVE_FOLDER with the service, the engine's launcher, the tunnel program
# and the desktop program's client, and the service in console mode.
#
# The caller has already entered mount and network namespaces of its own
# (full_stack_enter_namespaces) and runs as root. Source this file, then call
#   full_stack_up ENGINE TUNNEL   install, start the topology and the service
#   full_stack_down               stop everything, remove the topology; fails
#                                 (with the service's exit status) when the
#                                 service did not end cleanly
# ENGINE: "v2ray" (the launcher over Debian's v2ray) or "silent" (an engine
# that reads its configuration and never listens). TUNNEL: the tunnel
# program's file, or "none" for one that starts and never makes its adapter.

full_stack_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../topology/topology.sh
. "$full_stack_dir/../topology/topology.sh"
# shellcheck source=../../testing/scratch_system.sh
. "$full_stack_dir/../../testing/scratch_system.sh"

ZOLVE_FOLDER=${ZOLVE_FOLDER:-/opt/zolve}
full_stack_service_pid=""
full_stack_service_log=""
# The routes and rules as they stood before the service first started here.
full_stack_network_before=""

# Re-runs the calling script under unshare, once: private /run, /opt and /etc
# (a scratch copy) so the machine's own files are never touched.
full_stack_enter_namespaces() {  # MARKER_VARIABLE SCRIPT ARGS...
  local marker=$1
  shift
  if [[ -z "${!marker:-}" ]]; then
    export "$marker=1"
    exec unshare -m -n --propagation private "$@"
  fi
}

full_stack_scratch_system() {  # SCRATCH
  scratch_system_mounts "$1"
  # The engine runs as its own system user, which install would have made.
  getent passwd zolve-engine >/dev/null ||
    useradd --system --no-create-home --shell /usr/sbin/nologin zolve-engine
}

full_stack_install() {  # SERVICE CLIENT ENGINE TUNNEL
  local service=$1 client=$2 engine=$3 tunnel=$4
  mkdir -p "$ZOLVE_FOLDER"
  chmod 755 "$ZOLVE_FOLDER"
  cp "$service" "$ZOLVE_FOLDER/zolve-service"
  # The desktop program's place: the one client file the service admits.
  cp "$client" "$ZOLVE_FOLDER/zolve-desktop"
  case "$engine" in
  v2ray) cp "$full_stack_dir/../engine-launcher/zolve-core" "$ZOLVE_FOLDER/zolve-core" ;;
  silent) printf '#!/bin/sh\ncat >/dev/null\necho "engine: configuration read, never listening"\nexec sleep 1000\n' \
    >"$ZOLVE_FOLDER/zolve-core" ;;
  *) echo "full-stack: unknown engine $engine" >&2; return 1 ;;
  esac
  if [[ $tunnel == none ]]; then
    printf '#!/bin/sh\necho "tunnel: started, making no adapter"\nexec sleep 1000\n' \
      >"$ZOLVE_FOLDER/hev-socks5-tunnel"
  else
    cp "$tunnel" "$ZOLVE_FOLDER/hev-socks5-tunnel"
  fi
  chmod 755 "$ZOLVE_FOLDER/zolve-core" "$ZOLVE_FOLDER/hev-socks5-tunnel"
}

# The tunnel stand-in's fault switches: one a line, beside the program.
full_stack_tunnel_faults() {  # LINE...
  printf '%s\n' "$@" >"$ZOLVE_FOLDER/tunnel-stand-in.faults"
}

# Every route of every table and every rule, IPv4 and IPv6, one a line. The
# kernel's own routes of a link's IPv6 link-local address are left out: they
# appear only once the address has passed duplicate detection, a second or so
# after the link comes up (or up again), whatever the service does.
full_stack_network_state() {
  { ip -4 route show table all; ip -6 route show table all; ip -4 rule show; ip -6 rule show; } |
    grep -Ev '^(local )?fe80:[^ ]* .*proto kernel' | sort
}

# What differs from the routes and rules taken before the service first
# started: "+ LINE" for one added, "- LINE" for one gone. Fails when anything does.
full_stack_network_changes() {
  local changes
  changes=$(diff <(printf '%s\n' "$full_stack_network_before") <(full_stack_network_state) |
    sed -n 's/^> /+ /p; s/^< /- /p')
  [[ -z $changes ]] || { printf '%s\n' "$changes"; return 1; }
}

full_stack_service_listening() {
  [[ -S /run/zolve/zolve-vpn.sock && $(cat /run/zolve/zolve-service.pid 2>/dev/null) == \
    "$full_stack_service_pid" ]]
}

full_stack_start_service() {  # LOG
  [[ -n $full_stack_network_before ]] || full_stack_network_before=$(full_stack_network_state)
  full_stack_service_log=$1
  "$ZOLVE_FOLDER/zolve-service" console 2>"$1" &
  full_stack_service_pid=$!
  # A killed run leaves its pid file: wait for this run's own.
  until_true 10 full_stack_service_listening && return 0
  echo "full-stack: the service did not come up" >&2
  return 1
}

# SIGINT, as Ctrl+C in the console; returns the service's exit status. A
# sanitizer's report at the exit (a leak, an abort) makes it non-zero.
full_stack_stop_service() {
  [[ -n $full_stack_service_pid ]] || return 0
  kill -INT "$full_stack_service_pid" 2>/dev/null || true
  local code=0
  wait "$full_stack_service_pid" 2>/dev/null || code=$?
  full_stack_service_pid=""
  ((code == 0)) || echo "full-stack: zolve-service exited with status $code (its log: $full_stack_service_log)" >&2
  return "$code"
}

full_stack_up() {  # SCRATCH SERVICE CLIENT ENGINE TUNNEL
  local scratch=$1
  full_stack_scratch_system "$scratch"
  topology_up "$scratch/topology"
  full_stack_install "$2" "$3" "$4" "$5"
  full_stack_start_service "$scratch/service.log"
}

full_stack_down() {
  local code=0
  full_stack_stop_service || code=$?
  topology_down
  return "$code"
}

# A request line of the socket's protocol that saves TEXT as the configuration.
full_stack_save_request() {  # ID TEXT
  local escaped=${2//\\/\\\\}
  escaped=${escaped//\"/\\\"}
  printf '{"id":%s,"body":{"type":"saveConfig","configJson":"%s"}}' "$1" "$escaped"
}

# The desktop program's client: prints every line the service sends until
# each awaited text has come in an event, in turn.
full_stack_client() {  # ARGS...
  "$ZOLVE_FOLDER/zolve-desktop" "$@"
}

# The statuses in the status events of a client's output, in order.
full_stack_statuses() {  # FILE
  grep '^{"kind":"event"' "$1" |
    sed -n 's/.*"type":"status","status":"\([A-Za-z]*\)".*/\1/p' | tr '\n' ' ' | sed 's/ $//'
}

# Every process below PID, as the machine numbers them.
full_stack_descendants() {  # PID
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    full_stack_descendants "$child"
  done
}

# The descendant of the service running PROGRAM (by its executable's name).
full_stack_child_running() {  # NAME
  local pid
  for pid in $(full_stack_descendants "$full_stack_service_pid"); do
    [[ $(cat /proc/"$pid"/comm 2>/dev/null) == "$1" ]] && echo "$pid" && return 0
  done
  return 1
}
