#!/bin/sh
# Runs a window test inside a network and mount namespace of its own (only
# loopback), on a private X server with a window manager, with scratch home
# folders.
set -eu
case "${1:-} ${2:-}" in
  *--gtest_list_tests*) exec "$@" ;;
esac
if [ -z "${ZOLVE_WINDOW_ENV:-}" ]; then
  export ZOLVE_WINDOW_ENV=1
  exec unshare -n -m -- "$0" "$@"
fi
ip link set lo up
# The X server's socket file must be this test's own: WebKit's sandboxed web
# process has a network namespace of its own, so it cannot reach the server's
# abstract socket and connects through /tmp/.X11-unix/X<n>, bound into its
# sandbox. Every X server in a network namespace of its own with a /tmp of its
# own takes display 0 and replaces that file, and one that exits removes it:
# with a shared socket folder, a web process started beside another test's X
# server dies at once ("cannot open display", then "readPIDFromPeer:
# Unexpected short read from PID socket" in this process). So /tmp is this
# test's own tmpfs, gone with the namespace (WebKit's helpers may still write
# their caches for a moment after the test ends; nothing has to remove them).
# Where the build itself lies under /tmp, only the socket folder and the
# scratch homes get a tmpfs of their own, and the servers share /tmp's display
# locks instead.
case "$(readlink -f "$1")" in
  /tmp/*)
    mkdir -p -m 1777 /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 zolve-x11 /tmp/.X11-unix
    scratch=$(mktemp -d)
    mount -t tmpfs -o mode=700 zolve-scratch "$scratch"
    ;;
  *)
    mount -t tmpfs -o mode=1777 zolve-tmp /tmp
    mkdir -m 1777 /tmp/.X11-unix
    scratch=$(mktemp -d)
    ;;
esac
# Xvfb compiles its keymap into /var/lib/xkb/server-<display>.xkm and reads
# it back; servers started at once overwrite and remove each other's file
# there ("XKB: Failed to compile keymap", and the server exits).
mount -t tmpfs -o mode=755 zolve-xkb /var/lib/xkb
trap 'kill ${wm:-} ${xvfb:-} 2>/dev/null || true; wait 2>/dev/null || true' EXIT
mkfifo "$scratch/display" "$scratch/wm"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
# Their logs go with the scratch folder: a server that does not come up
# says why here.
read -r display <"$scratch/display" || {
  echo "the X server did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$display"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
# openbox runs its start-up command once it manages the screen.
openbox --sm-disable --startup "sh -c 'echo up >$scratch/wm'" >"$scratch/wm.log" 2>&1 &
wm=$!
read -r _ <"$scratch/wm" || {
  echo "the window manager did not start:" >&2
  cat "$scratch/wm.log" >&2
  exit 1
}
# shellcheck source=../../../../testing/window_sanitizers.sh
. "$(dirname "$0")/../../../../testing/window_sanitizers.sh"
ASAN_OPTIONS=$(window_asan_options)
export ASAN_OPTIONS
export NO_AT_BRIDGE=1
if [ -n "${ZOLVE_WINDOW_TEST_UID:-}" ]; then
  # As an unprivileged user (WebKit's sandbox then runs as it would for a
  # user): the binary is copied where that user may read it, since the build
  # may lie in a folder only its owner enters, and the homes become its own.
  mkdir "$scratch/bin"
  cp "$1" "$scratch/bin/"
  program="$scratch/bin/$(basename "$1")"
  shift
  chown -R "$ZOLVE_WINDOW_TEST_UID:$ZOLVE_WINDOW_TEST_UID" "$scratch"
  chmod 755 "$scratch" "$scratch/bin"
  if [ -n "${ZOLVE_WINDOW_TEST_ROOTS_RUNTIME_DIR:-}" ]; then
    # As su leaves it: $XDG_RUNTIME_DIR names a folder of root's, 0700.
    export XDG_RUNTIME_DIR="$scratch/roots-run"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
  fi
  setpriv --reuid="$ZOLVE_WINDOW_TEST_UID" --regid="$ZOLVE_WINDOW_TEST_UID" --clear-groups \
    "$program" "$@"
else
  "$@"
fi
