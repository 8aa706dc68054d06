#!/usr/bin/env bash
# zolve-desktop's start and memory beside a floor, printed, never asserted.
# In the world of tools/world (the account API, the service, a private Xvfb,
# a session bus with an unlocked keyring), two things run one after the other:
#   - the program (its world build with the real page), signed out (fresh
#     folders: the first run's language step) and signed in (the folders of a
#     sign-in, the cache fresh: the home screen);
#   - the floor, bench/bare_web_view.cpp: a bare WebKitGTK window with the same
#     page from the same scheme and the same WebKit settings, and no bridge,
#     tray or services (the page stops at its start-up failure screen).
# For each: medians of N cold starts from exec to the window mapped, the first
# paint, the first text and the page ready; RSS and PSS per process after 10 s
# idle; then, both running side by side, after 5 minutes idle (the program on
# its server list) so that growth shows; the ratios to the floor last.
#   bench/desktop-footprint.sh [BUILD_DIR]   (default build/release)
# ZOLVE_BENCH_STARTS (5), ZOLVE_BENCH_IDLE (10) and ZOLVE_BENCH_LONG_IDLE (300)
# set other counts and seconds; ZOLVE_BENCH_MAPPINGS=N also prints, per
# process, the N mapping groups (libraries, heap, stacks, ...) where the
# program signed in differs most from the floor (bench/process_mappings.py).
# Build first (the world's values, as the demo's build has them):
#   cmake --preset release -DZOLVE_TEST_WORLD_VALUES=ON
#   cmake --build --preset release --target zolve-service
#   zolve-tunnel-stand-in zolve-desktop-world-build zolve-bare-view
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/release}" && pwd)
floor=$build/bench/zolve-bare-view
if [[ -z "${ZOLVE_BENCH_NS:-}" ]]; then
  [[ -x $build/tools/world/zolve-desktop-world-build && -x $floor ]] || {
    echo "build first: cmake --preset release -DZOLVE_TEST_WORLD_VALUES=ON &&" \
      "cmake --build --preset release --target zolve-service zolve-tunnel-stand-in" \
      "zolve-desktop-world-build zolve-bare-view"
    exit 1
  }
fi
starts=${ZOLVE_BENCH_STARTS:-5} idle=${ZOLVE_BENCH_IDLE:-10} long_idle=${ZOLVE_BENCH_LONG_IDLE:-300}
# shellcheck source=bench/world-bench.sh
. bench/world-bench.sh
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

stages=("window mapped" "first paint" "first text" "page ready")
median() { sort -n | awk '{v[NR]=$1} END {if (NR) print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2]+v[NR/2+1])/2); else print "-"}'; }

launch() {  # COMMAND DATA_SEED LOG: fresh cache, data from the seed (or none); sets pid, started
  rm -rf "$scratch/run-data" "$scratch/run-cache"
  if [[ -n $2 ]]; then cp -a "$2" "$scratch/run-data"; fi
  started=$(date +%s%N)
  ZOLVE_TEST_REPORT_START=1 ZOLVE_TEST_DATA="$scratch/run-data" ZOLVE_TEST_CACHE="$scratch/run-cache" \
    "$1" 2>"$3" &
  pid=$!
  until_true 60 grep -q '^page ready: ' "$3" || echo "  (no page ready within 60 s: $3)" >&2
}
end() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Medians of the stages over the starts, as "STAGE MS" lines in FILE.
cold_starts() {  # LABEL COMMAND DATA_SEED
  local label=$1 n stage line
  : >"$scratch/$label.stages"
  for n in $(seq "$starts"); do
    launch "$2" "$3" "$scratch/$label-$n.err"
    end
    for stage in "${stages[@]}"; do
      line=$(grep -m1 "^$stage: " "$scratch/$label-$n.err" || true)
      [[ -n $line ]] && echo "$stage $(((${line##*: } - started) / 1000000))"
    done >>"$scratch/$label.stages"
  done
  for stage in "${stages[@]}"; do
    echo "$stage $(grep "^$stage " "$scratch/$label.stages" | awk '{print $NF}' | median)"
  done >"$scratch/$label.medians"
}

# Per process NAME RSS PSS (KiB) in FILE, and the total.
snapshot() {  # PID FILE
  python3 bench/process_memory.py "$1" | sort >"$2"
}
print_memory() {  # TITLE FILE
  echo "  $1"
  awk '{printf "    %-22s RSS %7.1f MiB  PSS %7.1f MiB\n", $1, $2/1024, $3/1024; r += $2; p += $3}
    END {printf "    %-22s RSS %7.1f MiB  PSS %7.1f MiB\n", "total", r/1024, p/1024}' "$2"
}
idle_memory() {  # LABEL COMMAND DATA_SEED
  launch "$2" "$3" "$scratch/$1-idle.err"
  sleep "$idle"
  snapshot "$pid" "$scratch/$1.idle"
  if [[ -n ${ZOLVE_BENCH_MAPPINGS:-} ]]; then
    python3 bench/process_mappings.py "$pid" >"$scratch/$1.mappings"
  fi
  end
}

