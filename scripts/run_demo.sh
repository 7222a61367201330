#!/bin/sh
# The project's main job on a simulated fleet: builds tvrn_control and
# clock_sim, then, inside a private network namespace, starts clock_sim with
# the clocks of examples/demo_fleet.ini and runs tvrn_control on the device
# list examples/config.csv with a result log, shows the run and the log, and
# stops clock_sim.  The exit code is tvrn_control's.
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside-namespace" ]; then
  scripts/install_deps.sh build test
  cmake --preset default >/dev/null
  cmake --build --preset default --target tvrn_control clock_sim
  exec scripts/netns_run.sh "$0" --inside-namespace
fi

bin=build/default/bin
work=build/demo
mkdir -p "$work"
rm -f "$work/result.log" "$work/ready"

# --duration: clock_sim ends by itself should this script be killed.
"$bin/clock_sim" --fleet examples/demo_fleet.ini --quiet \
  --log "$work/clock_sim.log" --ready-file "$work/ready" --duration 120 \
  >"$work/clock_sim.out" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT INT TERM
tries=0
while [ ! -f "$work/ready" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$sim" 2>/dev/null; then
    echo "run_demo: clock_sim did not start:" >&2
    cat "$work/clock_sim.out" >&2
    exit 1
  fi
  sleep 0.1
done

echo "=== $bin/tvrn_control config=examples/config.csv log=$work/result.log"
status=0
"$bin/tvrn_control" config=examples/config.csv log="$work/result.log" </dev/null ||
  status=$?
echo
echo "=== exit code $status"
echo "=== $work/result.log (its names are windows-1251 bytes, shown converted)"
iconv -f WINDOWS-1251 "$work/result.log" 2>/dev/null || cat "$work/result.log"

kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
trap - EXIT
exit "$status"
