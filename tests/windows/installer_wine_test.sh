#!/bin/sh
# The Windows installer under wine64, in a Wine prefix of its own inside the
# private namespace of the Windows test session: the silent install (/S
# /TASK) puts every file of the zip in place, registers its uninstaller and
# makes the nightly task; the installed tvrn_control.exe runs the
# demonstration fleet of the Linux clock_sim; the silent uninstall removes
# every file, the registration and the task.
#
# Usage: installer_wine_test.sh WINE_RUN SETUP ZIP CLOCK_SIM SOURCE_DIR WORK_DIR [window]
#   window: the installer holds tvrn_config.exe and its Start-menu entry
set -eu
wine_run=$1
setup=$2
zip=$3
clock_sim=$4
source_dir=$5
work=$6
with_window=${7:-}

if [ ! -x "$clock_sim" ]; then
  echo "needs the Linux clock_sim: cmake --build --preset default --target clock_sim" >&2
  exit 1
fi
. "$source_dir/scripts/wine_env.sh"
. "$source_dir/tests/support/clock_sim_start.sh"
rm -rf "$work"
mkdir -p "$work"
prefix=$work/wineprefix
fail() { echo "FAIL: $*" >&2; exit 1; }

sim=
stop_all() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  WINEPREFIX=$prefix "$TVN_WINESERVER" -k >/dev/null 2>&1 || true
}
trap stop_all EXIT INT TERM

run() { timeout 180 "$wine_run" "$prefix" "$@" </dev/null; }
registered() {
  run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\tvrn' \
    /v DisplayName >"$work/reg.txt" 2>&1
}

status=0
run "$setup" /S /TASK >"$work/setup.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/setup.txt" >&2; fail "setup /S /TASK: exit code $status"; }

# Every file of the zip, byte for byte, and the uninstaller.
installed="$prefix/drive_c/Program Files/tvrn"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
diff -r "$work/zip" "$installed" >"$work/diff.txt" 2>&1 || true
[ "$(cat "$work/diff.txt")" = "Only in $installed: uninstall.exe" ] ||
  { cat "$work/diff.txt" >&2; fail "installed files differ from the zip's"; }
echo "installed: $(cd "$work/zip" && find . -type f | wc -l) files as in the zip, and the uninstaller"
registered || { cat "$work/reg.txt" >&2; fail "uninstaller not registered"; }
grep -q 'Ethernet wall clocks' "$work/reg.txt" || fail "registration without its name"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ethernet wall clocks.lnk"
if [ "$with_window" = window ]; then
  [ -f "$shortcut" ] || fail "no Start-menu entry"
fi
# The task as Wine's Task Scheduler keeps it.  Wine keeps only part of a
# task (no trigger, no command), so the command and the time are checked in
# the example XML, which comes from the same template as the installer's.
task="$prefix/drive_c/windows/system32/tasks/Wall clocks"
[ -f "$task" ] || fail "no nightly task"
grep -q 'Sets the Ethernet wall clocks every night' "$task" || fail "the task is not ours"
iconv -f UTF-16 -t UTF-8 "$installed/tvrn-nightly-task.xml" >"$work/task.xml" ||
  fail "the example task is not UTF-16"
grep -q '<Arguments>/c ""C:\\Program Files\\tvrn\\tvrn_control.exe" config=C:\\ProgramData\\tvrn\\config.csv log=C:\\ProgramData\\tvrn\\result.log smtp=C:\\ProgramData\\tvrn\\smtp.conf &gt; "C:\\ProgramData\\tvrn\\console.log" 2&gt;&amp;1"</Arguments>' \
  "$work/task.xml" || { cat "$work/task.xml" >&2; fail "task's command"; }
grep -q '<StartBoundary>[^<]*T03:15:00</StartBoundary>' "$work/task.xml" || fail "task's time"
echo "registered, the nightly task made"

# The installed nightly tool against the fleet.
start_clock_sim "$clock_sim" "$work" --fleet "$source_dir/examples/demo_fleet.ini" \
  --quiet --duration 120 || fail "clock_sim did not start"
sim=$clock_sim_pid
status=0
run "$installed/tvrn_control.exe" 'config=C:\Program Files\tvrn\examples\config.csv' \
  noexit=1 >"$work/control.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/control.txt" >&2; fail "installed tvrn_control.exe: exit code $status"; }
[ "$(tr -d '\r' <"$work/control.txt" | grep -c -- '-> success;')" -eq 4 ] ||
  { cat "$work/control.txt" >&2; fail "installed tvrn_control.exe did not set the four clocks"; }
echo "installed tvrn_control.exe set the fleet's four clocks"

# The uninstaller copies itself away and returns at once: wait for the
# files to go.
run "$installed/uninstall.exe" /S >"$work/uninstall.txt" 2>&1 ||
  { cat "$work/uninstall.txt" >&2; fail "uninstall /S failed"; }
tries=0
while [ -e "$installed" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] || { find "$installed" >&2; fail "files left after uninstalling"; }
  sleep 0.1
done
[ ! -e "$shortcut" ] || fail "Start-menu entry left"
[ ! -e "$task" ] || fail "nightly task left"
if registered; then fail "registration left"; fi
echo "uninstalled: no file, entry, task or registration left"
