#!/usr/bin/env bash
# The real zolve-service, its engine (Debian's v2ray behind the zolve-core
# launcher) and the tunnel program, connected for real across the topology of
# tools/topology, driven through the service's socket by a client placed where
# the desktop program goes. Each case runs in mount and network namespaces of
# its own, so CTest runs the cases side by side.
#   run-full-stack-tests.sh CASE SERVICE CLIENT TUNNEL
# TUNNEL is the tunnel program's stand-in, or "none" where it is not built;
# the cases that need it are then skipped (exit 77).
set -euo pipefail
case_name=$1 service_binary=$2 client_binary=$3 tunnel_binary=$4
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${ZOLVE_FULL_STACK_NS:-}" ]]; then
  if ! unshare -m -n true 2>/dev/null; then
    echo "skipped: mount and network namespaces are not permitted here"
    exit 77
  fi
  command -v v2ray >/dev/null || { echo "skipped: v2ray is not installed (scripts/setup)"; exit 77; }
fi
. "$here/full-stack.sh"
full_stack_enter_namespaces ZOLVE_FULL_STACK_NS "$0" "$@"

scratch=$(mktemp -d)
cleanup() {
  full_stack_down
  umount -l /var/lib /etc/systemd/system /etc 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
fail_now() {
  echo "FAILED: $*"
  echo "--- service log"; tail -n 40 "$scratch/service.log" || true
  exit 1
}
needs_tunnel() {
  if [[ $tunnel_binary == none ]]; then
    echo "skipped: the tunnel program's stand-in is not built"
    exit 77
  fi
}

config=$(topology_engine_config)
start_line='{"id":3,"body":{"type":"start"}}'
stop_line='{"id":4,"body":{"type":"stop"}}'
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
listed() { "${@:2}" 2>/dev/null | grep -qF -- "$1"; }
not_listed() { ! listed "$@"; }
equals() { [[ $1 == "$2" ]] || { echo "  got \"$1\", wanted \"$2\""; return 1; }; }
original_resolv="nameserver $TOPOLOGY_WORLD_ADDRESS"

# Connects with the saved configuration TEXT; the client's lines go to FILE.
connect() {  # FILE [TEXT]
  full_stack_client --within 40 --until '"status":"Connected"' \
    "$(full_stack_save_request 2 "${2:-$config}")" "$start_line" >"$1" 2>&1 ||
    { cat "$1"; fail_now "no Connected"; }
}

# What a connection leaves when it is gone: none of it.
check_nothing_left() {  # WHEN
  check "$1: no route of ours" not_listed "$TOPOLOGY_FAR_END" ip route show
  check "$1: no split default route" not_listed "0.0.0.0/1" ip route show
  check "$1: no table inet zolve" bash -c '! nft list table inet zolve >/dev/null 2>&1'
  check "$1: no adapter" bash -c '! ip link show Zolve >/dev/null 2>&1'
  check "$1: the resolver file is the original" equals "$(cat /etc/resolv.conf)" "$original_resolv"
}

check_no_children() {  # WHEN
  check "$1: no child process" equals "$(full_stack_descendants "$full_stack_service_pid" | wc -l)" 0
}

# A web request through whatever route the system picks; prints the answer.
fetch() {  # URL
  curl -s --max-time 5 "$1"
}

# UDP to ADDRESS from a socket bound to DEVICE (or none): prints the error,
# "sent" when the kernel let it out.
udp_send() {  # ADDRESS PORT [DEVICE]
  /usr/bin/python3 - "$@" <<'END'
import socket, sys
address, port = sys.argv[1], int(sys.argv[2])
family = socket.AF_INET6 if ":" in address else socket.AF_INET
s = socket.socket(family, socket.SOCK_DGRAM)
if len(sys.argv) > 3:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[3].encode())
try:
    s.sendto(b"x", (address, port))
    print("sent")
except OSError as error:
    print(error.strerror)
END
}

