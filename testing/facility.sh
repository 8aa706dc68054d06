# For test scripts (sh or bash): a check that needs something of the machine
# skips where it is missing, or fails naming it where
# ZOLVE_REQUIRE_FACILITIES=1, as CI runs the tests (see
# zolve/testing/facility.hpp).
#   missing_facility WHAT || exit
# prints what is missing and returns 77, the exit code CTest counts as
# skipped (the test's SKIP_RETURN_CODE), or 1 where facilities are required.
missing_facility() {
  if [ "${ZOLVE_REQUIRE_FACILITIES:-}" = 1 ]; then
    echo "FAILED: missing facility: $1 (ZOLVE_REQUIRE_FACILITIES=1)"
    return 1
  fi
  echo "skipped: needs $1"
  return 77
}
