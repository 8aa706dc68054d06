# The world of the demo and the end-to-end tests: the full-stack topology of
# tools/topology, grown by what the desktop program and its page meet. Source
# it after tools/full-stack/full-stack.sh, then call world_up WORK_DIR (which
# brings the topology up too) and, at the end, topology_down.
#
# Beside the far end, the web server and the probe targets, the world holds
# (every host under one test certificate authority, $WORLD_CA):
#   198.51.100.20:443  the fake account API over HTTPS (tools/fake-account-api):
#                      the API hosts, the candidate hosts, the storage copies
#                      of the domain list, and downloads.example.test, the
#                      update server
#   198.51.100.53:443, 198.51.100.54:443
#                      unbound over DNS-over-HTTPS, the addresses of the
#                      page's DNS settings (WORLD_WEB_DNS_SERVERS): the names
#                      above, the speed-test host and the domain list's TXT
#                      record
#   198.51.100.30:443  the speed-test server (speed.example.test)
#   198.51.100.11-13   the VPN servers' ping addresses (ICMP echo, answered by
#                      ping-responder.py after 24, 61 and 148 ms), and
#                      1.1.1.1, the speed test's other ping (after 9 ms)
#   198.51.100.81:80   the topology's web server once more, as the host the
#                      user's bypass domain names (bypass.example.test)
# The client's link reaches these on their ports, as a user's machine reaches
# the provider before the VPN is up; the web server's own address stays
# reachable only through the tunnel. The world's outside DNS server
# (8.8.8.8, reached through the tunnel) answers every name of the world, as
# a public resolver would, and web.example.test for the web server: an
# engine that sniffs a connection's domain has the far end resolve it again.
# Nothing is routed off the machine.

world_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
world_root=$(cd "$world_dir/../.." && pwd)
WORLD_API=198.51.100.20
WORLD_SPEED=198.51.100.30
WORLD_DOH=(198.51.100.53 198.51.100.54)
WORLD_PINGS=(198.51.100.11 198.51.100.12 198.51.100.13)
# Each ping address's delay in ms, and the server it belongs to.
WORLD_PING_DELAYS=(24 61 148)
WORLD_PING_SERVERS=("Singapore 1" "Japan 2" "Germany 3")
WORLD_CDN_PING=1.1.1.1
WORLD_CDN_PING_DELAY=9
WORLD_BYPASS=198.51.100.81
WORLD_BYPASS_HOST=bypass.example.test
WORLD_WEB_HOST=web.example.test
WORLD_API_HOSTS=(api-1.zolve.example.test api-2.zolve.example.test cand-a.zolve.example.test
  cand-b.zolve.example.test cand-c.zolve.example.test storage-a.example.test
  storage-b.example.test downloads.example.test)
WORLD_SPEED_HOST=speed.example.test
WORLD_DOH_HOSTS=(doh-a.example.test doh-b.example.test)
WORLD_TXT_RECORD=_domains.zolve.example.test
WORLD_USER=premium@zolve.example.test
WORLD_PASSWORD=premium-password-1
# The page's resolver list, as the world's page is built with it.
WORLD_WEB_DNS_SERVERS="https://${WORLD_DOH_HOSTS[0]}/dns-query#${WORLD_DOH[0]},https://${WORLD_DOH_HOSTS[1]}/dns-query#${WORLD_DOH[1]}"
WORLD_CA=""

# The test certificate authority and one server certificate for every host.
world_pki() {  # DIR
  local dir=$1 names="" host
  for host in "${WORLD_API_HOSTS[@]}" "$WORLD_SPEED_HOST" "${WORLD_DOH_HOSTS[@]}"; do
    names+="${names:+,}DNS:$host"
  done
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=Zolve world test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=world.example.test" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$names" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
  chmod 644 "$dir/ca.pem" "$dir/server.pem" "$dir/server.key"
  WORLD_CA="$dir/ca.pem"
}

# What the API hands out: the servers (pinging in the world) and the engine
# configuration that reaches the far end; for Netherlands 4 (no ping) one
# the service refuses, its server named by a host name where the service
# takes only an IPv4 address.
WORLD_REFUSED_SERVER=4
world_api_data() {  # DIR
  local config
  config=$(topology_engine_config)
  printf '%s' "$config" >"$1/engine-config.json"
  printf '%s' "${config//\"$TOPOLOGY_FAR_END\"/\"far-end.example\"}" >"$1/refused-config.json"
  cat >"$1/servers.json" <<END
[{"id":1,"name":"${WORLD_PING_SERVERS[0]}","region":"Singapore","region_code":"SG","tier":"Free","is_premium":false,"is_connectable":true,"ping_ip_address":"${WORLD_PINGS[0]}"},
 {"id":2,"name":"${WORLD_PING_SERVERS[1]}","region":"Japan","region_code":"JP","tier":"Premium","is_premium":true,"is_connectable":true,"ping_ip_address":"${WORLD_PINGS[1]}"},
 {"id":3,"name":"${WORLD_PING_SERVERS[2]}","region":"Germany","region_code":"DE","tier":"Premium","is_premium":true,"is_connectable":false,"ping_ip_address":"${WORLD_PINGS[2]}"},
 {"id":$WORLD_REFUSED_SERVER,"name":"Netherlands 4","region":"Netherlands","region_code":"NL","tier":"Free","is_premium":false,"is_connectable":true}]
END
}

