#!/usr/bin/env bash
# zolve-desktop (its test build) as a process: on the private X server and
# window manager of window_env.sh, on a session bus of its own (no service of
# the machine can be started on it) with the recording notification server,
# against the fake service of fake_service.py, with gnome-keyring as the
# Secret Service.
#   run-program-tests.sh PROGRAM FAKE_SERVICE NOTIFICATION_SERVER BUS_CONFIG WEBDRIVER_CASE
#     SNI_WATCHER
set -euo pipefail
program=$1 fake_service=$2 notification_server=$3 bus_config=$4 webdriver_case=$5
sni_watcher=$6
if [[ -z "${ZOLVE_PROGRAM_BUS:-}" ]]; then
  ZOLVE_PROGRAM_BUS=1 exec dbus-run-session --config-file="$bus_config" -- "$0" "$@"
fi

work=$(mktemp -d)
export ZOLVE_TEST_SOCKET="$work/zolve-vpn.sock" ZOLVE_TEST_PID_FILE="$work/zolve-service.pid"
export ZOLVE_TEST_DATA="$work/data" ZOLVE_TEST_CACHE="$work/cache"
record="$work/requests.jsonl"
fake_pid="" program_pid=""
cleanup() {
  for pid in $program_pid $fake_pid ${driver_pid:-} ${keyring_pid:-} ${watcher_pid:-} ${notifier_pid:-}; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# A first load under ASan on a loaded machine takes tens of seconds.
limit=90
# The quit budget of every run but the one that waits it out: a quit that
# waited for it would take 30 s, so "at once" is anything under half of that,
# however loaded the machine.
long_budget=30
export ZOLVE_TEST_QUIT_DEADLINE_MS=$((long_budget * 1000))
at_once=$((long_budget / 2))
# shellcheck source=../../../../testing/checks.sh
. "$(dirname "$0")/../../../../testing/checks.sh"
now() { date +%s%N; }
# When run_app returned, by the program's last line (the process's own
# teardown, slow on a loaded machine, does not count).
returned_at() { sed -n 's/^run_app returned: //p' "$work/$1.err"; }
returned_within() {  # returned_within NAME START SECONDS
  awk -v start="$2" -v end="$(returned_at "$1")" -v limit="$3" \
    'BEGIN { exit !(end != "" && (end - start) / 1e9 < limit) }'
}
returned_after() {  # returned_after NAME START SECONDS
  awk -v start="$2" -v end="$(returned_at "$1")" -v limit="$3" \
    'BEGIN { exit !(end != "" && (end - start) / 1e9 >= limit) }'
}
running() { kill -0 "$1" 2>/dev/null; }
not_running() { ! kill -0 "$1" 2>/dev/null; }
requests_of() {
  if [[ -f $record ]]; then grep -c "\"type\":\"$1\"" "$record" || true; else echo 0; fi
}
at_least() { [[ $(requests_of "$1") -ge $2 ]]; }

notifications="$work/notifications.jsonl"
/usr/bin/python3 "$notification_server" "$notifications" >"$work/notifier.out" 2>&1 &
notifier_pid=$!
check "the notification server is up" until_true 20 grep -q ready "$notifications"

# The Secret Service for the storage key: gnome-keyring with its login
# collection unlocked, in the scratch home of window_env.sh.
printf 'zolve-test-password' | gnome-keyring-daemon --unlock --foreground --components=secrets \
  >"$work/keyring.out" 2>&1 &
keyring_pid=$!
secrets_owned() {
  listed 'boolean true' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets
}
check "the keyring is up" until_true 20 secrets_owned

# A StatusNotifier watcher that counts as a host: the tray registers its item
# with it, and the item's title is the tray's tooltip.
/usr/bin/python3 "$sni_watcher" "$work/watcher.ready" >"$work/watcher.out" 2>&1 &
watcher_pid=$!
check "the tray host is up" until_true 20 test -s "$work/watcher.ready"
sni_host="$(dirname "$sni_watcher")/sni_host.py"
tray_items() { /usr/bin/python3 "$sni_host" items 2>/dev/null || true; }  # oldest first
tray_title() { /usr/bin/python3 "$sni_host" title 2>/dev/null || true; }  # the newest item's
tray_shows() { [[ $(tray_title) == "$1" ]]; }

start_service() {  # start_service [--status NAME] [--stuck]
  rm -f "$record" "$record.peers" "$ZOLVE_TEST_PID_FILE"
  /usr/bin/python3 "$fake_service" "$ZOLVE_TEST_SOCKET" "$ZOLVE_TEST_PID_FILE" "$record" "$@" &
  fake_pid=$!
  until_true 20 test -s "$ZOLVE_TEST_PID_FILE"
}
stop_service() {
  [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  fake_pid=""
  rm -f "$ZOLVE_TEST_SOCKET" "$ZOLVE_TEST_PID_FILE"
}
start_program() {  # start_program NAME: its output goes to $work/NAME.err
  "$program" >"$work/$1.out" 2>"$work/$1.err" &
  program_pid=$!
}
main_window() { first_line xdotool search --onlyvisible --name '^Zolve$'; }
has_window() { [[ -n $(main_window) ]]; }
# The page has read the status: the handshake, then the page's own request.
page_read_status() { at_least status 2; }
close_window() {
  local window
  window=$(main_window)
  if [[ -z $window ]]; then
    echo "FAILED: no main window to close"
    failures=$((failures + 1))
    return 0
  fi
  # The window manager's close request (_NET_CLOSE_WINDOW), as its title
  # bar's close button and Alt+F4 make it: the program gets WM_DELETE_WINDOW.
  # Not a key sent with XTEST: on a fresh X server the window manager missed
  # the first such key now and then (about 1 start in 20 under load).
  if ! wmctrl -i -c "$window"; then
    echo "FAILED: the window manager took no close request for $window"
    failures=$((failures + 1))
  fi
}
wait_exit() {  # wait_exit PID: waits (killing it after the limit), and sets code
  if ! until_true $limit not_running "$1"; then
    echo "FAILED: the program did not end"
    failures=$((failures + 1))
    kill -KILL "$1" 2>/dev/null || true
  fi
  code=0
  wait "$1" || code=$?
}

echo "== start with no service"
start_program no-service
check "the window comes up" until_true $limit has_window
check "the page read its status (no connection)" until_true $limit grep -q "vpn service unreachable" "$work/no-service.err"
check "no start-up failure" bash -c "! grep -q 'error while building\|failed to build' '$work/no-service.err'"
check "still running" running "$program_pid"
check "the tray shows Disconnected" until_true 20 tray_shows "Zolve — Disconnected"
started=$(now)
close_window
wait_exit "$program_pid"
check "closing the window ends it at once (Disconnected)" returned_within no-service "$started" $at_once
check "exit code 0" test "$code" = 0
program_pid=""

echo "== close the window while Disconnected"
start_service --status Disconnected
start_program disconnected
check "the page read its status from the service" until_true $limit page_read_status
started=$(now)
close_window
wait_exit "$program_pid"
check "the program ends at once" returned_within disconnected "$started" $at_once
check "exit code 0" test "$code" = 0
check "no stop was sent" test "$(requests_of stop)" = 0
program_pid=""
stop_service

echo "== a second start"
start_service --status Disconnected
start_program first
check "the first window comes up" until_true $limit has_window
first_window=$(main_window)
xdotool windowminimize --sync "$first_window"
check "the window is minimised" until_true 10 bash -c '[[ -z $(xdotool search --onlyvisible --name "^Zolve$") ]]'
first_pid=$program_pid
check "the first instance has its tray" until_true 20 tray_shows "Zolve — Disconnected"
items_before=$(tray_items | wc -l)
set +e
timeout $limit "$program" >"$work/second.out" 2>"$work/second.err"
second_code=$?
set -e
check "the second start ends with 0" test "$second_code" = 0
check "the second start leaves the bus without a GLib warning" \
  bash -c "! grep -q GLib '$work/second.err'"
check "the first window is shown again" until_true 20 has_window
check "it is the first instance's window" test "$(main_window)" = "$first_window"
check "one main window" test "$(xdotool search --name '^Zolve$' | wc -l)" = 1
check "the first instance runs on" running "$first_pid"
check "the second start made no tray item" test "$(tray_items | wc -l)" = "$items_before"
close_window
wait_exit "$first_pid"
check "exit code 0" test "$code" = 0
program_pid=""
stop_service

echo "== a stale XDG_RUNTIME_DIR, and WebKit's inspector asked for"
start_service --status Disconnected
XDG_RUNTIME_DIR="$work/gone" WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9222 \
  WEBKIT_INSPECTOR_SERVER=127.0.0.1:9223 start_program stale-runtime
check "the window comes up" until_true $limit has_window
check "no inspector listens" bash -c '[[ -z $(ss -Hltn "( sport = :9222 or sport = :9223 )") ]]'
check "one line says which runtime folder is used instead" \
  grep -q "^the runtime folder $work/gone (XDG_RUNTIME_DIR) cannot be read: No such file or directory; using .*/com.zolvevpn.desktop/runtime instead$" "$work/stale-runtime.err"
check "the tray comes up" until_true 20 tray_shows "Zolve — Disconnected"
close_window
wait_exit "$program_pid"
check "exit code 0" test "$code" = 0
program_pid=""
stop_service

echo "== close the window while Connected"
start_service --status Connected
start_program connected
check "the page read its status from the service" until_true $limit page_read_status
started=$(now)
close_window
check "the window closes" until_true 10 bash -c '! xdotool search --name "^Zolve$" >/dev/null 2>&1'
wait_exit "$program_pid"
check "the service got a stop" test "$(requests_of stop)" = 1
check "the program ends without waiting out the budget" returned_within connected "$started" $at_once
check "exit code 0" test "$code" = 0
check "no deadline line" bash -c "! grep -q 'did not stop' '$work/connected.err'"
program_pid=""
stop_service

echo "== a service that never reports Disconnected"
start_service --status Connected --stuck
# The shipped budget, 3 s.
unset ZOLVE_TEST_QUIT_DEADLINE_MS
start_program stuck
export ZOLVE_TEST_QUIT_DEADLINE_MS=$((long_budget * 1000))
check "the page read its status from the service" until_true $limit page_read_status
started=$(now)
close_window
wait_exit "$program_pid"
check "the service got a stop" test "$(requests_of stop)" = 1
check "the program ends after the 3 s budget" returned_after stuck "$started" 3
# Without the budget it would wait until killed at the limit.
check "the budget ends the wait" returned_within stuck "$started" $(((3 + limit) / 2))
check "the deadline line" grep -qx "the VPN did not stop within 3s; quitting anyway" "$work/stuck.err"
check "exit code 0" test "$code" = 0
program_pid=""
stop_service

echo "== SIGTERM while Connected"
start_service --status Connected
start_program sigterm
check "the page read its status from the service" until_true $limit page_read_status
started=$(now)
kill -TERM "$program_pid"
wait_exit "$program_pid"
check "the service got a stop" test "$(requests_of stop)" = 1
check "the program ends without waiting out the budget" returned_within sigterm "$started" $at_once
check "exit code 0" test "$code" = 0
program_pid=""
stop_service

echo "== WebKitWebDriver: the page starts the VPN"
start_service --status Disconnected
WebKitWebDriver --port=4444 >"$work/driver.out" 2>&1 &
driver_pid=$!
check "the driver listens" until_true 20 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4444' 2>/dev/null
check "the status reaches the page" \
  /usr/bin/python3 "$webdriver_case" http://127.0.0.1:4444 "$program" $limit
check "the service got a start" test "$(requests_of start)" = 1
check "the status reaches the tray" until_true 20 tray_shows "Zolve — Connected"
# The driver started the program: the service knows its pid.
driven=$(head -1 "$record.peers")
if running "$driven"; then
  kill -TERM "$driven"
  check "SIGTERM ends the driven program" until_true 10 not_running "$driven"
fi
check "and it stopped the VPN first" test "$(requests_of stop)" = 1
kill "$driver_pid" 2>/dev/null || true
wait "$driver_pid" 2>/dev/null || true
driver_pid=""
stop_service

if ((failures > 0)); then
  echo "$failures check(s) failed; the program's output is in $work"
  for f in "$work"/*.err; do echo "--- $f"; tail -20 "$f"; done
  exit 1
fi
echo "all checks passed"