# One sign-in through the driver, then the server list; the long idle runs
# there, with the floor beside it. Once the program has quit, its folders are
# the signed-in folders of the cold starts.
export ZOLVE_DRIVE_SESSION="$scratch/session" ZOLVE_DRIVE_NAME=footprint
desktop_drive sign-in,servers "$scratch" >/dev/null
program_pid=$(desktop_program_pid)
launch "$floor" "" "$scratch/floor-long.err"
sleep "$idle"
snapshot "$program_pid" "$scratch/servers.start"
snapshot "$pid" "$scratch/floor.start"
sleep "$((long_idle - idle))"
snapshot "$program_pid" "$scratch/servers.long"
snapshot "$pid" "$scratch/floor.long"
end
desktop_quit
cp -a "$ZOLVE_TEST_DATA" "$scratch/signed-in-data"

program=$ZOLVE_FOLDER/zolve-desktop
cold_starts signed-out "$program" ""
cold_starts signed-in "$program" "$scratch/signed-in-data"
cold_starts floor "$floor" ""
idle_memory signed-out "$program" ""
idle_memory signed-in "$program" "$scratch/signed-in-data"
idle_memory floor "$floor" ""

echo "== cold start, median of $starts (ms from exec)"
printf '  %-14s %12s %12s %12s\n' stage "signed out" "signed in" floor
for stage in "${stages[@]}"; do
  printf '  %-14s %12s %12s %12s\n' "$stage" \
    "$(grep "^$stage " "$scratch/signed-out.medians" | awk '{print $NF}')" \
    "$(grep "^$stage " "$scratch/signed-in.medians" | awk '{print $NF}')" \
    "$(grep "^$stage " "$scratch/floor.medians" | awk '{print $NF}')"
done
echo "== memory after $idle s idle"
print_memory "program, signed out (first run)" "$scratch/signed-out.idle"
print_memory "program, signed in (home)" "$scratch/signed-in.idle"
print_memory "floor" "$scratch/floor.idle"
echo "== memory idle side by side, after $idle s and after $long_idle s"
print_memory "program on its server list (driven), after $idle s" "$scratch/servers.start"
print_memory "program on its server list (driven), after $long_idle s" "$scratch/servers.long"
print_memory "floor, after $idle s" "$scratch/floor.start"
print_memory "floor, after $long_idle s" "$scratch/floor.long"

if [[ -n ${ZOLVE_BENCH_MAPPINGS:-} ]]; then
  echo "== where the program signed in differs from the floor, after $idle s idle"
  python3 bench/process_mappings.py --compare "$scratch/signed-in.mappings" "$scratch/floor.mappings" \
    "$ZOLVE_BENCH_MAPPINGS"
fi

total() { awk -v c="$2" '{s += $c} END {print s + 0}' "$1"; }
first_row() { awk -v n="$2" -v c="$3" '$1 == n {print $c; exit}' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0 && a != "-" && b != "-") printf "%.2f", a / b; else print "-"}'; }
stage_of() { grep "^$2 " "$scratch/$1.medians" | awk '{print $NF}'; }
echo "== ratios to the floor"
echo "  first text: signed out $(ratio "$(stage_of signed-out 'first text')" "$(stage_of floor 'first text')")," \
  "signed in $(ratio "$(stage_of signed-in 'first text')" "$(stage_of floor 'first text')")"
echo "  page ready: signed out $(ratio "$(stage_of signed-out 'page ready')" "$(stage_of floor 'page ready')")," \
  "signed in $(ratio "$(stage_of signed-in 'page ready')" "$(stage_of floor 'page ready')")"
echo "  total PSS idle: signed out $(ratio "$(total "$scratch/signed-out.idle" 3)" "$(total "$scratch/floor.idle" 3)")," \
  "signed in $(ratio "$(total "$scratch/signed-in.idle" 3)" "$(total "$scratch/floor.idle" 3)")"
floor_ui_pss=$(first_row "$scratch/floor.idle" zolve-bare-view 3)
floor_ui_rss=$(first_row "$scratch/floor.idle" zolve-bare-view 2)
echo "  program process to the floor's UI process, signed in: PSS" \
  "$(ratio "$(first_row "$scratch/signed-in.idle" zolve-desktop 3)" "$floor_ui_pss"), RSS" \
  "$(ratio "$(first_row "$scratch/signed-in.idle" zolve-desktop 2)" "$floor_ui_rss")"
echo "  growth over $long_idle s idle (PSS, after to before): program" \
  "$(ratio "$(total "$scratch/servers.long" 3)" "$(total "$scratch/servers.start" 3)"), floor" \
  "$(ratio "$(total "$scratch/floor.long" 3)" "$(total "$scratch/floor.start" 3)")"
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
