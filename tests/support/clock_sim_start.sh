# clock_sim_start.sh - sourced by the shell tests that need a fleet: starts
# clock_sim in the background and waits until it listens (its ready file).
#
# start_clock_sim CLOCK_SIM WORK_DIR [clock_sim option...]
#   Sets clock_sim_pid; clock_sim's output goes to WORK_DIR/clock_sim.out.
#   Returns 1, with that output on standard error and clock_sim stopped, when
#   it ends before it is ready or is not ready within 30 s.  The caller stops
#   it by PID when done.
start_clock_sim() {
  clock_sim_program=$1
  clock_sim_work=$2
  shift 2
  rm -f "$clock_sim_work/clock_sim.ready"
  "$clock_sim_program" "$@" --ready-file "$clock_sim_work/clock_sim.ready" \
    >"$clock_sim_work/clock_sim.out" 2>&1 &
  clock_sim_pid=$!
  clock_sim_tries=0
  while [ ! -f "$clock_sim_work/clock_sim.ready" ]; do
    clock_sim_tries=$((clock_sim_tries + 1))
    if [ "$clock_sim_tries" -gt 300 ] || ! kill -0 "$clock_sim_pid" 2>/dev/null; then
      kill "$clock_sim_pid" 2>/dev/null || true
      wait "$clock_sim_pid" 2>/dev/null || true
      cat "$clock_sim_work/clock_sim.out" >&2
      return 1
    fi
    sleep 0.1
  done
}
