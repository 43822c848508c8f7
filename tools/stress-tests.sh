#!/usr/bin/env bash
# Runs the test suites again and again as a loaded two-core machine would: every run on two
# processors (taskset) with two busy loops at nice 19 beside it, as CI has its background Qt
# build. Stops at the first failing run and says how far each suite got.
#
#   tools/stress-tests.sh [-n RUNS] [-c CPUS] [target...]
#
#   -n RUNS   runs of each target (default 20)
#   -c CPUS   the processors to use (default 0,1)
#   target    make targets, run in this order (default: test test-asan test-tsan)
#
# The log of every run is kept in ${STRESS_LOGS:-/tmp/sdt-stress.<pid>}; the failing one is
# printed at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=20
cpus=0,1
while getopts "n:c:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    c) cpus=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(test test-asan test-tsan)
case $runs in ''|*[!0-9]*) echo "stress-tests.sh: -n wants a number" >&2; exit 2 ;; esac
command -v taskset >/dev/null || { echo "stress-tests.sh: taskset is missing (util-linux)" >&2; exit 2; }

logs=${STRESS_LOGS:-/tmp/sdt-stress.$$}
mkdir -p "$logs"
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for _ in 1 2; do
  taskset -c "$cpus" nice -n 19 sh -c 'while :; do :; done' &
  busy+=($!)
done

# A target's first run also builds what is not built yet.
declare -A passed
status=0
for t in "${targets[@]}"; do
  passed[$t]=0
done
for t in "${targets[@]}"; do
  for i in $(seq 1 "$runs"); do
    log=$logs/$t-$i.log
    start=$(date +%s)
    if taskset -c "$cpus" make "$t" JOBS=2 > "$log" 2>&1; then
      passed[$t]=$((passed[$t] + 1))
      echo "$t: run $i passed ($(( $(date +%s) - start )) s)"
    else
      echo "$t: run $i FAILED ($(( $(date +%s) - start )) s), log: $log"
      grep -E '^\s*[0-9]+% tests passed|\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess aborted\)|Failure$|FAILED  \]' "$log" | head -n 40
      status=1
      break 2
    fi
  done
done

echo "== counts (runs in a row that passed, of $runs)"
for t in "${targets[@]}"; do
  echo "$t: ${passed[$t]}"
done
exit $status