world_unbound_config() {  # DIR
  local dir=$1 host address txt
  txt=$(node "$world_dir/world-api.mjs" --print-txt)
  {
    printf 'server:\n  do-daemonize: no\n  username: ""\n  chroot: ""\n  directory: "%s"\n' "$dir"
    printf '  pidfile: ""\n  use-syslog: no\n  logfile: "%s/doh.log"\n  verbosity: 0\n' "$dir"
    printf '  num-threads: 1\n  module-config: "iterator"\n  do-ip6: no\n'
    for address in "${WORLD_DOH[@]}"; do printf '  interface: %s@443\n' "$address"; done
    printf '  https-port: 443\n  http-endpoint: "/dns-query"\n'
    printf '  tls-service-key: "%s/server.key"\n  tls-service-pem: "%s/server.pem"\n' "$dir" "$dir"
    printf '  access-control: 0.0.0.0/0 allow\n  local-zone: "." refuse\n'
    printf '  local-zone: "example.test." static\n'
    printf '  local-data: "example.test. 3600 IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 300"\n'
    for host in "${WORLD_API_HOSTS[@]}"; do printf '  local-data: "%s. 60 IN A %s"\n' "$host" "$WORLD_API"; done
    printf '  local-data: "%s. 60 IN A %s"\n' "$WORLD_SPEED_HOST" "$WORLD_SPEED"
    printf "  local-data: '%s. 60 IN TXT \"%s\"'\n" "$WORLD_TXT_RECORD" "$txt"
    printf 'remote-control:\n  control-enable: no\n'
  } >"$dir/doh.conf"
}

# The world's names for the outside DNS server of the topology.
world_outside_dns() {
  local host
  printf '  local-zone: "example.test." static\n'
  for host in "${WORLD_API_HOSTS[@]}"; do printf '  local-data: "%s. 60 IN A %s"\n' "$host" "$WORLD_API"; done
  printf '  local-data: "%s. 60 IN A %s"\n' "$WORLD_SPEED_HOST" "$WORLD_SPEED" \
    "${WORLD_DOH_HOSTS[0]}" "${WORLD_DOH[0]}" "${WORLD_DOH_HOSTS[1]}" "${WORLD_DOH[1]}" \
    "$WORLD_WEB_HOST" "$TOPOLOGY_WEB" "$WORLD_BYPASS_HOST" "$WORLD_BYPASS"
}

world_up() {  # WORK_DIR
  local work=$1 address
  TOPOLOGY_DNS_EXTRA=$(world_outside_dns)
  topology_up "$work" || return 1
  local hosts=hosts
  in_world ip link show hosts >/dev/null 2>&1 || hosts=lo
  for address in "$WORLD_API" "$WORLD_SPEED" "${WORLD_DOH[@]}" "${WORLD_PINGS[@]}" "$WORLD_BYPASS"; do
    in_world ip addr add "$address/32" dev "$hosts"
  done
  # Before the drop of the topology's firewall: the provider's ports and
  # the servers' pings.
  local https="$WORLD_API, $WORLD_SPEED, ${WORLD_DOH[0]}, ${WORLD_DOH[1]}"
  local pings="${WORLD_PINGS[0]}, ${WORLD_PINGS[1]}, ${WORLD_PINGS[2]}, $WORLD_CDN_PING"
  in_world nft insert rule inet world input iifname zw0 ip daddr "{ $https }" tcp dport 443 accept
  in_world nft insert rule inet world input iifname zw0 ip daddr "{ $pings }" icmp type echo-request accept
  in_world nft insert rule inet world input iifname zw0 ip daddr "$WORLD_BYPASS" tcp dport 80 accept

  world_pki "$work"
  world_api_data "$work"
  mkdir -p "$work/downloads"
  world_server "$work/api.log" node "$world_dir/world-api.mjs" --listen "$WORLD_API" \
    --cert "$work/server.pem" --key "$work/server.key" --engine-config "$work/engine-config.json" \
    --servers "$work/servers.json" --downloads "$work/downloads" \
    --server-config "$WORLD_REFUSED_SERVER=$work/refused-config.json"
  # The servers' pings come back after their own delays, as from far away.
  in_world sysctl -qw net.ipv4.icmp_echo_ignore_all=1
  local i answers=("$WORLD_CDN_PING=$WORLD_CDN_PING_DELAY")
  for i in "${!WORLD_PINGS[@]}"; do answers+=("${WORLD_PINGS[i]}=${WORLD_PING_DELAYS[i]}"); done
  world_server "$work/pings.log" /usr/bin/python3 "$world_dir/ping-responder.py" "${answers[@]}"
  world_unbound_config "$work"
  world_server "$work/doh.log" unbound -d -c "$work/doh.conf"
  world_server "$work/speed.log" /usr/bin/python3 "$world_root/app/src/transport/tests/speed_test_server.py" \
    --cert "$work/server.pem" --key "$work/server.key" --listen "$WORLD_SPEED" --port 443

  topology_wait_listening tcp "$WORLD_API:443" &&
    topology_wait_listening tcp "${WORLD_DOH[0]}:443" &&
    topology_wait_listening tcp "$WORLD_SPEED:443"
}

