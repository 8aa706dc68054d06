#!/usr/bin/env bash
# zolve-service as a process, inside mount and network namespaces of its own
# (the machine's /run, /etc and /opt are never touched: scratch copies are
# mounted over them in the namespace).
#   run-program-tests.sh SERVICE CLIENT FAKE_CHILD
set -euo pipefail
service_binary=$1 client_binary=$2
# shellcheck source=../../../testing/facility.sh
. "$(dirname "$0")/../../../testing/facility.sh"
if [[ -z "${ZOLVE_PROGRAM_NS:-}" ]]; then
  if ! unshare -m -n true 2>/dev/null; then
    missing_facility "mount and network namespaces (unshare -m -n is not permitted here)" || exit
  fi
  ZOLVE_PROGRAM_NS=1 exec unshare -m -n --propagation private "$0" "$@"
fi

scratch=$(mktemp -d)
# The mounts go with the namespace; the copy under them is removed first.
trap 'umount -l /var/lib /etc/systemd/system /etc 2>/dev/null; rm -rf "$scratch"' EXIT
ip link set lo up
# shellcheck source=../../../testing/scratch_system.sh
. "$(dirname "$0")/../../../testing/scratch_system.sh"
scratch_system_mounts "$scratch"

# shellcheck source=../../../testing/checks.sh
. "$(dirname "$0")/../../../testing/checks.sh"
skipped=0  # or the code of a check skipped for a missing facility

folder=/opt/zolve
mkdir -p "$folder"
cp "$service_binary" "$folder/zolve-service"
cp "$client_binary" "$folder/zolve-desktop"
# An engine that reads its configuration and then stays until it is killed.
printf '#!/bin/sh\ncat >/dev/null\nexec sleep 1000\n' >"$folder/zolve-core"
chmod 755 "$folder/zolve-core"

echo "== the mode word"
set +e
"$folder/zolve-service" Console 2>"$scratch/err"; code=$?
set -e
check "a capital letter is no mode (exit 2)" test "$code" = 2
check "the usage line" grep -qx 'usage: zolve-service <install|uninstall|run|console>' "$scratch/err"
set +e
env -u NOTIFY_SOCKET "$folder/zolve-service" run 2>"$scratch/err"; code=$?
set -e
check "run without systemd fails (exit 1)" test "$code" = 1
check "run names the service manager" \
  grep -q '^zolve-service: cannot reach the service control manager: NOTIFY_SOCKET is not set' "$scratch/err"

echo "== console mode"
"$folder/zolve-service" console 2>"$scratch/console.log" &
service_pid=$!
check "the socket comes up" wait_for /run/zolve/zolve-vpn.sock
check "the pid file comes up" wait_for /run/zolve/zolve-service.pid
check "the pid file names the service" test "$(cat /run/zolve/zolve-service.pid)" = "$service_pid"
check "the pid file is root's, 0644" test "$(stat -c '%u %a' /run/zolve/zolve-service.pid)" = "0 644"
answer=$("$folder/zolve-desktop" 2>&1 || true)
check "status is answered over the socket" \
  test "$answer" = '{"kind":"response","data":{"id":1,"body":{"type":"status","status":"Disconnected"}}}'
cp "$folder/zolve-desktop" "$scratch/zolve-desktop"
check "a client outside the service's folder is refused" \
  bash -c '! "$0" >/dev/null 2>&1' "$scratch/zolve-desktop"
kill -INT "$service_pid"
set +e
wait "$service_pid"; code=$?
set -e
check "Ctrl+C ends it with exit 0" test "$code" = 0
check "Ctrl+C is logged" grep -q 'Ctrl+C received' "$scratch/console.log"
check "the tunnel is stopped on the way out" grep -q 'stopping the tunnel' "$scratch/console.log"
check "the pid file is removed" test ! -e /run/zolve/zolve-service.pid
check "the socket is removed" test ! -e /run/zolve/zolve-vpn.sock
check "the log file is written in the program folder" grep -q 'Ctrl+C received' "$folder/service.log"

echo "== run mode under a notify socket"
# Plays systemd's notify socket: prints each message until the service stops.
read_notices() {
  /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(20)
while True:
    message = s.recv(4096).decode()
    print(message.replace("\n", " "), flush=True)
    if "STATUS=stopped" in message or "STATUS=failed" in message:
        break
' "$1"
}
read_notices "$scratch/notify" >"$scratch/notify.out" &
reader=$!
wait_for "$scratch/notify"
NOTIFY_SOCKET=$scratch/notify "$folder/zolve-service" run 2>"$scratch/run.err" &
service_pid=$!
check "the run mode's pid file comes up" wait_for /run/zolve/zolve-service.pid
answer=$("$folder/zolve-desktop" 2>&1 || true)
check "the run mode answers over the socket" grep -q '"status":"Disconnected"' <<<"$answer"
kill -TERM "$service_pid"
set +e
wait "$service_pid"; code=$?
set -e
wait "$reader" || true
check "SIGTERM ends the run mode with exit 0" test "$code" = 0
check "reports: starting, ready, stopping, stopped" test "$(cat "$scratch/notify.out")" = \
  "$(printf 'STATUS=starting\nREADY=1 STATUS=running\nSTOPPING=1 STATUS=stopping\nSTATUS=stopped')"