# A connect that fails at a step: the error and the statuses, then nothing left.
#   fault_case ENGINE TUNNEL FAULTS CONFIG CODE MESSAGE_PART
fault_case() {
  local engine=$1 tunnel=$2 faults=$3 text=$4 code=$5 message=$6
  full_stack_up "$scratch" "$service_binary" "$client_binary" "$engine" "$tunnel"
  [[ -n $faults ]] && full_stack_tunnel_faults $faults
  local out=$scratch/client.out
  full_stack_client --within 60 --until "\"code\":\"$code\"" --until '"status":"Disconnected"' \
    "$(full_stack_save_request 2 "$text")" "$start_line" >"$out" 2>&1 ||
    { cat "$out"; fail_now "no $code"; }
  check "the error is $code" has "$out" "\"code\":\"$code\""
  check "its message says: $message" has "$out" "$message"
  check "the statuses: Connecting, Disconnecting, Disconnected" \
    equals "$(full_stack_statuses "$out")" "Connecting Disconnecting Disconnected"
  check_nothing_left "after the failed connect"
  check_no_children "after the failed connect"
}

# Connected, then DO runs; the connection drops with REASON and comes back.
#   drop_case REASON DO...
drop_case() {
  local reason=$1
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray "$tunnel_binary"
  connect "$scratch/connect.out"
  local out=$scratch/drop.out
  # The watcher asks for the status first: its answer shows the connection
  # is up before the drop.
  full_stack_client --within 60 --until '"code":"TUNNEL_DROPPED"' --until '"status":"Connected"' \
    '{"id":1,"body":{"type":"status"}}' >"$out" 2>&1 &
  local watcher=$!
  for _ in $(seq 100); do
    grep -q '"kind":"response"' "$out" && break
    sleep 0.1
  done
  "${@:2}"
  wait "$watcher" || { cat "$out"; fail_now "no drop and reconnect"; }
  check "the drop is reported: $reason" has "$out" \
    "The VPN connection dropped; reconnecting. Reason: $reason"
  check "it is a warning" has "$out" '"code":"TUNNEL_DROPPED","severity":"warning"'
  check "the statuses: Connecting, Connected" equals "$(full_stack_statuses "$out")" "Connecting Connected"
  check "reconnected: a request gets through the far end" \
    equals "$(fetch "http://$TOPOLOGY_WEB/")" "peer $TOPOLOGY_FAR_END"
  full_stack_client "$stop_line" >/dev/null 2>&1 || true
  check_nothing_left "after the stop"
}

kill_engine() {
  local engine
  engine=$(full_stack_child_running v2ray) || fail_now "no engine below the service"
  kill -KILL "$engine"
}
delete_adapter() { ip link del Zolve; }
replace_default_route() {
  # A second router on the same link: the physical route's next hop changes.
  in_world ip addr add 192.0.2.3/24 dev zw0
  ip route replace default via 192.0.2.3 dev "$TOPOLOGY_CLIENT_LINK"
}

case "$case_name" in
socks-not-ready)
  fault_case silent none "" "$config" SOCKS_PROXY_NOT_READY \
    "The VPN engine didn't become ready: "
  check "the engine's last output follows" has "$scratch/client.out" \
    'Last output:\nengine: configuration read, never listening'
  ;;
adapter-missing)
  fault_case v2ray none "" "$config" TUNNEL_ADAPTER_MISSING \
    "The Zolve network adapter didn't appear: "
  check "the tunnel's last output follows" has "$scratch/client.out" \
    'Last output:\ntunnel: started, making no adapter'
  ;;
adapter-missing-stand-in)
  needs_tunnel
  fault_case v2ray "$tunnel_binary" no-adapter "$config" TUNNEL_ADAPTER_MISSING \
    "The Zolve network adapter didn't appear: "
  ;;
adapter-down)
  needs_tunnel
  fault_case v2ray "$tunnel_binary" adapter-down "$config" TUNNEL_ADAPTER_MISSING \
    "The Zolve network adapter didn't appear: "
  ;;
