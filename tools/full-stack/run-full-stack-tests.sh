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
# shellcheck source=../../testing/checks.sh
. "$here/../../testing/checks.sh"
full_stack_enter_namespaces ZOLVE_FULL_STACK_NS "$0" "$@"

scratch=$(mktemp -d)
cleanup() {
  local code=$?
  # A service still running here is stopped; its exit status counts too.
  full_stack_down || code=1
  umount -l /var/lib /etc/systemd/system /etc 2>/dev/null || true
  rm -rf "$scratch"
  exit "$code"
}
trap cleanup EXIT

fail_now() {
  echo "FAILED: $*"
  echo "--- service log"; tail -n 40 "${full_stack_service_log:-$scratch/service.log}" || true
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
not_listed() { ! listed "$@"; }
equals() { [[ $1 == "$2" ]] || { echo "  got \"$1\", wanted \"$2\""; return 1; }; }
one_of() {  # GOT WANTED...
  local wanted
  for wanted in "${@:2}"; do [[ $1 == "$wanted" ]] && return 0; done
  printf '  got "%s", wanted one of:%s\n' "$1" "$(printf ' "%s"' "${@:2}")"
  return 1
}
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
  check "$1: every route and rule as before the service started" full_stack_network_changes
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

# Runs before a fault case connects: what the system holds that the connect
# steps meet.
before_connect=:

# A connect that fails at a step: the error and the statuses, then nothing left.
#   fault_case ENGINE TUNNEL FAULTS CONFIG CODE MESSAGE_PART
fault_case() {
  local engine=$1 tunnel=$2 faults=$3 text=$4 code=$5 message=$6
  full_stack_up "$scratch" "$service_binary" "$client_binary" "$engine" "$tunnel"
  [[ -n $faults ]] && full_stack_tunnel_faults $faults
  $before_connect
  local out=$scratch/client.out
  full_stack_client --within 60 --until "\"code\":\"$code\"" --until '"status":"Disconnected"' \
    "$(full_stack_save_request 2 "$text")" "$start_line" >"$out" 2>&1 ||
    { cat "$out"; fail_now "no $code"; }
  check "the error is $code" has "$out" "\"code\":\"$code\""
  check "its message says: $message" has "$out" "$message"
  # The service's status events carry the latest status only: when the
  # clean-up is quick, Disconnecting may reach the client merged into the
  # Disconnected that follows it.
  check "the statuses: Connecting, Disconnecting (or merged into the next), Disconnected" \
    one_of "$(full_stack_statuses "$out")" "Connecting Disconnecting Disconnected" \
    "Connecting Disconnected"
  check_nothing_left "after the failed connect"
  check_no_children "after the failed connect"
}

# What leaves the physical link that the guard must keep in: DNS, and IPv6
# other than neighbour discovery (which the guard lets through).
leak_filter='port 53 or (ip6 and not (icmp6 and ip6[40] >= 133 and ip6[40] <= 136))'
leak_capture_pid="" leak_traffic_pid=""
# Captures what leaves the link while a program keeps sending DNS to the
# outside server and IPv6 to the world, unbound, as any other program would.
leak_watch_start() {
  tcpdump -i "$TOPOLOGY_CLIENT_LINK" -Q out -n -U -w "$scratch/leaks.pcap" "$leak_filter" \
    2>"$scratch/tcpdump.err" &
  leak_capture_pid=$!
  until_true 10 grep -q "listening on" "$scratch/tcpdump.err" || true
  /usr/bin/python3 - "$TOPOLOGY_OUTSIDE_DNS" "$TOPOLOGY_WORLD_V6" <<'END' &
import socket, sys, time
query = b"\x12\x34\x01\x00\x00\x01" + bytes(6) + b"\x03web\x05zolve\x04test\x00\x00\x01\x00\x01"
v4 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
v6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
while True:
    for sock, target in ((v4, (sys.argv[1], 53)), (v6, (sys.argv[2], 9))):
        try:
            sock.sendto(query, target)
        except OSError:
            pass
    time.sleep(0.02)
END
  leak_traffic_pid=$!
}
# Stops both; prints what was captured, one packet a line.
leak_watch_stop() {
  kill "$leak_traffic_pid" 2>/dev/null || true
  wait "$leak_traffic_pid" 2>/dev/null || true
  sleep 0.2
  kill -INT "$leak_capture_pid" 2>/dev/null || true
  wait "$leak_capture_pid" 2>/dev/null || true
  tcpdump -r "$scratch/leaks.pcap" -n 2>/dev/null || true
}

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Connected, then DO runs; the connection drops with REASON and comes back,
# once AFTER (if given) has run: it mends what DO broke, a few seconds into
# the reconnect. No DNS or IPv6 leaves the link meanwhile.
#   drop_case REASON DO [AFTER]
drop_case() {
  local reason=$1 action=$2 after=${3:-}
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray "$tunnel_binary"
  connect "$scratch/connect.out"
  local out=$scratch/drop.out
  # The watcher asks for the status first: its answer shows the connection
  # is up before the drop.
  full_stack_client --within 90 --until '"code":"TUNNEL_DROPPED"' --until '"status":"Connected"' \
    '{"id":1,"body":{"type":"status"}}' >"$out" 2>&1 &
  local watcher=$!
  until_true 10 grep -q '"kind":"response"' "$out" || true
  leak_watch_start
  local began dropped_after=""
  began=$(now_ms)
  $action
  for _ in $(seq 400); do
    grep -q '"code":"TUNNEL_DROPPED"' "$out" && { dropped_after=$(($(now_ms) - began)); break; }
    sleep 0.1
  done
  echo "measured: the drop was reported ${dropped_after:-never} ms after the change"
  if [[ -n $after ]]; then
    sleep 3
    $after
  fi
  wait "$watcher" || { leak_watch_stop; cat "$out"; fail_now "no drop and reconnect"; }
  local leaks
  leaks=$(leak_watch_stop)
  check "the drop is reported: $reason" has "$out" \
    "The VPN connection dropped; reconnecting. Reason: $reason"
  # Due within 3 s; the limit is loose so that a loaded machine passes, and
  # far short of the probes' 25 s and more.
  check "the drop is seen within 12 s" test "${dropped_after:-99999}" -le 12000
  check "it is a warning" has "$out" '"code":"TUNNEL_DROPPED","severity":"warning"'
  check "the statuses: Connecting, Connected" equals "$(full_stack_statuses "$out")" "Connecting Connected"
  check "no DNS or IPv6 left the link during the reconnect" equals "$leaks" ""
  check "reconnected: a request gets through the far end" \
    equals "$(fetch "http://$TOPOLOGY_WEB/")" "peer $TOPOLOGY_FAR_END"
  full_stack_client "$stop_line" >/dev/null 2>&1 || true
  check_nothing_left "after the stop"
}

# Traffic that must not leave on the link while connected, sent over and
# over until stopped: names through the system resolver, DNS to an outside
# server (routed, and from a socket bound to the link), IPv6, and a web
# request. Counts what got through in FILE when it ends.
leak_traffic() {  # FILE
  /usr/bin/python3 - "$1" "$TOPOLOGY_WEB_NAME" "$TOPOLOGY_OUTSIDE_DNS" "$TOPOLOGY_CLIENT_LINK" \
    "$TOPOLOGY_WORLD_V6" "$TOPOLOGY_WEB" <<'END' &
import signal, socket, sys, threading, time
out, name, dns, link, v6, web = sys.argv[1:]
answered = {"names": 0, "web": 0}
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())

def udp(family, address, port, device=None):
    s = socket.socket(family, socket.SOCK_DGRAM)
    try:
        if device:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
        s.sendto(b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01", (address, port))
    except OSError:
        pass
    s.close()

def names():
    while not stop.is_set():
        try:
            socket.getaddrinfo(name, 80, socket.AF_INET)
            answered["names"] += 1
        except OSError:
            pass
        stop.wait(0.1)

def requests():
    while not stop.is_set():
        try:
            with socket.create_connection((web, 80), timeout=2) as s:
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                if s.recv(100):
                    answered["web"] += 1
        except OSError:
            pass
        stop.wait(0.1)

for work in (names, requests):
    threading.Thread(target=work, daemon=True).start()
while not stop.is_set():
    udp(socket.AF_INET, dns, 53)
    udp(socket.AF_INET, dns, 53, link)
    udp(socket.AF_INET6, v6, 53)
    stop.wait(0.05)
with open(out, "w") as f:
    f.write(f"names {answered['names']} web {answered['web']}\n")
END
  leak_traffic_pid=$!
}

# Connected, with traffic that must not leave on the link, while every
# packet that leaves on it is captured. Only the engine's traffic to the far
# end and the link's own upkeep (ARP, IPv6 neighbour and router discovery,
# which the guard lets through) may leave. (During a reconnect the guard lets
# IPv4 other than DNS through; each drop case checks what it keeps in.)
leak_case() {
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray "$tunnel_binary"
  connect "$scratch/connect.out"
  local capture=$scratch/link.pcap
  tcpdump -i "$TOPOLOGY_CLIENT_LINK" -Q out -nn -U -w "$capture" 2>"$scratch/tcpdump.log" &
  local tcpdump_pid=$!
  until_true 10 grep -q "listening on" "$scratch/tcpdump.log" || true
  leak_traffic "$scratch/leak-traffic.out"
  sleep 3
  kill -TERM "$leak_traffic_pid"
  wait "$leak_traffic_pid" || true
  kill -INT "$tcpdump_pid"
  wait "$tcpdump_pid" || true
  local allowed="arp or (tcp and src $TOPOLOGY_CLIENT_ADDRESS and dst $TOPOLOGY_FAR_END and dst port 443)"
  allowed+=" or (icmp6 and ip6[7] == 255 and (ip6[40] >= 133 and ip6[40] <= 136))"
  tcpdump -r "$capture" -nn "not ($allowed)" >"$scratch/leaks.txt" 2>/dev/null
  check "the capture saw the engine's traffic to the far end" \
    listed "" tcpdump -r "$capture" -nn "tcp and dst $TOPOLOGY_FAR_END"
  check "names resolved and the web answered meanwhile ($(cat "$scratch/leak-traffic.out"))" \
    grep -qE '^names [1-9][0-9]* web [1-9]' "$scratch/leak-traffic.out"
  check "nothing else left on the link" test ! -s "$scratch/leaks.txt"
  if [[ -s $scratch/leaks.txt ]]; then
    # Packets of each source and destination, the source's port left out.
    echo "  what left, by the packet count:"
    sed -E 's/^[0-9:.]+ //; s/^(IP6? [^ ]+)\.[0-9]+ >/\1 >/; s/: .*//' "$scratch/leaks.txt" |
      sort | uniq -c | sort -rn | sed -n '1,20s/^/    /p'
  fi
  full_stack_client "$stop_line" >/dev/null 2>&1 || true
  check_nothing_left "after the stop"
}

kill_engine() {
  local engine
  engine=$(full_stack_child_running v2ray) || fail_now "no engine below the service"
  kill -KILL "$engine"
}
delete_adapter() { ip link del Zolve; }
delete_host_route() { ip route del "$TOPOLOGY_FAR_END"; }
# As another VPN client, a network script or a user's flush would: the lower
# half of the split routes goes, the server's route stays as it was.
delete_split_route() { ip route del 0.0.0.0/1 dev Zolve; }
# Down and up again: the link's routes are flushed, and only its subnet comes
# back with it.
link_down_and_up() { ip link set "$TOPOLOGY_CLIENT_LINK" down && ip link set "$TOPOLOGY_CLIENT_LINK" up; }
delete_default_route() { ip route del default; }
restore_default_route() { ip route replace default via "$TOPOLOGY_WORLD_ADDRESS" dev "$TOPOLOGY_CLIENT_LINK"; }
# A link that went down lost its IPv6 address too (the kernel's default);
# the machine's administrator would put back both.
restore_link() {
  restore_default_route
  ip -6 addr replace 2001:db8::2/64 dev "$TOPOLOGY_CLIENT_LINK" nodad
}
# Another VPN's route, left with a lower metric than the split routes', over
# the upper half of the address space only: the probe's targets are in the
# lower half, and both halves must be checked.
foreign_upper_half_route() {
  ip route add 128.0.0.0/1 via "$TOPOLOGY_WORLD_ADDRESS" dev "$TOPOLOGY_CLIENT_LINK" metric 0
  # The machine's own from now on: the service must leave it as it is.
  full_stack_network_before=$(full_stack_network_state)
}
# A routing rule that sends the probe's first target past the main table.
foreign_rule() {
  ip route add default via "$TOPOLOGY_WORLD_ADDRESS" dev "$TOPOLOGY_CLIENT_LINK" table 100
  ip rule add to 1.1.1.1 lookup 100 pref 100
  full_stack_network_before=$(full_stack_network_state)
}
replace_default_route() {
  # A second router on the same link: the physical route's next hop changes.
  in_world ip addr add 192.0.2.3/24 dev zw0
  ip route replace default via 192.0.2.3 dev "$TOPOLOGY_CLIENT_LINK"
  # The new default route is the machine's own from now on.
  full_stack_network_before=${full_stack_network_before//"default via $TOPOLOGY_WORLD_ADDRESS "/"default via 192.0.2.3 "}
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
  # DNS and IPv6, which the guard drops elsewhere, still reach loopback.
  check "DNS on loopback works" equals "$(udp_send 127.0.0.1 53)" "sent"
  check "IPv6 on loopback works" equals "$(udp_send ::1 53)" "sent"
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
  # shellcheck disable=SC2086  # one pid a word
  check "no child outlives the killed service" gone $children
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
second-instance)
  # A second start while connected must find the first one running before it
  # takes anything for an earlier run's leftovers.
  needs_tunnel
  full_stack_up "$scratch" "$service_binary" "$client_binary" v2ray "$tunnel_binary"
  connect "$scratch/connect.out"
  connected_network=$(full_stack_network_state)
  connected_resolv=$(cat /etc/resolv.conf)
  connected_guard=$(nft list ruleset)
  set +e
  "$ZOLVE_FOLDER/zolve-service" console >/dev/null 2>"$scratch/second.err"
  code=$?
  set -e
  check "the second run exits with status 1" equals "$code" 1
  check "and says why" has "$scratch/second.err" \
    "zolve-service: another zolve-service is running: it holds the lock on /run/zolve/zolve-service.lock"
  check "it cleaned up nothing" lacks "$scratch/second.err" "an earlier run left behind"
  check "every route, rule and table as while connected" \
    equals "$(full_stack_network_state)" "$connected_network"
  check "the resolver file as while connected" equals "$(cat /etc/resolv.conf)" "$connected_resolv"
  check "the leak guard as while connected" equals "$(nft list ruleset)" "$connected_guard"
  check "the socket and the pid file are still the first run's" full_stack_service_listening
  check "the first run still answers Connected" \
    equals "$(first_line full_stack_client '{"id":1,"body":{"type":"status"}}')" \
    '{"kind":"response","data":{"id":1,"body":{"type":"status","status":"Connected"}}}'
  check "a web request still goes through the far end" \
    equals "$(fetch "http://$TOPOLOGY_WEB/")" "peer $TOPOLOGY_FAR_END"
  full_stack_client --within 20 --until '"status":"Disconnected"' "$stop_line" >/dev/null 2>&1 ||
    fail_now "no Disconnected"
  check_nothing_left "after the stop"
  ;;
leaks)
  needs_tunnel
  leak_case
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
host-route-deleted)
  needs_tunnel
  drop_case "the network changed" delete_host_route
  ;;