check "the start is logged" grep -q "service starting in $folder" "$folder/service.log"
check "the end is logged" grep -q "service stopped$" "$folder/service.log"

# Runs the run mode against what HOLDER (a process) holds; the notices go to
# $scratch/notify.out and the exit status to $code.
run_against_holder() {
  rm -f "$scratch/notify"
  read_notices "$scratch/notify" >"$scratch/notify.out" &
  reader=$!
  wait_for "$scratch/notify"
  set +e
  NOTIFY_SOCKET=$scratch/notify "$folder/zolve-service" run 2>"$scratch/run.err"; code=$?
  set -e
  wait "$reader" || true
}

# Another zolve-service running: the session fails at once and says why.
"$folder/zolve-service" console 2>/dev/null &
holder=$!
wait_for /run/zolve/zolve-service.pid
run_against_holder
check "a failed session exits with 1, so Restart=on-failure acts" test "$code" = 1
check "the failure is reported with its text" grep -q \
  'STATUS=failed: another zolve-service is running: it holds the lock on /run/zolve/zolve-service.lock EXIT_STATUS=1' \
  "$scratch/notify.out"
check "the failure is logged" grep -q 'service failed: another zolve-service is running' \
  "$folder/service.log"
check "the other process's pid file is left alone" test "$(cat /run/zolve/zolve-service.pid)" = "$holder"
check "and its socket" test -S /run/zolve/zolve-vpn.sock
kill -INT "$holder"
wait "$holder" || true

# A socket that another process holds: the session fails and says why.
/usr/bin/python3 -c '
import signal, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("/run/zolve/zolve-vpn.sock")
s.listen(4)
open(sys.argv[1], "w").close()
signal.pause()
' "$scratch/socket-held" &
holder=$!
wait_for "$scratch/socket-held"
run_against_holder
check "a session without the socket exits with 1" test "$code" = 1
check "the socket's failure is reported with its text" grep -q \
  'STATUS=failed: cannot create /run/zolve/zolve-vpn.sock: another process is listening on it EXIT_STATUS=1' \
  "$scratch/notify.out"
check "the socket's failure is logged" \
  grep -q 'service failed: cannot create /run/zolve/zolve-vpn.sock' "$folder/service.log"
kill "$holder"
wait "$holder" 2>/dev/null || true
rm -f /run/zolve/zolve-vpn.sock

echo "== a killed service leaves no child"
# The engine runs as its own system user, which install would have made.
getent passwd zolve-engine >/dev/null ||
  useradd --system --no-create-home --shell /usr/sbin/nologin zolve-engine
ip link add zp0 type veth peer name zp1
ip link set zp0 up && ip link set zp1 up
ip addr add 192.0.2.2/24 dev zp0
ip route add default via 192.0.2.1 dev zp0
"$folder/zolve-service" console 2>"$scratch/kill.log" &
service_pid=$!
wait_for /run/zolve/zolve-service.pid
config=$(<"$(dirname "$0")/../../../testing/engine_config.json")
escaped=${config//\"/\\\"}
"$folder/zolve-desktop" "{\"id\":2,\"body\":{\"type\":\"saveConfig\",\"configJson\":\"$escaped\"}}" \
  '{"id":3,"body":{"type":"start"}}' >"$scratch/start.out" 2>&1 || true
children=""
has_children() {  # sets children
  children=$(cat /proc/"$service_pid"/task/*/children 2>/dev/null | tr -s ' \n' ' ')
  [[ -n ${children// /} ]]
}
until_true 10 has_children || true
check "the engine runs as the service's child" test -n "${children// /}"
kill -KILL "$service_pid"
wait "$service_pid" 2>/dev/null || true
# shellcheck disable=SC2086  # one pid a word
check "no child outlives the killed service" gone $children

echo "== install without systemd"
set +e
"$folder/zolve-service" install >"$scratch/out" 2>"$scratch/err"; code=$?
set -e
check "install fails at the manager step (exit 1)" test "$code" = 1
check "the manager step says systemd is not running" grep -qx \
  'zolve-service: cannot open the service control manager: systemd is not running on this machine (no /run/systemd/system)' \
  "$scratch/err"
unit=/etc/systemd/system/zolve-vpn.service
check "nothing is written before the manager answers: no unit" test ! -e "$unit"
check "and no clients' group" bash -c '! getent group zolve >/dev/null'
mkdir -p "$scratch/outside"
cp "$service_binary" "$scratch/outside/zolve-service"
set +e
"$scratch/outside/zolve-service" install 2>"$scratch/err"; code=$?
set -e
check "install outside /opt is refused (exit 1)" test "$code" = 1
check "the refusal names /opt" grep -q "the service must be installed inside /opt$" "$scratch/err"
check "a refused install writes no unit" test ! -e "$unit"

echo "== uninstall without systemd"
set +e
"$folder/zolve-service" uninstall 2>"$scratch/err"; code=$?
set -e
check "uninstall fails at the manager (exit 1)" test "$code" = 1

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
if ((skipped)); then
  exit "$skipped"
fi
echo "all checks passed"
