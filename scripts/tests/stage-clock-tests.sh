#!/usr/bin/env bash
# Tests of scripts/stage-clock: shells that start and end stages at the same
# moments into one table (as the web tests' stage does beside the others)
# must neither fail nor lose or garble a row, and a stage's CPU time must
# count the children it ran.
set -euo pipefail
clock="$(cd "$(dirname "$0")/.." && pwd)/stage-clock"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# One table, written by SHELLS shells at once, each running STAGES stages.
shells=6 stages=100
export ZOLVE_STAGE_TABLE="$scratch/stages.tsv"
: >"$ZOLVE_STAGE_TABLE"
pids=()
for ((n = 1; n <= shells; n++)); do
  bash -c 'set -euo pipefail
    . "$1"
    for ((i = 1; i <= $2; i++)); do stage "s$3-$i"; stage_end; done' \
    - "$clock" "$stages" "$n" >"$scratch/shell-$n.log" 2>&1 &
  pids+=($!)
done
for ((n = 1; n <= shells; n++)); do
  status=0
  wait "${pids[n - 1]}" || status=$?
  if ((status != 0)); then
    fail "shell $n of $shells, running stages at once with the others, ended with status $status:"
    grep -v '^== ' "$scratch/shell-$n.log" | tail -5 | sed 's/^/   /'
  fi
done
# Every row whole (name, wall, CPU, empty kind), and each stage's row once.
garbled=$(grep -cvP '^s\d+-\d+\t\d+\.\d\t-?\d+\.\d\t$' "$ZOLVE_STAGE_TABLE" || true)
((garbled == 0)) || fail "$garbled rows of the table are not whole rows:
$(grep -vP '^s\d+-\d+\t\d+\.\d\t-?\d+\.\d\t$' "$ZOLVE_STAGE_TABLE" | sed -n 1,5p)"
expected=$(for ((n = 1; n <= shells; n++)); do for ((i = 1; i <= stages; i++)); do echo "s$n-$i"; done; done | sort)
missing=$(comm -23 <(echo "$expected") <(cut -f1 "$ZOLVE_STAGE_TABLE" | sort))
twice=$(cut -f1 "$ZOLVE_STAGE_TABLE" | sort | uniq -d)
[[ -z $missing ]] || fail "$(echo "$missing" | wc -l) of $((shells * stages)) rows are missing, e.g. $(echo "$missing" | sed -n 1,3p | tr '\n' ' ')"
[[ -z $twice ]] || fail "rows written twice: $(echo "$twice" | sed -n 1,3p | tr '\n' ' ')"
left=$(find "$scratch" -mindepth 1 ! -name 'stages.tsv' ! -name 'shell-*.log')
[[ -z $left ]] || fail "the clock left files beside the table: $left"

# A stage's CPU column counts what its children used: one that burns half a
# second of CPU time (however long that takes in wall time) shows at least
# 0.4 s; an empty stage shows none.
: >"$ZOLVE_STAGE_TABLE"
(
  . "$clock"
  stage burn
  python3 -c 'import time
while time.process_time() < 0.5: pass'
  stage idle
  stage_end
) >/dev/null
burn=$(awk -F'\t' '$1 == "burn" { print $3 }' "$ZOLVE_STAGE_TABLE")
idle=$(awk -F'\t' '$1 == "idle" { print $3 }' "$ZOLVE_STAGE_TABLE")
awk -v c="$burn" 'BEGIN { exit !(c >= 0.4) }' ||
  fail "a stage whose child used 0.5 s of CPU time shows ${burn:-no row} s CPU"
[[ $idle == 0.0 ]] || fail "a stage that ran nothing shows ${idle:-no row} s CPU"

((failures == 0)) && echo "stage clock: all checks passed"
exit $((failures > 0))
