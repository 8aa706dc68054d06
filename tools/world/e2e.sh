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
scratch=$(mktemp -d)
export ZOLVE_DRIVE_SESSION="$scratch/session" ZOLVE_DRIVE_NAME=$journey
# A loaded machine under the sanitizers: a first load takes tens of seconds.
limit=120
finish() {
  local code=$?
  trap - EXIT INT TERM
  if ((code)); then
    echo "FAILED: $journey (exit $code); the logs:"
    for log in "$scratch"/service.log "$scratch"/desktop/desktop.log "$scratch"/world/api.log; do
      [[ -f $log ]] && { echo "--- $log"; tail -25 "$log"; }
    done
    # Kept beside the screenshots, for CI's artefacts.
    mkdir -p "$shots/$journey-logs"
    find "$scratch" -name '*.log' -exec cp {} "$shots/$journey-logs/" \; 2>/dev/null || true
  fi
  desktop_down
  full_stack_down
  umount -l /etc/systemd/system /etc 2>/dev/null || true
  rm -rf "$scratch"
  exit "$code"
}
trap finish EXIT
trap 'exit 130' INT TERM

drive() { desktop_drive "$1" "$shots" "$limit"; }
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
  echo "   zolve-desktop has ended"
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
  curl -s --max-time 3 "http://$TOPOLOGY_WEB/" && { echo "   the web server answered without the VPN"; exit 1; }
  echo "   without the service nothing reaches the world's web server"
  drive service-unavailable
  full_stack_start_service "$scratch/service.log"
  echo "   zolve-service is back"
  drive connect-again,fetch,disconnect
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
