#!/bin/sh
# Bridge figures of the desktop shell in a real view (printed, not asserted):
# invokes per second, one after another and all at once, and the time from an
# emit in the program to the page's handler and back. Runs the window tests'
# figure case from a build folder, on a private X server like the tests.
#   bench/shell-bridge.sh [build folder, default build/release]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
if [ ! -d "$build" ]; then
  cmake --preset release -S "$root" >/dev/null
fi
cmake --build "$build" --target shell_window_tests >/dev/null
"$build/app/src/shell/tests/shell_window_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='MainWindowTest.DISABLED_BridgeFigures' | grep -E '^(invokes|emit)'
