#!/bin/sh
# Runs a command inside a private network namespace that has only loopback,
# so that nothing it broadcasts can reach a real network.  Works as root
# (unshare -n) and without root (a user namespace, unshare -rn).  Inside,
# 255.255.255.255 is routed to loopback and reaches every local socket bound
# to the port.
#
# Usage: scripts/netns_run.sh COMMAND [ARG...]
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

if [ "${TVN_NETNS_INSIDE:-}" = "1" ]; then
  # Already inside a namespace made by this script: re-check, then run.
  :
elif [ "$(id -u)" -eq 0 ]; then
  TVN_NETNS_INSIDE=1 exec unshare --net -- "$0" "$@"
else
  TVN_NETNS_INSIDE=1 exec unshare --map-root-user --net -- "$0" "$@"
fi

export TVN_NETNS_INSIDE=1
# Refuse to run anywhere that has an interface besides loopback.
others=$(ip -o link show | awk -F': ' '$2 != "lo" { print $2 }')
if [ -n "$others" ]; then
  echo "netns_run: refusing to run, interfaces other than lo present: $others" >&2
  exit 3
fi
ip link set lo up
ip route replace default dev lo
exec "$@"
