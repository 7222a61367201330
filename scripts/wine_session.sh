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
stop_server() { "$TVN_WINESERVER" -k >/dev/null 2>&1 || true; }
trap stop_server EXIT INT TERM
"$TVN_WINESERVER" -p >/dev/null 2>&1 </dev/null
# Boots the prefix on first use (about 12 s) and starts Wine's services.
"$here/wine_run.sh" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 </dev/null || true
"$@"
