#!/bin/sh
# Runs COMMAND (typically ctest) inside one private network namespace with a
# persistent wineserver for the Wine prefix BUILD_DIR/wineprefix, so that
# every Windows program of the run shares one warm server instead of
# booting its own.  The server and a warm-up program write to /dev/null:
# Wine's background services would otherwise inherit CTest's output pipe
# and hold it open.  The server is stopped at the end, also on failure.
#
# Usage: scripts/wine_session.sh BUILD_DIR COMMAND [ARG...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$#" -lt 2 ]; then
  echo "usage: $0 BUILD_DIR COMMAND [ARG...]" >&2
  exit 2
fi
if [ "${TVN_NETNS_INSIDE:-}" != "1" ]; then
  exec "$here/netns_run.sh" "$0" "$@"
fi
build_dir=$(cd "$1" && pwd)
shift
. "$here/wine_env.sh"
tvn_wine_env "$build_dir/wineprefix"
keeper_dir=$(mktemp -d)
keeper=
stop_server() {
  # The input ends, the waiting program with it (one still starting would
  # otherwise start a server of its own after the stop).
  exec 8>&-
  if [ -n "$keeper" ]; then wait "$keeper" 2>/dev/null || true; fi
  "$TVN_WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$keeper_dir"
}
trap stop_server EXIT INT TERM
"$TVN_WINESERVER" -p >/dev/null 2>&1 </dev/null
# Boots the prefix on first use (about 12 s) and starts Wine's services.
"$here/wine_run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 </dev/null || true
# One Windows program stays for the whole run (cmd waiting for input that
# never comes).  Without it, from a few seconds into a run every program
# started about a second slower, each leaving an exited explorer.exe
# behind - most likely Wine ending its desktop process once no program is
# left, then starting it again for the next.
mkfifo "$keeper_dir/input"
"$here/wine_run.sh" "$WINEPREFIX" cmd <"$keeper_dir/input" >/dev/null 2>&1 &
keeper=$!
exec 8>"$keeper_dir/input"
"$@" 8>&-
