#!/bin/sh
# Renders the Windows build of the configuration window under wine64, with
# Qt's Windows platform on a virtual X display, after a search of the
# demonstration fleet (the Linux clock_sim, inside a private network
# namespace) with the first clock chosen, to docs/window-windows.png: the
# picture docs/windows.md shows.  The same machinery as the window's test
# under Wine (tests/windows/window_driver.sh).
#
# Usage: scripts/render_window_windows.sh [win64-build-dir] [linux-build-dir]
#   (default: build/win64-window and build/default, both built already:
#   cmake --build --preset win64-window; cmake --build --preset default
#   --target clock_sim)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${TVN_NETNS_INSIDE:-}" != "1" ]; then
  exec "$here/netns_run.sh" "$0" "$@"
fi
source_dir=$(dirname "$here")
cd "$source_dir"
windows_build=$(realpath "${1:-build/win64-window}")
linux_build=$(realpath "${2:-build/default}")
clock_sim=$linux_build/bin/clock_sim
for needed in "$windows_build/bin/tvrn_config.exe" "$windows_build/bin/tvn.dll" "$clock_sim"; do
  [ -f "$needed" ] || { echo "render_window_windows: $needed is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/render_window_windows.XXXXXX)
. "$source_dir/tests/windows/window_driver.sh"
finish() {
  wd_stop_all
  rm -rf "$work"
}
trap finish EXIT INT TERM

wd_start_display
wd_russian_locale
program_dir=$work/tvrn
mkdir "$program_dir"
cp "$windows_build/bin/tvrn_config.exe" "$windows_build/bin/tvn.dll" "$program_dir/"
wd_start_wine_server "$work/wineprefix"
wd_start_clock_sim "$source_dir/examples/demo_fleet.ini" "$work/clock_sim.log"
# Qt's FreeType font engine: under Wine the default (GDI) engine draws text
# of Latin letters and digits alone faintly or not at all (the same with
# DirectWrite switched off); FreeType draws every text as the program has
# it.  Wine passes no QT_* variable on; WINEQT_* reaches the program as QT_*.
export WINEQT_QPA_PLATFORM=windows:fontengine=freetype
wd_start_window "$program_dir" "$TVN_WINE64" "$program_dir/tvrn_config.exe" --show-log
wd_step="start-up"
wd_wait_log '^init Ok' 30 || wd_fail "the window did not start the library"
wd_click 560 16  # the password field
wd_keys ctrl+a BackSpace
wd_type 1A2B
wd_step="search"
wd_click 333 212  # "Поиск"
wd_wait_log '^ETH_ANS_CONFIG 00:1A:2B:3C:4D:07$' 20 || wd_fail "the fleet did not answer"
wd_click 60 10  # the first clock
wd_wait_log '^index = 0$' 5 || wd_fail "the first clock could not be chosen"
wd_keys ctrl+l  # the log hidden again
wd_step="picture"
mkdir -p docs
wd_settled_screenshot docs/window-windows.png || wd_fail "no settled picture"
echo "docs/window-windows.png written"
