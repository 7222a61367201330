#!/bin/sh
# Checks a Windows DLL's tables with the cross objdump: the export table
# holds exactly the twelve ethtablo_ functions, undecorated, at ordinals 1
# to 12 in the order of the interface, and the import table names only DLLs
# that every Windows has (no run-time library beside it).
#
# Usage: check_dll_tables.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2
expected="1 ethtablo_init
2 ethtablo_deinit
3 ethtablo_search
4 ethtablo_get_info
5 ethtablo_get_net
6 ethtablo_set_net
7 ethtablo_get_nv
8 ethtablo_set_nv
9 ethtablo_get_config
10 ethtablo_set_config
11 ethtablo_get_datetime
12 ethtablo_set_datetime"
system_dlls="kernel32.dll msvcrt.dll ws2_32.dll iphlpapi.dll user32.dll advapi32.dll"

tables=$("$objdump" -p "$dll")
base=$(printf '%s\n' "$tables" | awk '/^Ordinal Base/ { print $3; exit }')
# Rows of "[Ordinal/Name Pointer] Table" are "[   0] name": the index in
# the address table, which is the ordinal less the base.
actual=$(printf '%s\n' "$tables" | awk -v base="${base:-0}" '
  /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
  inside && /^[ \t]*\[/ { gsub(/[][]/, " "); print $1 + base, $2; next }
  inside { inside = 0 }' | sort -n)
if [ "$actual" != "$expected" ]; then
  echo "export table of $dll differs:" >&2
  printf '%s\n' "$actual" >&2
  exit 1
fi
# No address without a name either (an export by ordinal only).
addresses=$(printf '%s\n' "$tables" | awk '/^[ \t]*Export Address Table[ \t]+[0-9a-f]+$/ { print $4; exit }')
if [ "$addresses" != "0000000c" ]; then
  echo "$dll has 0x$addresses export addresses, expected 12" >&2
  exit 1
fi

status=0
for imported in $(printf '%s\n' "$tables" | awk '/DLL Name:/ { print tolower($3) }'); do
  case " $system_dlls " in
    *" $imported "*) ;;
    *) echo "$dll imports $imported, which is not a system DLL" >&2; status=1 ;;
  esac
done
[ "$status" -eq 0 ] && echo "twelve exports at ordinals 1 to 12; system imports only"
exit "$status"
