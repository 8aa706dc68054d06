#!/usr/bin/env bash
# Tests of testing/checks.sh's readers of a command's output, under the
# runners' own set -euo pipefail: a command that goes on writing after the
# line they want must not turn into "not listed" or end the runner.
set -euo pipefail
# shellcheck source=../checks.sh
. "$(dirname "$0")/../checks.sh"

# Writes TEXT, then several megabytes more: far more than a pipe holds, so
# a reader that stops at TEXT leaves it writing into a closed pipe.
write_on() {  # write_on TEXT
  printf '%s\n' "$1"
  seq 1000000
}
# Prints TEXT and fails: what a command printed counts whatever its status.
fails() {  # fails TEXT
  echo "$1"
  return 1
}

# TEXT, command, whether listed
cases=(
  "needle|write_on needle|yes"
  "absent|write_on needle|no"
  "|write_on needle|yes"
  "|true|no"
  "said|fails said|yes"
)
for case in "${cases[@]}"; do
  IFS='|' read -r text command want <<<"$case"
  # shellcheck disable=SC2086
  if listed "$text" $command 2>/dev/null; then got=yes; else got=no; fi
  check "listed \"$text\" $command: $want" test "$got" = "$want"
done

# command, the first line
cases=(
  "write_on first|first"
  "true|"
  "fails said|said"
)
for case in "${cases[@]}"; do
  IFS='|' read -r command want <<<"$case"
  # shellcheck disable=SC2086
  got=$(first_line $command 2>&1)
  check "first_line $command: \"$want\"" test "$got" = "$want"
done

((failures == 0))
