#!/bin/sh
# The library's C example host against `clock_sim --count 50`: it must report
# 50 clocks.  Run inside the private namespace (scripts/netns_run.sh).
#
# Usage: clock_sim_example_host.sh CLOCK_SIM EXAMPLE_HOST LIBTVN
set -eu
clock_sim=$1
example_host=$2
library=$3

work=$(mktemp -d)
sim_pid=""
finish() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

"$clock_sim" --count 50 --quiet --ready-file "$work/ready" >"$work/sim.out" 2>&1 &
sim_pid=$!
# Wait up to 20 s for the simulator to listen.
tries=0
while [ ! -f "$work/ready" ]; do
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "clock_sim ended before it was ready:" >&2
    cat "$work/sim.out" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 400 ]; then
    echo "clock_sim did not get ready" >&2
    exit 1
  fi
  sleep 0.05
done

"$example_host" "$library" 2 >"$work/host.out"
cat "$work/host.out"
if ! grep -qx "50 clock(s) answered" "$work/host.out"; then
  echo "expected 50 clocks to answer" >&2
  exit 1
fi
