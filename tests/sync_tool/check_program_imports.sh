#!/bin/sh
# Checks that a Windows program's import table names only DLLs that every
# Windows has, so the program runs when copied alone (no run-time library
# beside it).
#
# Usage: check_program_imports.sh OBJDUMP PROGRAM
set -eu
objdump=$1
program=$2
system_dlls="kernel32.dll msvcrt.dll ws2_32.dll iphlpapi.dll shell32.dll"
imports=$("$objdump" -p "$program" | awk '/DLL Name:/ { print tolower($3) }')
if [ -z "$imports" ]; then
  echo "$program: no import table read" >&2
  exit 1
fi
status=0
for imported in $imports; do
  case " $system_dlls " in
    *" $imported "*) ;;
    *) echo "$program imports $imported, which is not a system DLL" >&2; status=1 ;;
  esac
done
[ "$status" -eq 0 ] && echo "$program imports only:" $imports
exit "$status"
