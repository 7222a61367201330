#!/bin/sh
# The window end to end under wine64 with Qt's real Windows platform on a
# virtual X display, against the Linux clock_sim's demonstration fleet in
# the private namespace of the Windows test session:
#   - tvrn_config.exe and tvn.dll copied into a folder named "Программа"
#     and started from there (Wine in a Russian locale, so Windows' ANSI
#     code page is 1251): the window must find its DLL through a path that
#     is not ASCII;
#   - "Поиск" fills the tree: read through the window's own event log
#     (--show-log; focused, selected and copied, Wine's clipboard read from
#     the X side) and through the name field of a chosen clock, not from
#     pixels;
#   - "Настройка" with a name pasted and an address typed into the fields reaches the
#     clock: clock_sim's request log holds that SET_NET;
#   - "Сохранить" writes config.csv byte for byte as the Linux window does.
#
# The reference config.csv comes from the Linux window of the default build
# (xcb platform, the same display), driven by the very same steps against a
# fresh clock_sim of the same fleet.  `tvnctl search --format config` is no
# reference: it writes every found clock with the sync field 0, where the
# window writes -1 ("not decided") for a clock the operator has not set,
# and it sorts by MAC where the window keeps the order of the answers.
#
# Usage: window_wine_test.sh WINDOW_EXE TVN_DLL CLOCK_SIM LINUX_WINDOW SOURCE_DIR WORK_DIR
#   LINUX_WINDOW: tvrn_config of the default build (libtvn.so beside it)
# On failure the step is named, the window's log printed and a screenshot
# kept in WORK_DIR/failure.png.
set -eu
if [ "${TVN_NETNS_INSIDE:-}" != "1" ]; then
  exec "$(dirname "$0")/../../scripts/netns_run.sh" "$0" "$@"
fi
window_exe=$(realpath "$1")
tvn_dll=$(realpath "$2")
clock_sim=$(realpath "$3")
linux_window=$(realpath "$4")
source_dir=$(realpath "$5")
work=$(realpath -m "$6")

for needed in "$clock_sim" "$linux_window"; do
  [ -x "$needed" ] || { echo "needs $needed: cmake --build --preset default --target clock_sim tvrn_config" >&2; exit 1; }
