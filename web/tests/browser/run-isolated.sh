#!/usr/bin/env bash
# Runs the browser tests inside a network namespace of their own, where only
# loopback leads anywhere, so nothing the browser does can reach another host.
# Arguments go to vitest: npm run test:browser -- tests/browser/smoke.test.ts
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ "${ZOLVE_WEB_NETNS:-}" != 1 ]]; then
  if ! unshare -n true 2>/dev/null; then
    # shellcheck source=../../../testing/facility.sh
    . ../testing/facility.sh
    # npm runs this script, not CTest: a skip ends it with 0.
    missing_facility "a network namespace of their own (unshare -n is not permitted here)" ||
      { code=$?; ((code == 77)) && exit 0; exit "$code"; }
  fi
  # With loopback alone Chromium reports navigator.onLine false whatever a
  # test says; a veth pair that leads nowhere makes the network look up, so
  # the tests can switch the page on and off line.
  exec unshare -n env ZOLVE_WEB_NETNS=1 bash -c 'ip link set lo up && ip link add zolve0 type veth peer name zolve1 && ip link set zolve0 up && ip link set zolve1 up && exec bash "$0" "$@"' "$0" "$@"
fi

browser="${ZOLVE_CHROMIUM:-/usr/bin/chromium}"
if [[ ! -x "$browser" ]]; then
  echo "browser tests need Chromium at $browser (scripts/setup installs Debian's chromium)" >&2
  exit 1
fi
exec npx vitest run --config "${ZOLVE_WEB_VITEST_CONFIG:-vitest.browser.config.ts}" "$@"