no-internet)
  needs_tunnel
  fault_case v2ray "$tunnel_binary" carry-nothing "$config" TUNNEL_NO_INTERNET \
    "Connected to the server, but no internet traffic gets through."
  check "both probes are logged" test "$(grep -c 'got no answer through the tunnel' "$scratch/service.log")" = 2
  ;;
refused-config)
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray none
  refused=${config/\"$TOPOLOGY_FAR_END\"/\"far-end.example\"}
  out=$scratch/client.out
  full_stack_client --within 20 --until '"code":"CONFIG_SERVER_MISSING"' \
    "$(full_stack_save_request 2 "$refused")" "$start_line" >"$out" 2>&1 ||
    { cat "$out"; fail_now "no CONFIG_SERVER_MISSING"; }
  check "the check's message" has "$out" \
    "The VPN configuration needs exactly one server, given as an IPv4 address."
  check "no status changes" equals "$(full_stack_statuses "$out")" ""
  check_nothing_left "after the refused start"
  check_no_children "after the refused start"
  # The engine's launcher takes its one command line and nothing else.
  for refused_args in "-config stdin:" "run -config /etc/passwd" "run -config stdin: -test" "run"; do
    set +e
    # shellcheck disable=SC2086
    "$ZOLVE_FOLDER/zolve-core" $refused_args </dev/null >/dev/null 2>"$scratch/launcher.err"
    code=$?
    set -e
    check "the launcher refuses: $refused_args" test "$code" = 2
    check "and says how it is called" has "$scratch/launcher.err" "usage: zolve-core run -config stdin:"
  done
  set +e
  echo '[1]' | "$ZOLVE_FOLDER/zolve-core" run -config stdin: 2>"$scratch/launcher.err"
  code=$?
  set -e
  check "the launcher refuses a configuration that is no JSON object" test "$code" = 2
  check "and says so" has "$scratch/launcher.err" "is not a JSON object"
  ;;
connect)
  needs_tunnel
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray "$tunnel_binary"
  check "before: the far end's port answers on the link, nothing else" \
    equals "$(fetch "http://$TOPOLOGY_WEB/" || echo blocked)" "blocked"
  connect "$scratch/connect.out"
  check "the statuses: Connecting, Connected" \
    equals "$(full_stack_statuses "$scratch/connect.out")" "Connecting Connected"
  check "no error on the way" lacks "$scratch/connect.out" '"type":"error"'
  check "the probe went through the far end" has "$scratch/topology/web.log" \
    "web: $TOPOLOGY_FAR_END \"HEAD / HTTP/1.1\""
  check "the split default routes are on the adapter" \
    listed "0.0.0.0/1 dev Zolve" ip route show
  check "the other half too" listed "128.0.0.0/1 dev Zolve" ip route show
  check "the server's host route keeps to the link" \
    listed "$TOPOLOGY_FAR_END via $TOPOLOGY_WORLD_ADDRESS dev $TOPOLOGY_CLIENT_LINK" ip route show
  check "the leak guard's table is loaded" listed "table inet zolve" nft list tables
  check "the adapter has the tunnel's address" listed "198.18.0.1" ip -4 addr show dev Zolve
  check "a web request gets through, seen from the far end" \
    equals "$(fetch "http://$TOPOLOGY_WEB/")" "peer $TOPOLOGY_FAR_END"
  check "the resolver file names the tunnel's DNS server alone" \
    equals "$(grep '^nameserver' /etc/resolv.conf)" "nameserver 8.8.8.8"
  check "a name resolves through the tunnel" \
    equals "$(/usr/bin/python3 "$here/../topology/dns-query.py" 8.8.8.8 "$TOPOLOGY_WEB_NAME" tcp)" \
    "$TOPOLOGY_WEB"
  check "the system resolver finds it" listed "$TOPOLOGY_WEB" getent ahostsv4 "$TOPOLOGY_WEB_NAME"
  check "DNS out of the link, around the tunnel, is dropped" \
    equals "$(udp_send "$TOPOLOGY_OUTSIDE_DNS" 53 "$TOPOLOGY_CLIENT_LINK")" "Operation not permitted"
  check "IPv6 is dropped" equals "$(udp_send "$TOPOLOGY_WORLD_V6" 9)" "Operation not permitted"
  check "loopback works" bash -c 'exec 3<>/dev/tcp/127.0.0.1/10808'
  check "the engine runs as zolve-engine" \
    equals "$(stat -c %U /proc/"$(full_stack_child_running v2ray)")" zolve-engine
  full_stack_client --within 20 --until '"status":"Disconnected"' "$stop_line" \
    >"$scratch/stop.out" 2>&1 || { cat "$scratch/stop.out"; fail_now "no Disconnected"; }
  check "the stop's statuses: Disconnecting, Disconnected" \
    equals "$(full_stack_statuses "$scratch/stop.out")" "Disconnecting Disconnected"
  check_nothing_left "after the stop"
  check_no_children "after the stop"
  check "after: IPv6 leaves again" equals "$(udp_send "$TOPOLOGY_WORLD_V6" 9)" "sent"
  ;;