# A test hook of the world's API (see world-api.mjs), from the world itself.
world_api_hook() {  # HOOK JSON
  in_world curl -s --max-time 5 --cacert "$WORLD_CA" --resolve "api-1.zolve.example.test:443:127.0.0.1" \
    -X POST --data "$2" "https://api-1.zolve.example.test/__world/$1"
}

# The update server's signed test package, for a journey that offers an
# update (the others meet the version answer as it is, with nothing newer):
# a minisign key pair of the world, the package as the updater's platform
# names it, its signature beside it (.sig, the base64 text of minisign's
# file, as the update server publishes it) and a manifest naming both. The
# test build's settings that trust them are exported (the journey's program
# takes them when it starts); WORLD_UPDATE_* say what the world offers.
WORLD_UPDATE_VERSION=1.7.0
WORLD_UPDATE_NOTES="Zolve 1.7.0: a required update of the world."
WORLD_UPDATE_PACKAGE="" WORLD_UPDATE_SIGNATURE="" WORLD_UPDATE_URL=""
world_update_package() {  # WORK_DIR
  local work=$1 keys=$1/update-keys name=Zolve_${WORLD_UPDATE_VERSION}_amd64.deb
  mkdir -p "$keys"
  minisign -G -W -f -p "$keys/updater.pub" -s "$keys/updater.key" >/dev/null || return 1
  WORLD_UPDATE_PACKAGE=$work/downloads/$name
  { printf 'Zolve %s test package\n' "$WORLD_UPDATE_VERSION"; head -c 65536 /dev/urandom; } \
    >"$WORLD_UPDATE_PACKAGE"
  minisign -S -s "$keys/updater.key" -m "$WORLD_UPDATE_PACKAGE" -x "$keys/$name.minisig" \
    </dev/null >/dev/null || return 1
  WORLD_UPDATE_SIGNATURE=$(base64 -w0 "$keys/$name.minisig")
  printf '%s' "$WORLD_UPDATE_SIGNATURE" >"$WORLD_UPDATE_PACKAGE.sig"
  WORLD_UPDATE_URL=https://downloads.example.test/$name
  printf '{"version":"%s","notes":"%s","pub_date":"%s","platforms":{"linux-x86_64":{"url":"%s","signature":"%s"}}}\n' \
    "$WORLD_UPDATE_VERSION" "$WORLD_UPDATE_NOTES" "$(date -u +%FT%TZ)" "$WORLD_UPDATE_URL" \
    "$WORLD_UPDATE_SIGNATURE" >"$work/downloads/latest.json"
  export ZOLVE_TEST_UPDATE_URLS=https://downloads.example.test/latest.json
  ZOLVE_TEST_UPDATER_PUBKEY=$(base64 -w0 "$keys/updater.pub")
  export ZOLVE_TEST_UPDATER_PUBKEY
}

# From now on the version answer requires the world's package: its version
# is both the latest and the minimum, with its installer's address.
world_update_offer() {
  export WORLD_UPDATE_NOTES
  world_api_hook versions "{\"version\":\"$WORLD_UPDATE_VERSION\",\"minimum_required_version\":\"$WORLD_UPDATE_VERSION\",\"release_notes\":\"$WORLD_UPDATE_NOTES\",\"direct_download_url\":\"$WORLD_UPDATE_URL\"}" >/dev/null
}

# After a connection: no table, adapter, route, rule or child process of it
# is left (the service itself may run on): every route and rule is as it
# was before the service first started. Prints what it finds.
world_nothing_left() {
  local left=0 changes
  nft list table inet zolve >/dev/null 2>&1 && { echo "   table inet zolve is still there"; left=1; }
  ip link show Zolve >/dev/null 2>&1 && { echo "   the Zolve adapter is still there"; left=1; }
  if ! changes=$(full_stack_network_changes); then
    echo "   routes and rules changed since before the service started:"
    printf '%s\n' "$changes" | sed 's/^/     /'
    left=1
  fi
  if [[ -n $full_stack_service_pid && -n $(full_stack_descendants "$full_stack_service_pid") ]]; then
    echo "   children of the service left"; left=1
  fi
  ((left == 0)) && echo "   no route, table, adapter or process of the connection is left"
  return "$left"
}