split-route-deleted)
  needs_tunnel
  drop_case "the network changed" delete_split_route
  check "the watch says where traffic went" has "$scratch/service.log" \
    "network watch: traffic to 1.1.1.1 leaves via $TOPOLOGY_WORLD_ADDRESS dev $TOPOLOGY_CLIENT_LINK, outside the tunnel"
  ;;
link-down-up)
  needs_tunnel
  drop_case "the network changed" link_down_and_up restore_link
  ;;
default-route-lost)
  needs_tunnel
  drop_case "the network changed" delete_default_route restore_default_route
  check "the reconnect waited for the network" has "$scratch/service.log" "found no network"
  ;;
lower-metric-route)
  needs_tunnel
  before_connect=foreign_upper_half_route
  fault_case v2ray "$tunnel_binary" "" "$config" ROUTE_FAILED \
    "Couldn't set up the network routes for the VPN: traffic to 149.112.112.112 leaves via $TOPOLOGY_WORLD_ADDRESS dev $TOPOLOGY_CLIENT_LINK, outside the tunnel"
  ;;
policy-rule)
  needs_tunnel
  before_connect=foreign_rule
  fault_case v2ray "$tunnel_binary" "" "$config" ROUTE_FAILED \
    "Couldn't set up the network routes for the VPN: traffic to 1.1.1.1 leaves via $TOPOLOGY_WORLD_ADDRESS dev $TOPOLOGY_CLIENT_LINK, outside the tunnel"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac

service_status=0
full_stack_stop_service || service_status=$?
check "the service ends at SIGINT with status 0" equals "$service_status" 0

if ((failures)); then
  echo "$failures check(s) failed"
  echo "--- service log"; tail -n 40 "${full_stack_service_log:-$scratch/service.log}" || true
  exit 1
fi
echo "all checks passed"
