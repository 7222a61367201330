#!/bin/sh
# Checks that the shared library exports exactly the twelve ethtablo_
# functions and nothing else.
set -eu
expected="ethtablo_deinit
ethtablo_get_config
ethtablo_get_datetime
ethtablo_get_info
ethtablo_get_net
ethtablo_get_nv
ethtablo_init
ethtablo_search
ethtablo_set_config
ethtablo_set_datetime
ethtablo_set_net
ethtablo_set_nv"
actual=$(nm -D --defined-only "$1" | awk '{ print $3 }' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $1 differ:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "exactly the twelve exports"
