# The world of tools/world for the benchmarks that start the desktop program.
# Sourced from the repository's root by a script, with `build` set to the
# build folder: re-runs that script once in mount and network namespaces of
# its own, then brings up the world, the service with the world build of
# zolve-desktop installed beside it, and the desktop side (a private Xvfb, a
# session bus and keyring, WebKitWebDriver); all of it goes when the script
# ends. Sets `scratch`, a folder that goes with it.
# shellcheck shell=bash
ZOLVE_FOLDER=/opt/zolve-bench
. tools/full-stack/full-stack.sh
full_stack_enter_namespaces ZOLVE_BENCH_NS "$0" "$@"
. tools/world/world.sh
. tools/world/desktop.sh

scratch=$(mktemp -d)
trap 'desktop_down; full_stack_down; umount -l /var/lib /etc/systemd/system /etc 2>/dev/null || true; rm -rf "$scratch"' EXIT
full_stack_scratch_system "$scratch"
world_up "$scratch/world" >/dev/null
full_stack_install "$build/service/zolve-service" "$build/tools/world/zolve-desktop-world-build" v2ray \
  "$build/tools/tunnel-stand-in/zolve-tunnel-stand-in"
full_stack_start_service "$scratch/service.log"
desktop_up "$scratch/desktop" --xvfb
