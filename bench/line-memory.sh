#!/usr/bin/env bash
# The service's resident memory (VmRSS) around clients that send lines it
# must not keep, printed, never asserted: before, at the peak (VmHWM) and
# after the clients have gone, for
#   - CLIENTS admitted clients each leaving 1,000,000 bytes of a line
#     unfinished until the service closes them (30 s), ROUNDS times;
#   - LINES over-long lines, 8 clients at a time.
#   bench/line-memory.sh [BUILD_DIR] [CLIENTS] [ROUNDS] [LINES]
#   (default build/release, 255, 3, 20000)
# Runs the real service in mount and network namespaces of its own; the
# client is copied beside it as zolve-desktop, so it is admitted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
clients=${2:-255}
rounds=${3:-3}
lines=${4:-20000}
service=$build/service/zolve-service
client=$build/bench/line-flood-client
[[ -x $service && -x $client ]] || {
  echo "build first: cmake --build --preset release --target zolve-service line-flood-client"
  exit 1
}
if [[ -z "${ZOLVE_BENCH_NS:-}" ]]; then
  ZOLVE_BENCH_NS=1 exec unshare -m -n --propagation private "$0" "$@"
fi

scratch=$(mktemp -d)
service_pid=
stop_service() {
  [[ -n $service_pid ]] || return 0
  kill -INT "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}
trap 'stop_service; cp "$scratch/service.err" /tmp/line-memory-service.err 2>/dev/null; umount -l /var/lib /etc/systemd/system /etc 2>/dev/null; rm -rf "$scratch"' EXIT
ip link set lo up
. testing/scratch_system.sh
scratch_system_mounts "$scratch"
folder=/opt/zolve
mkdir -p "$folder"
cp "$service" "$folder/zolve-service"
cp "$client" "$folder/zolve-desktop"

status_kib() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"; }
mib() { awk -v kib="$1" 'BEGIN {printf "%.1f", kib / 1024}'; }

start_service() {
  "$folder/zolve-service" console 2>"$scratch/service.err" &
  service_pid=$!
  for _ in $(seq 100); do
    [[ -e /run/zolve/zolve-service.pid ]] && return 0
    sleep 0.1
  done
  echo "the service did not come up"
  cat "$scratch/service.err"
  exit 1
}

# Settles, then prints "before peak after" in MiB around the command.
measure() {
  sleep 2
  local before peak after
  before=$(status_kib "$service_pid" VmRSS)
  # The peak is the high-water mark since this reset.
  echo 5 >"/proc/$service_pid/clear_refs"
  "$@" >"$scratch/client.out" || { cat "$scratch/client.out"; exit 1; }
  peak=$(status_kib "$service_pid" VmHWM)
  sleep 3
  after=$(status_kib "$service_pid" VmRSS)
  printf '%8s %8s %8s   %s\n' "$(mib "$before")" "$(mib "$peak")" "$(mib "$after")" \
    "$(cat "$scratch/client.out")"
}

printf '%8s %8s %8s   (MiB of VmRSS)\n' before peak after
start_service
start=$(status_kib "$service_pid" VmRSS)
for round in $(seq "$rounds"); do
  echo "round $round: $clients clients, 1,000,000 bytes of an unfinished line each"
  measure "$folder/zolve-desktop" unfinished "$clients" 1000000
done
stop_service
start_service
echo "$lines over-long lines, 8 clients at a time"
measure "$folder/zolve-desktop" overlong "$lines" 8
stop_service
echo "(the first service's VmRSS just after its start: $(mib "$start") MiB)"
