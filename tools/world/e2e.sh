#!/usr/bin/env bash
# One end-to-end journey of the whole product: the world of world.sh, the
# service, the engine and the tunnel program installed in a scratch /opt, and
# zolve-desktop's real window on a private Xvfb driven through WebKitWebDriver
# as a user would. After the journey, no route, table, adapter or process of
# the connection may be left. The last screen is kept as SHOTS/JOURNEY.png.
#
#   e2e.sh JOURNEY SHOTS SERVICE DESKTOP_WORLD_BUILD TUNNEL
#
# Runs as root inside mount and network namespaces of its own; the machine's
# /opt, /run, /etc and network are never touched.
set -euo pipefail
if [[ -z "${ZOLVE_E2E_NS:-}" ]]; then
  export ZOLVE_E2E_NS=1
  exec unshare -m -n --propagation private "$0" "$@"
fi
journey=$1 shots=$2 service=$3 desktop=$4 tunnel=$5
mkdir -p "$shots"
here=$(cd "$(dirname "$0")" && pwd)
ZOLVE_FOLDER=/opt/zolve
. "$here/../full-stack/full-stack.sh"
. "$here/world.sh"
. "$here/desktop.sh"
. "$here/step-group.sh"
scratch=$(mktemp -d)
export ZOLVE_DRIVE_SESSION="$scratch/session" ZOLVE_DRIVE_NAME=$journey
# A loaded machine under the sanitizers: a first load takes tens of seconds.
limit=120
finish() {
  local code=$?
  trap - EXIT INT TERM
  stop_group
  desktop_down
  # The service's own exit status at SIGINT: a sanitizer's report at its
  # exit, or any other failure there, fails the journey.
  full_stack_stop_service || { echo "FAILED: zolve-service did not end cleanly"; code=1; }
  if ((code)); then
    echo "FAILED: $journey (exit $code); the logs:"
    for log in "$scratch"/service.log "$scratch"/desktop/desktop.log "$scratch"/world/api.log; do
      [[ -f $log ]] && { echo "--- $log"; tail -25 "$log"; }
    done
    # Kept beside the screenshots, for CI's artefacts.
    mkdir -p "$shots/$journey-logs"
    find "$scratch" -name '*.log' -exec cp {} "$shots/$journey-logs/" \; 2>/dev/null || true
  fi
  topology_down
  umount -l /var/lib /etc/systemd/system /etc 2>/dev/null || true
  rm -rf "$scratch"
  exit "$code"
}
# SIGINT or SIGTERM stops the driver at once (it says where) and tears the
# world down, ending the run with 130 or 143.
trap finish EXIT
trap 'stop_group INT; exit 130' INT
trap 'stop_group TERM; exit 143' TERM

drive() { in_group desktop_drive "$1" "$shots" "$limit"; }
step() { echo "== $*"; }

full_stack_scratch_system "$scratch"
world_up "$scratch/world"
full_stack_install "$service" "$desktop" v2ray "$tunnel"
full_stack_start_service "$scratch/service.log"
desktop_up "$scratch/desktop" --xvfb

# The journeys: each drives the window in steps of drive.py, with what the
# world does between them.
case "$journey" in
home-connect)
  step "first run (language, onboarding, sign-in by password), connect and disconnect from home"
  drive sign-in,servers,connect,fetch,disconnect
  desktop_quit
  ;;
quit-connected)
  step "quit while connected stops the VPN first"
  drive sign-in,connect
  desktop_quit
  echo "   zolve-desktop has ended with status 0"
  ;;
engine-killed)
  step "the engine killed while connected: the reconnect shown, then Connected"
  drive sign-in,connect,watch-status
  engine=$(full_stack_child_running v2ray)
  kill -KILL "$engine"
  echo "   killed the engine (pid $engine)"
  drive reconnect-shown,fetch,disconnect
  desktop_quit
  ;;
service-stopped)
  step "the service stopped while connected: unavailable on screen, nothing leaks, connect works again"
  drive sign-in,connect,watch-status
  full_stack_stop_service
  echo "   zolve-service stopped"
  world_nothing_left
  # For a moment the world lets the client's link reach its web server: with
  # the service gone, a request goes around (the server sees the client's
  # own address), neither into a tunnel nor into a guard left behind.
  rule=$(in_world nft --echo --handle insert rule inet world input iifname zw0 ip daddr "$TOPOLOGY_WEB" \
    tcp dport 80 accept | sed -n 's/.*# handle \([0-9]*\)$/\1/p')
  answer=$(curl -s --max-time 5 "http://$TOPOLOGY_WEB/" || true)
  in_world nft delete rule inet world input handle "$rule"
  [[ $answer == "peer $TOPOLOGY_CLIENT_ADDRESS" ]] ||
    { echo "   without the service the web server saw \"$answer\", not peer $TOPOLOGY_CLIENT_ADDRESS"; exit 1; }
  echo "   without the service a request goes around the tunnel: the web server saw $answer"
  drive service-unavailable
  full_stack_start_service "$scratch/service.log"
  echo "   zolve-service is back"
  drive connect-again,fetch,disconnect
  desktop_quit
  ;;
