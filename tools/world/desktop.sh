# The desktop side of the world: a display (the user's, or a private Xvfb
# with a window manager), a session bus of its own with gnome-keyring's
# Secret Service unlocked, scratch home folders, and WebKitWebDriver, which
# starts the installed zolve-desktop (the world build) and drives its page.
# Source after world.sh; the caller runs as root in the mount and network
# namespaces of the world's client side, with a private /tmp/.X11-unix.
#   desktop_up WORK [--xvfb]   display, bus, keyring, homes, driver
#   desktop_tray_host             a tray host on the bus, before the program starts
#   desktop_window_up WORK --other-device
#                                 a second window on the same display, as
#                                 another device: its own bus, keyring,
#                                 homes, machine id and driver
#   desktop_use WORK              makes WORK's window the one driven and quit
#   desktop_drive JOURNEY SHOTS   drive.py's journey against the program
#   desktop_quit                  SIGTERM to the driven program, as a user quits;
#                                 fails unless it ends with status 0
#   desktop_exit_status           fails unless the driven program, ended by
#                                 itself, exited with status 0
#   desktop_down                  stops what desktop_up started

# shellcheck source=../../testing/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../testing/checks.sh"
# shellcheck source=../../testing/window_sanitizers.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../testing/window_sanitizers.sh"

desktop_pids=()
desktop_driver_port=""
desktop_work=""
desktop_driver_pid=""
desktop_bus_pid=""
desktop_windows=()
# What one window's program is started with, kept per window for desktop_use.
desktop_window_env=(HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
  DBUS_SESSION_BUS_ADDRESS ZOLVE_TEST_DATA ZOLVE_TEST_CACHE)

desktop_start() {  # LOG COMMAND...: in the background, its pid kept
  local log=$1
  shift
  "$@" >>"$log" 2>&1 </dev/null &
  desktop_pids+=($!)
}

desktop_up() {  # WORK [--xvfb]
  local work=$1 mode=${2:-}
  mkdir -p "$work"
  if [[ $mode == --xvfb || -z ${DISPLAY:-} ]]; then
    mkdir -p -m 1777 /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 zolve-x11 /tmp/.X11-unix
    # The keymap folder too, for the reason app/src/shell/tests/window_env.sh gives.
    mount -t tmpfs -o mode=755 zolve-xkb /var/lib/xkb
    mkfifo "$work/display" "$work/wm"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    desktop_pids+=($!)
    local display
    read -r display <"$work/display" || {
      echo "the X server did not start:" >&2
      cat "$work/xvfb.log" >&2
      return 1
    }
    export DISPLAY=":$display"
    openbox --sm-disable --startup "sh -c 'echo up >$work/wm'" >"$work/wm.log" 2>&1 &
    desktop_pids+=($!)
    read -r _ <"$work/wm" || {
      echo "the window manager did not start:" >&2
      cat "$work/wm.log" >&2
      return 1
    }
  fi
  desktop_window_up "$work"
}

