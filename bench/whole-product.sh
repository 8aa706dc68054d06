#!/usr/bin/env bash
# Figures of the whole product in the world of tools/world (printed, never
# asserted):
#   - zolve-desktop's cold start (its world build with the real page) to the
#     first frame painted after the page's load, median of N starts;
#   - resident memory (VmRSS) of the service, the desktop program and its
#     WebKit processes, idle after sign-in and connected;
#   - the press of Connect to Connected on screen, beside the service's own
#     Connecting-to-Connected span (the platform's waits: engine, adapter,
#     settle delay, probe) and what is left for the page and the program;
#   - the page's compressed size beside the reference build's 2,026,658 bytes.
#   bench/whole-product.sh [BUILD_DIR] [N]   (default build/release, 5)
# Build first: cmake --build --preset release --target zolve-service \
#   zolve-tunnel-stand-in zolve-desktop-world-build
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
starts=${2:-5}
if [[ -z "${ZOLVE_BENCH_NS:-}" ]]; then
  [[ -x $build/tools/world/zolve-desktop-world-build ]] || {
    echo "build first: cmake --build --preset release --target zolve-service zolve-tunnel-stand-in zolve-desktop-world-build"
    exit 1
  }
fi
# shellcheck source=bench/world-bench.sh
. bench/world-bench.sh

now_ns() { date +%s%N; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2)}'; }

echo "== cold start to first paint ($starts starts, fresh folders each)"
for i in $(seq "$starts"); do
  rm -rf "$ZOLVE_TEST_DATA" "$ZOLVE_TEST_CACHE"
  started=$(now_ns)
  ZOLVE_TEST_REPORT_START=1 "$ZOLVE_FOLDER/zolve-desktop" 2>"$scratch/start-$i.err" &
  pid=$!
  for _ in $(seq 1200); do grep -q '^first paint: ' "$scratch/start-$i.err" && break; sleep 0.1; done
  painted=$(first_line sed -n 's/^first paint: //p' "$scratch/start-$i.err")
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  [[ -n $painted ]] && echo $(((painted - started) / 1000000))
done >"$scratch/starts"
echo "figure: cold start to first paint: median $(median <"$scratch/starts") ms (of $(wc -l <"$scratch/starts"))"
rm -rf "$ZOLVE_TEST_DATA" "$ZOLVE_TEST_CACHE"

memory() {  # LABEL
  local program web=0 pid
  program=$(desktop_program_pid)
  for pid in $(full_stack_descendants "$program"); do web=$((web + $(rss_kb "$pid"))); done
  echo "figure: resident memory $1: service $(($(rss_kb "$full_stack_service_pid") / 1024)) MiB," \
    "desktop program $(($(rss_kb "$program") / 1024)) MiB, its web processes $((web / 1024)) MiB"
}

echo "== memory and connect (the window driven through WebKitWebDriver)"
export ZOLVE_DRIVE_SESSION="$scratch/session" ZOLVE_DRIVE_NAME=bench
desktop_drive sign-in "$scratch" >/dev/null
sleep 10
memory "idle, signed in"
: >"$scratch/service.log.mark"
lines_before=$(wc -l <"$scratch/service.log")
desktop_drive timed-connect "$scratch" | grep '^figure'
sleep 10
memory "connected"
stamp_ms() { date -d "$1" +%s%3N; }
span=$(tail -n +"$((lines_before + 1))" "$scratch/service.log" |
  awk '/status: Connecting/ && !c {c=$1} /status: Connected/ && c && !d {d=$1} END {print c, d}')
read -r connecting connected <<<"$span"
if [[ -n $connecting && -n $connected ]]; then
  echo "figure: the service's Connecting to Connected (the platform's waits and the service's steps):" \
    "$(($(stamp_ms "$connected") - $(stamp_ms "$connecting"))) ms"
fi
desktop_drive disconnect "$scratch" >/dev/null

echo "== the page's size"
dist="$build/tools/world/world-page"
files_gzip=$(find "$dist" -type f -exec sh -c 'gzip -9 -c "$1" | wc -c' _ {} \; | awk '{s+=$1} END {print s}')
tar_gzip=$(tar -C "$dist" -cf - . | gzip -9 | wc -c)
echo "figure: page compressed: $files_gzip bytes (each file gzip -9), $tar_gzip bytes (one tar.gz);" \
  "the reference build: 2026658 bytes"
