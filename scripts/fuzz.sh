#!/bin/sh
# Builds the libFuzzer targets (preset `fuzz`, clang with Address- and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, printing the
# executions per target.  The first failure (crash, leak, time-out, memory
# limit) stops the script with its input saved under build/fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   default 12 s per target (the CI run); a longer run: scripts/fuzz.sh 600
#   Without targets it runs every one tests/fuzz/CMakeLists.txt adds (the
#   build writes their names to build/fuzz/fuzz_targets.txt).
#
# The seeds in tests/fuzz/corpus/<target>/ are only read; what a run learns
# is kept in build/fuzz/corpus/<target>/ and taken up by the next run.  The
# targets open no sockets; they still run in the private network namespace.
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-12}
shift $(( $# > 0 ? 1 : 0 ))

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

root=$(pwd)
work=$root/build/fuzz
targets=${*:-$(cat "$work/fuzz_targets.txt")}
mkdir -p "$work/artifacts" "$work/logs"
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp"
export QT_QPA_PLATFORM=offscreen

total=0
printf '%-22s %12s %8s\n' target executions exec/s
for target in $targets; do
  mkdir -p "$work/corpus/$target"
  log=$work/logs/$target.log
  if ! scripts/netns_run.sh "$work/fuzz/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
      "$work/corpus/$target" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; its input is in $work/artifacts/ (log: $log)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf '%-22s %12s %8s\n' "$target" "$runs" "$rate"
  total=$((total + runs))
done
printf '%-22s %12s\n' total "$total"