# One window's session: the program is single-instance per session bus, so
# each window has a bus, a keyring and homes of its own. --other-device: the
# driver and what it starts see a machine id of their own (bound over
# /etc/machine-id in a mount namespace of theirs), so the account API meets
# a second device.
desktop_window_up() {  # WORK [--other-device]
  local work=$1 device=${2:-}
  mkdir -p "$work"
  desktop_work=$work
  desktop_windows+=("$work")
  export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1
  # The program's test settings: the world's CA, its own data folders, and
  # no sandbox for the web process of a program run as root.
  export ZOLVE_TEST_CA="$WORLD_CA" ZOLVE_TEST_DATA="$work/page-data" ZOLVE_TEST_CACHE="$work/page-cache"
  export ZOLVE_TEST_NO_SANDBOX=1

  dbus-daemon --config-file="$world_root/testing/session_bus.conf" --nofork \
    --print-address=3 3>"$work/bus-address" >"$work/bus.log" 2>&1 &
  desktop_bus_pid=$!
  desktop_pids+=("$desktop_bus_pid")
  until_true 10 test -s "$work/bus-address" || { echo "desktop: no session bus" >&2; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus-address")
  export DBUS_SESSION_BUS_ADDRESS
  printf 'zolve-world-keyring' | gnome-keyring-daemon --unlock --foreground --components=secrets \
    >"$work/keyring.log" 2>&1 &
  desktop_pids+=($!)
  until_true 20 desktop_secrets_owned || { echo "desktop: no Secret Service" >&2; return 1; }

  desktop_driver_port=$((4400 + RANDOM % 500))
  while [[ -n $device ]] && bash -c "exec 3<>/dev/tcp/127.0.0.1/$desktop_driver_port" 2>/dev/null; do
    desktop_driver_port=$((4400 + RANDOM % 500))
  done
  if [[ $device == --other-device ]]; then
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$work/machine-id"
    desktop_start "$work/driver.log" unshare -m --propagation private sh -c \
      'if [ -e /etc/machine-id ]; then mount --bind "$1" /etc/machine-id || exit 1; fi
       exec WebKitWebDriver --port="$2"' - \
      "$work/machine-id" "$desktop_driver_port"
  else
    desktop_start "$work/driver.log" WebKitWebDriver --port="$desktop_driver_port"
  fi
  desktop_driver_pid=${desktop_pids[-1]}
  until_true 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$desktop_driver_port" 2>/dev/null ||
    { echo "desktop: WebKitWebDriver did not listen" >&2; return 1; }
  local name
  {
    printf 'desktop_work=%q desktop_driver_port=%q desktop_driver_pid=%q desktop_bus_pid=%q\n' \
      "$work" "$desktop_driver_port" "$desktop_driver_pid" "$desktop_bus_pid"
    for name in "${desktop_window_env[@]}"; do printf 'export %s=%q\n' "$name" "${!name}"; done
  } >"$work/window.env"
}

desktop_use() {  # WORK
  [[ -f $1/window.env ]] && . "$1/window.env"
}

# A StatusNotifier host on the world's session bus (the tray tests' watcher):
# without one the program's tray item does not register. For the journeys
# that use the tray; call after desktop_up, before the program starts.
desktop_tray_host() {
  local ready="$desktop_work/tray-host.ready"
  desktop_start "$desktop_work/tray-host.log" /usr/bin/python3 \
    "$world_root/app/src/linux/tray/tests/sni_watcher.py" "$ready"
  until_true 20 test -s "$ready" || { echo "desktop: no tray host" >&2; return 1; }
}

desktop_secrets_owned() {
  listed 'boolean true' dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets
}

desktop_drive() {  # JOURNEY SHOTS [LIMIT]
  # The driver starts this wrapper, which starts the installed program (the
  # service admits only that file) with its lines kept in desktop.log and
  # the test settings exported since the driver started (a journey's own),
  # and writes its exit status to desktop.exit. A signal to the wrapper is
  # passed on; the wait goes on until the program has ended.
  local wrapper="$desktop_work/zolve-desktop-logged" name value
  {
    printf '#!/bin/sh\n'
    for name in $(compgen -e ZOLVE_TEST_); do
      value=${!name}
      printf "export %s='%s'\n" "$name" "${value//\'/\'\\\'\'}"
    done
    # The window's sanitizer options (in the sanitizer builds of the tests).
    printf "export ASAN_OPTIONS='%s'\n" "$(window_asan_options)"
    printf 'rm -f "%s"\n' "$desktop_work/desktop.exit"
    printf '"%s" "$@" 2>>"%s" &\n' "$ZOLVE_FOLDER/zolve-desktop" "$desktop_work/desktop.log"
    printf 'program=$!\n'
    printf 'trap '"'"'kill -TERM "$program" 2>/dev/null'"'"' TERM INT HUP\n'
    printf 'wait "$program"; code=$?\n'
    printf 'while kill -0 "$program" 2>/dev/null; do wait "$program"; code=$?; done\n'
    printf 'echo "$code" >"%s"\n' "$desktop_work/desktop.exit"
    printf 'exit "$code"\n'
  } >"$wrapper"
  chmod 755 "$wrapper"
  local pinged=() i
  for i in "${!WORLD_PINGS[@]}"; do pinged+=("${WORLD_PING_SERVERS[i]}=${WORLD_PING_DELAYS[i]}"); done
  WORLD_USER="$WORLD_USER" WORLD_PASSWORD="$WORLD_PASSWORD" WORLD_WEB="$TOPOLOGY_WEB" \
    WORLD_FAR_END="$TOPOLOGY_FAR_END" WORLD_PINGED="$(IFS=';'; echo "${pinged[*]}")" \
    WORLD_CDN_PING_DELAY="$WORLD_CDN_PING_DELAY" /usr/bin/python3 "$world_dir/drive.py" "http://127.0.0.1:$desktop_driver_port" \
    "$wrapper" "$2" "$1" "${3:-90}"
}

# The running zolve-desktop this driver started (other runs' programs on the
# machine share the file's path in mount namespaces of their own).
desktop_program_pid() {
  local pid
  [[ -n $desktop_driver_pid ]] || return 1
  for pid in $(full_stack_descendants "$desktop_driver_pid"); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$ZOLVE_FOLDER/zolve-desktop" ]] && echo "$pid" && return 0
  done
  return 1
}

# Quits the program as the window's close or a log-out would (SIGTERM): it
# stops the VPN first, within its 3 s budget, and exits with status 0.
desktop_quit() {
  local pid
  pid=$(desktop_program_pid) || { echo "desktop: zolve-desktop is not running" >&2; return 1; }
  kill -TERM "$pid"
  until_true 10 bash -c "! kill -0 $pid 2>/dev/null" ||
    { echo "desktop: zolve-desktop did not end within 10 s of SIGTERM" >&2; return 1; }
  desktop_exit_status
}

desktop_exit_status() {
  local file=$desktop_work/desktop.exit code
  until_true 10 test -s "$file" || { echo "desktop: no exit status of zolve-desktop" >&2; return 1; }
  code=$(cat "$file")
  [[ $code == 0 ]] || { echo "desktop: zolve-desktop exited with status $code" >&2; return 1; }
}

desktop_down() {
  local work
  for work in "${desktop_windows[@]}"; do
    desktop_use "$work" || continue
    desktop_program_pid >/dev/null && { desktop_quit || true; }
  done
  desktop_windows=()
  local pid
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  desktop_pids=()
  umount -l /tmp/.X11-unix 2>/dev/null || true
}