service-killed)
  needs_tunnel
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray "$tunnel_binary"
  connect "$scratch/connect.out"
  children=$(full_stack_descendants "$full_stack_service_pid")
  kill -KILL "$full_stack_service_pid"
  wait "$full_stack_service_pid" 2>/dev/null || true
  full_stack_service_pid=""
  gone() {
    local child
    for _ in $(seq 50); do
      local alive=0
      for child in $children; do
        [[ -e /proc/$child && $(awk '{print $3}' "/proc/$child/stat" 2>/dev/null) != Z ]] && alive=1
      done
      ((alive)) || return 0
      sleep 0.1
    done
    for child in $children; do
      [[ -e /proc/$child ]] && echo "  left: $child $(cat /proc/"$child"/comm 2>/dev/null)" \
        "$(awk '{print $3}' "/proc/$child/stat" 2>/dev/null)"
    done
    return 1
  }
  check "no child outlives the killed service" gone
  check "the guard's table went with it" bash -c '! nft list table inet zolve >/dev/null 2>&1'
  check "the adapter went with the tunnel" bash -c '! ip link show Zolve >/dev/null 2>&1'
  check "no split default route" not_listed "0.0.0.0/1" ip route show
  # What only the next run can mend: the resolver file and the host route,
  # which is known as the service's by its route protocol.
  check "the killed run left its host route, marked as the service's" \
    listed "$TOPOLOGY_FAR_END via $TOPOLOGY_WORLD_ADDRESS dev $TOPOLOGY_CLIENT_LINK proto 201" \
    ip route show
  check "the killed run left the resolver file pointed at the tunnel" \
    equals "$(grep '^nameserver' /etc/resolv.conf)" "nameserver 8.8.8.8"
  # A reboot empties /run; the original resolver file is kept where it outlasts one.
  rm -rf /run/zolve
  full_stack_start_service "$scratch/service-again.log"
  check "the next start, after a reboot, restores the resolver file" \
    equals "$(cat /etc/resolv.conf)" "$original_resolv"
  check "the next start says so" has "$scratch/service-again.log" \
    "restored the DNS settings an earlier run left behind"
  check "the next start removes the host route" not_listed "$TOPOLOGY_FAR_END" ip route show
  check "and says so" has "$scratch/service-again.log" "removed 1 route an earlier run left behind"
  ;;
engine-killed)
  needs_tunnel
  drop_case "The VPN engine stopped unexpectedly" kill_engine
  ;;
adapter-deleted)
  needs_tunnel
  drop_case "the Zolve network adapter went down" delete_adapter
  ;;
route-replaced)
  needs_tunnel
  drop_case "the network changed" replace_default_route
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

if ((failures)); then
  echo "$failures check(s) failed"
  echo "--- service log"; tail -n 40 "$scratch/service.log" || true
  exit 1
fi
echo "all checks passed"
