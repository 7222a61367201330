#!/bin/sh
# Runs one Windows program under wine64 inside a private network namespace
# (scripts/netns_run.sh), with the Wine prefix PREFIX.  The 64-bit cross
# build uses it as the emulator of its tests.  Wine makes its sockets in its
# wineserver, so the server must live in a namespace too: when none is
# running for PREFIX, wine starts one here, inside; scripts/wine_session.sh
# keeps one warm for a whole CTest run.
#
# Usage: scripts/wine_run.sh PREFIX PROGRAM.exe [ARG...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "$#" -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM.exe [ARG...]" >&2
  exit 2
fi
if [ "${TVN_NETNS_INSIDE:-}" != "1" ]; then
  exec "$here/netns_run.sh" "$0" "$@"
fi
others=$(ip -o link show | awk -F': ' '$2 != "lo" { print $2 }')
if [ -n "$others" ]; then
  echo "wine_run: refusing to run, interfaces other than lo present: $others" >&2
  exit 3
fi
. "$here/wine_env.sh"
tvn_wine_env "$1"
shift
exec "$TVN_WINE64" "$@"
