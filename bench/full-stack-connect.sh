#!/usr/bin/env bash
# The connect path of the real stack, measured (printed, never asserted):
# for each of N connects, the time from `start` to `Connected` split by the
# service log's timestamps into the platform's waits (the engine's listener,
# the adapter, the settle delay and the probe) and the service's own steps;
# and the resident memory (VmRSS) of the service idle and connected, beside
# the engine's and the tunnel program's.
#   bench/full-stack-connect.sh [BUILD_DIR] [N]   (default build/release, 5)
# Runs in mount and network namespaces of its own, over tools/topology.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
rounds=${2:-5}
if [[ -z "${ZOLVE_BENCH_NS:-}" ]]; then
  [[ -x $build/service/zolve-service && -x $build/tools/tunnel-stand-in/zolve-tunnel-stand-in ]] || {
    echo "build first: cmake --build --preset release --target zolve-service zolve-test-client zolve-tunnel-stand-in"
    exit 1
  }
fi
. tools/full-stack/full-stack.sh
full_stack_enter_namespaces ZOLVE_BENCH_NS "$0" "$@"

scratch=$(mktemp -d)
trap 'full_stack_down; umount -l /var/lib /etc/systemd/system /etc 2>/dev/null || true; rm -rf "$scratch"' EXIT
full_stack_scratch_system "$scratch"
topology_up "$scratch/topology"
full_stack_install "$build/service/zolve-service" "$build/service/zolve-test-client" v2ray \
  "$build/tools/tunnel-stand-in/zolve-tunnel-stand-in"
full_stack_start_service "$scratch/service.log"

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
sleep 1
idle_rss=$(rss "$full_stack_service_pid")
config=$(topology_engine_config)
full_stack_client "$(full_stack_save_request 2 "$config")" >/dev/null

for round in $(seq "$rounds"); do
  : >"$ZOLVE_FOLDER/service.log"
  full_stack_client --within 60 --until '"status":"Connected"' '{"id":3,"body":{"type":"start"}}' \
    >/dev/null
  # One request's round trip through the tunnel stands for a probe's.
  probe_ms=$(curl -s -o /dev/null -w '%{time_total}' --max-time 5 "http://1.1.1.1/" |
    awk '{printf "%d", $1 * 1000}')
  connected_rss=$(rss "$full_stack_service_pid")
  engine_rss=0 launcher_rss=0 tunnel_rss=0
  for pid in $(full_stack_descendants "$full_stack_service_pid"); do
    case "$(cat /proc/"$pid"/comm)" in
    v2ray) engine_rss=$(rss "$pid") ;;
    zolve-core) launcher_rss=$(rss "$pid") ;;
    hev-socks5-tunn*) tunnel_rss=$(rss "$pid") ;;
    esac
  done
  cp "$ZOLVE_FOLDER/service.log" "$scratch/round-$round.log"
  echo "$round $probe_ms $connected_rss $engine_rss $launcher_rss $tunnel_rss" >>"$scratch/rounds"
  full_stack_client --within 30 --until '"status":"Disconnected"' '{"id":4,"body":{"type":"stop"}}' \
    >/dev/null
done

/usr/bin/python3 - "$scratch" "$idle_rss" <<'END'
import datetime, statistics, sys
scratch, idle_rss = sys.argv[1], int(sys.argv[2])
SETTLE_MS = 1000

def stamp(line):
    return datetime.datetime.strptime(line[:23], "%Y-%m-%dT%H:%M:%S.%f")

def ms(a, b):
    return (b - a).total_seconds() * 1000

rows = []
for fields in open(f"{scratch}/rounds"):
    round_, probe, service_rss, engine_rss, launcher_rss, tunnel_rss = map(int, fields.split())
    log = open(f"{scratch}/round-{round_}.log").read().splitlines()
    first = lambda text: next(stamp(l) for l in log if text in l)
    last = lambda text: [stamp(l) for l in log if text in l][-1]
    t_start = first("status: Connecting")
    t_engine = first("zolve-core: ")           # the engine's first line
    t_tunnel = first("hev-socks5-tunnel: ")    # the tunnel runs: the listener was seen
    t_up = first("adapter Zolve is up")        # the adapter is up
    t_guard = last("flushed the DNS cache")    # routes, DNS and the guard are done
    t_connected = first("status: Connected")
    total = ms(t_start, t_connected)
    # Route lookup, host route, the spawn, the launcher's and v2ray's start:
    # the service's share is the first two, not told apart from the log.
    engine_start = ms(t_start, t_engine)
    engine_wait = ms(t_engine, t_tunnel)       # until its port answers (polled every 500 ms)
    adapter_wait = ms(t_tunnel, t_up)
    steps = ms(t_up, t_guard)                  # split routes, DNS, the leak guard
    after_settle = ms(t_guard, t_connected) - SETTLE_MS
    own = steps + max(0.0, after_settle - probe)
    rows.append((total, engine_start, engine_wait, adapter_wait, probe, own,
                 service_rss, engine_rss, launcher_rss, tunnel_rss))
    print(f"connect {round_}: start->Connected {total:.0f} ms: engine start {engine_start:.0f},"
          f" its listener {engine_wait:.0f}, adapter {adapter_wait:.0f}, settle {SETTLE_MS},"
          f" probe {probe}; the service's own steps {own:.0f} (routes, DNS and guard {steps:.0f})")
med = lambda i: statistics.median(r[i] for r in rows)
print(f"median of {len(rows)}: start->Connected {med(0):.0f} ms; platform waits: engine start"
      f" {med(1):.0f}, its listener {med(2):.0f}, adapter {med(3):.0f}, settle {SETTLE_MS},"
      f" probe {med(4):.0f}; the service's own steps {med(5):.0f} ms")
print(f"resident memory (VmRSS): service idle {idle_rss} kB, connected {med(6):.0f} kB;"
      f" engine v2ray {med(7):.0f} kB + its launcher {med(8):.0f} kB; tunnel stand-in {med(9):.0f} kB")
END
