#!/bin/sh
# The Windows downloads import only DLLs that every Windows 10 has: each
# file's import table, read with the cross objdump, names nothing outside
# its list below (no Qt, C++ or GCC run-time, or thread library DLL), so
# each file runs when copied alone.  The lists are what the programs import
# today, checked by hand.  The library and the console tool need only the
# first, short one (a graphics or shell DLL there would be a new
# dependency of a tool that runs without a desktop); the window's toolkit
# adds the graphics, theme, input and shell DLLs and two Windows Runtime
# API sets (Windows 8 and later).
#
# Usage: check_system_imports.sh OBJDUMP FILE...
set -eu
objdump=$1
shift
console_dlls="kernel32.dll msvcrt.dll ws2_32.dll iphlpapi.dll shell32.dll"
window_dlls="$console_dlls
  user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll comdlg32.dll
  imm32.dll shlwapi.dll shcore.dll uxtheme.dll dwmapi.dll version.dll
  winmm.dll userenv.dll netapi32.dll authz.dll wtsapi32.dll d3d9.dll
  d3d11.dll dxgi.dll api-ms-win-core-synch-l1-2-0.dll
  api-ms-win-core-winrt-l1-1-0.dll api-ms-win-core-winrt-string-l1-1-0.dll"
status=0
for file in "$@"; do
  case $(basename "$file") in
    tvrn_config.exe) allowed=$(echo $window_dlls) ;;
    *) allowed=$(echo $console_dlls) ;;
  esac
  imports=$("$objdump" -p "$file" | awk '/DLL Name:/ { print tolower($3) }')
  if [ -z "$imports" ]; then
    echo "$file: no import table read" >&2
    status=1
    continue
  fi
  for imported in $imports; do
    case " $allowed " in
      *" $imported "*) ;;
      *) echo "$file imports $imported, which is not on its list of system DLLs" >&2
         status=1 ;;
    esac
  done
  echo "$(basename "$file"):" $imports
done
exit "$status"
