#!/usr/bin/env bash
# zolve-desktop's cold start and memory, printed, not asserted: the time from
# exec to the first frame painted after the page's load (median of 10 starts,
# each with fresh data and cache folders), and the proportional set size of
# the program and its WebKit processes after 10 s idle. Runs the test build on
# the private X server of window_env.sh and a session bus of its own, with no
# service (the program opens no connection at start-up):
#   window_env.sh desktop_start_bench.sh TEST_BUILD BUS_CONFIG
# (ZOLVE_BENCH_STARTS sets another number of starts.)
set -euo pipefail
program=$1 bus_config=$2
if [[ -z "${ZOLVE_BENCH_BUS:-}" ]]; then
  ZOLVE_BENCH_BUS=1 exec dbus-run-session --config-file="$bus_config" -- "$0" "$@"
fi
export ZOLVE_TEST_REPORT_START=1
work=$(mktemp -d)
export ZOLVE_TEST_SOCKET="$work/none.sock" ZOLVE_TEST_PID_FILE="$work/none.pid"
starts=${ZOLVE_BENCH_STARTS:-10} idle_seconds=10

first_frame_ns() {  # first_frame_ns ERR_FILE: waits up to 120 s
  for _ in $(seq 1200); do
    local line
    line=$(grep -m1 '^first paint: ' "$1" 2>/dev/null || true)
    if [[ -n $line ]]; then echo "${line##*: }"; return 0; fi
    sleep 0.1
  done
  return 1
}
launch() {  # launch N: starts the program with fresh folders; sets pid and started_ns
  rm -rf "$work/data" "$work/cache"
  export ZOLVE_TEST_DATA="$work/data" ZOLVE_TEST_CACHE="$work/cache"
  started_ns=$(date +%s%N)
  "$program" >/dev/null 2>"$work/run-$1.err" &
  pid=$!
}
end_program() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

times_ms=()
for n in $(seq "$starts"); do
  launch "$n"
  frame=$(first_frame_ns "$work/run-$n.err") || { echo "start $n: no first frame"; exit 1; }
  times_ms+=("$(((frame - started_ns) / 1000000))")
  end_program
done
if ((starts > 0)); then
  sorted=$(printf '%s\n' "${times_ms[@]}" | sort -n)
  median=$(echo "$sorted" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo "cold start to first frame after load: median ${median} ms over $starts starts ($(echo $sorted | tr ' ' ','))"
fi

launch idle
first_frame_ns "$work/run-idle.err" >/dev/null
sleep "$idle_seconds"
echo "PSS after ${idle_seconds} s idle: $(python3 "$(dirname "$0")/process_memory.py" --pss "$pid") KiB (program and its WebKit processes)"
end_program
rm -rf "$work"