bypass-domains)
  step "bypass domains saved while connected: the restart dialog, Connected again, the bypass host around the tunnel"
  drive sign-in,connect
  engine=$(full_stack_child_running v2ray)
  WORLD_BYPASS_HOST=$WORLD_BYPASS_HOST drive bypass-save
  again=$(full_stack_child_running v2ray)
  [[ $again != "$engine" ]] || { echo "   the engine was not restarted (pid $engine)"; exit 1; }
  echo "   the engine was restarted with the rewritten configuration (pid $engine, now $again)"
  WORLD_BYPASS_HOST=$WORLD_BYPASS_HOST WORLD_WEB_HOST=$WORLD_WEB_HOST WORLD_CLIENT_ADDRESS=$TOPOLOGY_CLIENT_ADDRESS \
    drive fetch-bypass,disconnect
  desktop_quit
  ;;
required-update)
  step "a required update offered while connected: Install hands the installer over, the program quits with the VPN stopped"
  world_update_package "$scratch/world"
  # The recording pkexec: what it was run with, and what came on its standard input.
  export ZOLVE_TEST_PKEXEC="$world_root/app/src/update/tests/pkexec-stand-in.sh"
  export ZOLVE_TEST_RECORD="$scratch/pkexec"
  export ZOLVE_TEST_UPDATES="$XDG_CACHE_HOME/com.zolvevpn.desktop/updates"
  drive sign-in,connect,no-update-offered
  program=$(desktop_program_pid)
  world_update_offer
  echo "   the version answer now requires $WORLD_UPDATE_VERSION"
  drive install-required-update
  until_true 20 bash -c "! kill -0 $program 2>/dev/null" || { echo "   zolve-desktop is still running"; exit 1; }
  desktop_exit_status
  echo "   zolve-desktop has ended with status 0"
  for file in "$WORLD_UPDATE_URL" "$WORLD_UPDATE_URL.sig"; do
    grep -qx "GET ${file#https://} 200" "$scratch/world/api.log" || { echo "   $file was not fetched"; exit 1; }
  done
  echo "   the program fetched the package and its signature from the update server"
  helper=/opt/zolve/zolve-update-install
  diff <(printf '%s\n' "$helper" "$WORLD_UPDATE_VERSION" "$WORLD_UPDATE_SIGNATURE") "$ZOLVE_TEST_RECORD.args" ||
    { echo "   pkexec was not run with the helper, the version and the signature"; exit 1; }
  echo "   pkexec ran $helper $WORLD_UPDATE_VERSION <the package's signature>"
  cmp "$WORLD_UPDATE_PACKAGE" "$ZOLVE_TEST_RECORD.input" ||
    { echo "   pkexec's standard input was not the signed package"; exit 1; }
  echo "   its standard input held the signed package's $(stat -c %s "$WORLD_UPDATE_PACKAGE") bytes"
  ;;
tray-connect)
  step "connect and disconnect from the tray menu: the page and the tray follow"
  desktop_tray_host
  drive sign-in,tray-shown,tray-connect,fetch,tray-disconnect
  desktop_quit
  ;;
refused-config)
  step "a server whose configuration the service refuses: the failure explained on screen"
  drive sign-in,refused-server
  grep -q "The VPN configuration needs exactly one server, given as an IPv4 address." "$scratch/service.log" ||
    { echo "   the service did not say why it refused the configuration"; exit 1; }
  echo "   the service refused the configuration: it needs exactly one server, given as an IPv4 address"
  desktop_quit
  ;;
qr-sign-in)
  step "QR sign-in approved from a second page: another device's window, signed in by password"
  drive qr-shown
  first_window="http://127.0.0.1:$desktop_driver_port $ZOLVE_DRIVE_SESSION"
  desktop_window_up "$scratch/desktop-2" --other-device
  echo "   a second window as another device: its own session bus, keyring, homes and machine id"
  ZOLVE_DRIVE_SESSION="$scratch/session-2" ZOLVE_DRIVE_NAME="$journey-approver" ZOLVE_DRIVE_OTHER="$first_window" \
    drive sign-in,qr-approve
  desktop_quit
  echo "   the second window has ended"
  desktop_use "$scratch/desktop"
  drive qr-signed-in
  echo "   the API answered $(grep -c 'qr-login/poll' "$scratch/world/api.log") polls of the QR screen"
  drive connect,disconnect
  desktop_quit
  ;;
*)
  echo "e2e: no journey $journey" >&2
  exit 2
  ;;
esac

step "after the journey"
world_nothing_left
