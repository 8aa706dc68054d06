# The full stack's network, shared by the full-stack tests and the demo.
# Source it, then call topology_up WORK_DIR and, at the end, topology_down.
#
# The caller runs as root in a network and mount namespace of its own: that
# namespace is the `client` side (the service, the engine, the tunnel). A
# second namespace, `world` (named zolve-world-PID, so runs never meet), is
# joined to it by a veth pair on 192.0.2.0/24 and holds, on a dummy interface:
#   203.0.113.7:443  the engine's far end (v2ray, VMess inbound)
#   1.1.1.1:80, 1.0.0.1:80, 198.51.100.80:80
#                    a web server that answers with the peer address it saw
#   8.8.8.8:53, 9.9.9.9:53
#                    a DNS server answering web.zolve.test (unbound)
# The world answers the client's link only on the far end's port, so only
# what crossed the engine reaches anything. Nothing is routed off the machine.
# The client's /etc/resolv.conf must be a scratch file of the caller's mount
# namespace; it is written to name the link's DNS server 192.0.2.1.

topology_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../testing/checks.sh
. "$topology_dir/../../testing/checks.sh"
TOPOLOGY_WORLD="zolve-world-$$"
TOPOLOGY_CLIENT_LINK=zc0
TOPOLOGY_CLIENT_ADDRESS=192.0.2.2
TOPOLOGY_WORLD_ADDRESS=192.0.2.1
TOPOLOGY_FAR_END=203.0.113.7
TOPOLOGY_WEB=198.51.100.80
TOPOLOGY_WEB_NAME=web.zolve.test
TOPOLOGY_OUTSIDE_DNS=9.9.9.9
TOPOLOGY_WORLD_V6=2001:db8::1
TOPOLOGY_USER_ID=7c3f1e2a-95d4-4b6e-8a10-2f4c6d8e0b13
# More lines of the DNS server's unbound configuration, from a caller that
# grows the world (world.sh), set before topology_up.
TOPOLOGY_DNS_EXTRA=${TOPOLOGY_DNS_EXTRA:-}
topology_pids=()

in_world() { nsenter --net="/run/netns/$TOPOLOGY_WORLD" "$@"; }
# Starts a server in the world in the background, its pid kept for the end
# (nsenter itself, not a subshell, so the pid is the server's own).
world_server() {  # LOG COMMAND...
  local log=$1
  shift
  nsenter --net="/run/netns/$TOPOLOGY_WORLD" "$@" >>"$log" 2>&1 </dev/null &
  topology_pids+=($!)
}

# The engine configuration the client's service receives: its SOCKS inbound
# and one VMess outbound to the far end.
topology_engine_config() {
  printf '%s' '{"log":{"loglevel":"warning"},"inbounds":[{"tag":"socks-in","protocol":"socks","listen":"127.0.0.1","port":10808,"settings":{"auth":"noauth","udp":true}}],"outbounds":[{"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"'"$TOPOLOGY_FAR_END"'","port":443,"users":[{"id":"'"$TOPOLOGY_USER_ID"'","alterId":0,"security":"auto"}]}]}}]}'
}

topology_listening() {  # SS_FLAGS ADDRESS:PORT
  listed "" in_world ss -H "$1" "src $2"
}

topology_wait_listening() {  # PROTO ADDRESS:PORT: up to 10 s
  local flag=-ltn
  [[ $1 == udp ]] && flag=-lun
  until_true 10 topology_listening "$flag" "$2" && return 0
  echo "topology: nothing listens on $1 $2 in $TOPOLOGY_WORLD" >&2
  return 1
}

topology_up() {  # WORK_DIR
  local work=$1
  mkdir -p "$work"
  ip link set lo up
  ip netns add "$TOPOLOGY_WORLD"
  in_world ip link set lo up
  ip link add "$TOPOLOGY_CLIENT_LINK" type veth peer name zw0
  ip link set zw0 netns "$TOPOLOGY_WORLD"
  ip addr add "$TOPOLOGY_CLIENT_ADDRESS/24" dev "$TOPOLOGY_CLIENT_LINK"
  ip -6 addr add 2001:db8::2/64 dev "$TOPOLOGY_CLIENT_LINK" nodad
  ip link set "$TOPOLOGY_CLIENT_LINK" up
  ip route add default via "$TOPOLOGY_WORLD_ADDRESS" dev "$TOPOLOGY_CLIENT_LINK"
  in_world ip addr add "$TOPOLOGY_WORLD_ADDRESS/24" dev zw0
  in_world ip -6 addr add "$TOPOLOGY_WORLD_V6/64" dev zw0 nodad
  in_world ip link set zw0 up
  # The hosts' addresses go on a dummy interface, or on the world's loopback
  # where the kernel has no dummy driver: either way they are local to it.
  local hosts=hosts host
  in_world ip link add hosts type dummy 2>/dev/null || hosts=lo
  for host in "$TOPOLOGY_FAR_END" 1.1.1.1 1.0.0.1 8.8.8.8 "$TOPOLOGY_OUTSIDE_DNS" "$TOPOLOGY_WEB"; do
    in_world ip addr add "$host/32" dev "$hosts"
  done
  in_world ip link set "$hosts" up
  # The client's link reaches the far end's port and nothing else.
  in_world nft -f - <<END
table inet world {
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "zw0" ct state established,related accept
    iifname "zw0" ip daddr $TOPOLOGY_FAR_END tcp dport 443 accept
    iifname "zw0" meta l4proto ipv6-icmp accept
    iifname "zw0" drop
  }
}
END

  cat >"$work/far-end.json" <<END
{"log":{"loglevel":"warning"},
 "inbounds":[{"listen":"$TOPOLOGY_FAR_END","port":443,"protocol":"vmess",
   "settings":{"clients":[{"id":"$TOPOLOGY_USER_ID","alterId":0}]}}],
 "outbounds":[{"protocol":"freedom","sendThrough":"$TOPOLOGY_FAR_END"}]}
END
  world_server "$work/far-end.log" v2ray -config "$work/far-end.json"
  world_server "$work/web.log" /usr/bin/python3 "$topology_dir/web-server.py"
  cat >"$work/unbound.conf" <<END
server:
  interface: 8.8.8.8
  interface: $TOPOLOGY_OUTSIDE_DNS
  port: 53
  do-ip6: no
  access-control: 0.0.0.0/0 allow
  chroot: ""
  username: ""
  directory: "$work"
  pidfile: ""
  use-syslog: no
  logfile: "$work/dns.log"
  verbosity: 0
  log-queries: yes
  module-config: "iterator"
  local-zone: "zolve.test." static
  local-data: "$TOPOLOGY_WEB_NAME. 60 IN A $TOPOLOGY_WEB"
$TOPOLOGY_DNS_EXTRA
remote-control:
  control-enable: no
END
  world_server "$work/dns.log" unbound -d -c "$work/unbound.conf"

  rm -f /etc/resolv.conf
  printf 'nameserver %s\n' "$TOPOLOGY_WORLD_ADDRESS" >/etc/resolv.conf

  topology_wait_listening tcp "$TOPOLOGY_FAR_END:443" &&
    topology_wait_listening tcp "0.0.0.0:80" &&
    topology_wait_listening udp "8.8.8.8:53"
}

topology_down() {
  local pid
  for pid in "${topology_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${topology_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  topology_pids=()
  ip netns del "$TOPOLOGY_WORLD" 2>/dev/null || true
  ip link del "$TOPOLOGY_CLIENT_LINK" 2>/dev/null || true
}
