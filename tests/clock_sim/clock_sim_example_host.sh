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

. "$(dirname "$0")/../support/clock_sim_start.sh"
start_clock_sim "$clock_sim" "$work" --count 50 --quiet ||
  { echo "clock_sim did not get ready" >&2; exit 1; }
sim_pid=$clock_sim_pid

"$example_host" "$library" 2 >"$work/host.out"
cat "$work/host.out"
if ! grep -qx "50 clock(s) answered" "$work/host.out"; then
  echo "expected 50 clocks to answer" >&2
  exit 1
fi