done
for tool in Xvfb xdotool xclip xwd xwdtopnm pnmtopng xdpyinfo xwininfo localedef; do
  command -v "$tool" >/dev/null || { echo "needs $tool: scripts/install_deps.sh windows" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
. "$source_dir/tests/windows/window_driver.sh"
trap wd_stop_all EXIT INT TERM

fleet=$source_dir/examples/demo_fleet.ini
# Canteen, the second clock of the fleet, gets a Cyrillic name and another
# address; "Зал" in windows-1251, as clock_sim's log writes a name.
new_name='Зал'
new_name_logged='\xC7\xE0\xEB'
new_ip=192.168.10.42
answering=6  # the fleet's seven clocks less the silent one

# drive_window LABEL LIBRARY: a search, Canteen's settings sent, the list
# saved.  The window is already up.
drive_window() {
  wd_step="$1: start-up"
  wd_wait_log '^init Ok' 30 || wd_fail "the window did not start the library"
  grep -qxF "$2 loaded" "$work/log.txt" || wd_fail "$2 not loaded"

  wd_step="$1: password"
  wd_click 560 16  # the password field: the fleet's password
  wd_keys ctrl+a BackSpace
  wd_type 1A2B

  wd_step="$1: search"
  wd_click 333 212  # "Поиск"
  if ! wd_poll 20 answers_in_log; then
    wd_fail "$(grep -c '^ETH_ANS_CONFIG' "$work/log.txt" || true) of $answering clocks answered"
  fi
  for mac in 01 02 03 04 05 07; do
    grep -q "^ETH_ANS_CONFIG 00:1A:2B:3C:4D:$mac\$" "$work/log.txt" ||
      wd_fail "clock 00:1A:2B:3C:4D:$mac missing from the log"
  done
  ! grep -q '4D:06' "$work/log.txt" || wd_fail "the silent clock is in the log"
  cp "$work/log.txt" "$work/$1-search-log.txt"

  wd_step="$1: the tree"
  wd_click 60 10  # the tree's first line: the first clock that answered
  wd_wait_log '^index = 0$' 5 || wd_fail "the first clock could not be chosen"
  first_name=$(wd_read_field 400 64) || wd_fail "the name field could not be read"
  [ "$first_name" = 'Холл' ] || wd_fail "the first clock is named '$first_name', not 'Холл'"
  first_ip=$(wd_read_field 350 80) || wd_fail "the IP field could not be read"
  [ "$first_ip" = 192.168.10.21 ] || wd_fail "the first clock's IP is '$first_ip', not 192.168.10.21"
  wd_click 60 10
  wd_keys Down
  wd_wait_log '^index = 1$' 5 || wd_fail "the second clock could not be chosen"
  name=$(wd_read_field 400 64) || wd_fail "the name field could not be read"
  [ "$name" = 'Canteen' ] || wd_fail "the second clock is named '$name', not 'Canteen'"

  wd_step="$1: settings"
  wd_click 400 64  # name
  wd_keys ctrl+a BackSpace
  wd_paste "$new_name"
  wd_click 350 80  # IP
  wd_keys ctrl+a BackSpace
  wd_type "$new_ip"
  wd_click 504 92  # "Настройка"
  wd_wait_log '^ETH_ANS_NET 00:1A:2B:3C:4D:02$' 10 ||
    wd_fail "no answer to the settings"
  grep -qF "mac=00:1A:2B:3C:4D:02 type=SET_NET name=\"$new_name_logged\" ip=$new_ip mask=255.255.255.0 gateway=192.168.10.1 password=right result=ok" \
    "$work/$1-clock_sim.log" ||
    { grep 'SET_NET' "$work/$1-clock_sim.log" >&2 || true; wd_fail "clock_sim got no SET_NET with the typed name and address"; }

  wd_step="$1: save"
  wd_click 469 212  # "Сохранить"
  wd_poll 10 test -s "$wd_dir/config.csv" || wd_fail "no config.csv in $wd_dir"
  wd_screenshot "$work/$1.png" || wd_fail "no screenshot"
}

answers_in_log() {
  wd_read_log >"$work/log.txt" 2>/dev/null || return 1
  [ "$(grep -c '^ETH_ANS_CONFIG' "$work/log.txt")" -ge "$answering" ]
}

wd_start_display

# The Linux window: the reference.
mkdir "$work/linux"
wd_start_clock_sim "$fleet" "$work/linux-clock_sim.log"
wd_start_window "$work/linux" env QT_QPA_PLATFORM=xcb "$linux_window" --show-log
drive_window linux libtvn.so.1
wd_stop_window
wd_stop_clock_sim
echo "Linux window: search, settings and save done"

# The Windows window from a folder named in Cyrillic.
program_dir=$work/Программа
mkdir "$program_dir"
wd_russian_locale
cp "$window_exe" "$tvn_dll" "$program_dir/"
wd_start_wine_server "$work/wineprefix"
wd_start_clock_sim "$fleet" "$work/windows-clock_sim.log"
wd_start_window "$program_dir" "$TVN_WINE64" "$program_dir/tvrn_config.exe" --show-log
drive_window windows tvn.dll
echo "Windows window: tvn.dll found in $program_dir, $answering clocks found, settings reached the clock"

cmp "$work/linux/config.csv" "$program_dir/config.csv" ||
  { od -c "$work/linux/config.csv" >&2; od -c "$program_dir/config.csv" >&2;
    wd_fail "config.csv differs from the Linux window's"; }
echo "config.csv byte for byte as the Linux window's ($(wc -l <"$program_dir/config.csv") rows)"
