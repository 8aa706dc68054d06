#!/bin/sh
# The stand-in for pkexec, for the updater's tests and the end-to-end update
# journey: records its arguments ($ZOLVE_TEST_RECORD.args, one a line) and its
# standard input ($ZOLVE_TEST_RECORD.input), after first replacing every
# package file under the updates folder $ZOLVE_TEST_UPDATES, so that only the
# descriptor it was handed can still hold the verified bytes. Exits with
# $ZOLVE_TEST_EXIT (0 when unset).
for f in "$ZOLVE_TEST_UPDATES"/zolve-update-*/*.deb; do
  [ -e "$f" ] || continue
  rm -f "$f"
  echo swapped >"$f"
done
printf '%s\n' "$@" >"$ZOLVE_TEST_RECORD.args"
cat >"$ZOLVE_TEST_RECORD.input"
exit "${ZOLVE_TEST_EXIT:-0}"
