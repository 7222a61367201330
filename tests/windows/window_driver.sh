# shellcheck shell=sh
# Drives the configuration window on a virtual X display, for the window's
# end-to-end test under Wine (window_wine_test.sh) and the picture of it
# (scripts/render_window_windows.sh).  Sourced; the caller sets `work` (its
# folder) and `source_dir`, and calls wd_stop_all on exit.  Everything it
# starts (Xvfb, clock_sim, the window, Wine's server) is stopped by its
# process id, also on failure.  Must run inside a private network
# namespace: clock_sim and the window broadcast.
#
# The window has a fixed layout (config_window/form1_layout.cpp): every
# position below is in its client area, which is the X window's own origin
# (Wine without a window manager draws no frame; the xcb platform's window is
# the client area).
#
# Functions:
#   wd_fail MESSAGE             the step failed: window log and screenshot kept
#   wd_start_display            Xvfb on a display number of its own
#   wd_russian_locale           ru_RU.UTF-8 in $work/locale (Wine: code page 1251)
#   wd_start_clock_sim FLEET LOG
#   wd_stop_clock_sim
#   wd_start_wine_server PREFIX
#   wd_start_window DIR COMMAND...   started in DIR; waits for its X window
#   wd_stop_window
#   wd_click X Y, wd_keys KEY..., wd_type TEXT
#   wd_read_field X Y           the text of the edit at X Y, through the clipboard
#   wd_read_log                 the event log's text (the window runs --show-log)
#   wd_wait_log PATTERN WHAT    polls the log until a line matches
#   wd_screenshot FILE.png      the window's X window as PNG
#   wd_settled_screenshot FILE.png  the same once the picture stops changing

wd_xvfb=
wd_sim=
wd_window=
wd_wine_prefix=
wd_xid=
wd_step=start

wd_say() { echo "$*"; }

wd_fail() {
  echo "FAIL at step '$wd_step': $*" >&2
  if [ -n "$wd_xid" ] && [ -n "$wd_window" ] && kill -0 "$wd_window" 2>/dev/null; then
    wd_screenshot "$work/failure.png" 2>/dev/null &&
      echo "screenshot: $work/failure.png" >&2
    if wd_read_log >"$work/failure-log.txt" 2>/dev/null; then
      echo "--- the window's log:" >&2
      cat "$work/failure-log.txt" >&2
      echo "---" >&2
    fi
  fi
  exit 1
}

# wd_poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# false after SECONDS.
wd_poll() {
  wd_tries=$(($1 * 10))
  shift
  while ! "$@"; do
    wd_tries=$((wd_tries - 1))
    [ "$wd_tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

wd_start_display() {
  wd_step="Xvfb"
  # -displayfd: Xvfb takes the first free display number and tells it.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  wd_xvfb=$!
  wd_poll 10 test -s "$work/display" || { cat "$work/xvfb.log" >&2; wd_fail "Xvfb did not start"; }
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
  unset XAUTHORITY
  wd_poll 10 xdpyinfo >/dev/null 2>&1 || wd_fail "display $DISPLAY does not answer"
}

wd_russian_locale() {
  wd_step="locale"
  if [ ! -d "$work/locale/ru_RU.UTF-8" ]; then
    mkdir -p "$work/locale"
    localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >"$work/localedef.log" 2>&1 ||
      { cat "$work/localedef.log" >&2; wd_fail "localedef ru_RU.UTF-8 failed"; }
  fi
  LOCPATH=$work/locale
  LANG=ru_RU.UTF-8
  LC_ALL=ru_RU.UTF-8
  export LOCPATH LANG LC_ALL
}

wd_start_clock_sim() {
  wd_step="clock_sim"
  . "$source_dir/tests/support/clock_sim_start.sh"
  start_clock_sim "$clock_sim" "$work" --fleet "$1" --log "$2" --duration 300 ||
    wd_fail "clock_sim did not start"
  wd_sim=$clock_sim_pid
}

wd_stop_clock_sim() {
  if [ -n "$wd_sim" ]; then
    kill "$wd_sim" 2>/dev/null || true
    wait "$wd_sim" 2>/dev/null || true
    wd_sim=
  fi
}

# A server of the prefix's own in this namespace, and a warm-up program:
# both write to /dev/null, since Wine's background services would hold the
# caller's output open.
wd_start_wine_server() {
  wd_step="Wine prefix"
  . "$source_dir/scripts/wine_env.sh"
  tvn_wine_env "$1"
  wd_wine_prefix=$WINEPREFIX
  "$TVN_WINESERVER" -p >/dev/null 2>&1 </dev/null
  timeout 120 "$TVN_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null ||
    wd_fail "the Wine prefix $WINEPREFIX does not start"
}

wd_window_titles() {
  for wd_id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    printf '"%s" ' "$(xdotool getwindowname "$wd_id" 2>/dev/null)"
  done
}

wd_some_window_up() {
  [ -n "$(xdotool search --onlyvisible --name . 2>/dev/null)" ]
}

wd_window_up() {
  wd_xid=$(xdotool search --onlyvisible --name 'k705' 2>/dev/null | head -n 1)
  [ -n "$wd_xid" ]
}

# wd_start_window DIR COMMAND...: the window started in DIR, its output in
# $work/window.out; waits for its X window to be mapped.
wd_start_window() {
  wd_step="window start"
  wd_dir=$1
  shift
  (cd "$wd_dir" && exec "$@") >"$work/window.out" 2>&1 </dev/null &
  wd_window=$!
  wd_xid=
  # A failed start shows a message box in the window's place.
  if ! wd_poll 60 wd_some_window_up || ! wd_poll 5 wd_window_up; then
    kill -0 "$wd_window" 2>/dev/null || { cat "$work/window.out" >&2; wd_fail "the window exited"; }
    xwd -silent -root | xwdtopnm 2>/dev/null | pnmtopng >"$work/failure.png" 2>/dev/null &&
      echo "screenshot of the screen: $work/failure.png" >&2
    wd_titles=$(wd_window_titles)
    # A message box copies its text with Ctrl+C, once it has the focus (its
    # icon's corner takes a click harmlessly).
    wd_box=
    wd_box_id=$(xdotool search --onlyvisible --name . 2>/dev/null | head -n 1)
    if [ -n "$wd_box_id" ] && xdotool mousemove --window "$wd_box_id" 8 8 click 1; then
      wd_box=$(wd_copy_focused | tr -d '\r' | tr '\n' ' ') || wd_box=
    fi
    wd_fail "the window did not appear; shown instead: $wd_titles${wd_box:+ saying: $wd_box}"
  fi
  # The X window must be the client area alone (594 x 437 with the log),
  # or every position would be off by a frame.
  wd_size=$(xwininfo -id "$wd_xid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
  [ "$wd_size" = 594x437 ] || wd_fail "the X window is $wd_size, not the client area's 594x437 (started without --show-log?)"
}

wd_stop_window() {
  if [ -n "$wd_window" ]; then
    kill "$wd_window" 2>/dev/null || true
    wait "$wd_window" 2>/dev/null || true
    wd_window=
  fi
  wd_xid=
}

wd_stop_all() {
  wd_stop_window
  if [ -n "$wd_wine_prefix" ]; then
    WINEPREFIX=$wd_wine_prefix "$TVN_WINESERVER" -k >/dev/null 2>&1 || true
    wd_wine_prefix=
  fi
  wd_stop_clock_sim
  if [ -n "$wd_xvfb" ]; then
    kill "$wd_xvfb" 2>/dev/null || true
    wait "$wd_xvfb" 2>/dev/null || true
    wd_xvfb=
  fi
}

wd_click() {
  xdotool mousemove --window "$wd_xid" "$1" "$2" click 1
}

wd_keys() {
  # To the focused window through XTEST: events sent to a window are
  # marked as sent, and Wine ignores those.
  xdotool key --delay 30 "$@"
}

# Letters of the keyboard map only (Latin, digits, punctuation): xdotool
# types others through a spare key it remaps for the moment, and Wine takes
# such a map up too late (it typed "Зал" as "ЗЗЗ" or "аа").
wd_type() {
  xdotool type --delay 40 -- "$1"
}

wd_clipboard_holds() {
  [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$wd_text" ]
}

# Any text, pasted from the clipboard into the focused field.
wd_paste() {
  wd_text=$1
  printf '%s' "$wd_text" | xclip -i -selection clipboard -loops 0 2>/dev/null
  wd_poll 5 wd_clipboard_holds || return 1
  wd_keys ctrl+v
}

# The clipboard's text, once it differs from what it held before (the copy
# goes through the window's event loop).
wd_clipboard_changed() {
  wd_clip=$(xclip -o -selection clipboard 2>/dev/null) || return 1
  [ "$wd_clip" != "$wd_clip_before" ]
}

wd_copy_focused() {
  # A mark first, so that an unchanged text is still seen to arrive.
  printf 'tvn-mark-%s' "$$" | xclip -i -selection clipboard -loops 0 2>/dev/null || true
  wd_clip_before="tvn-mark-$$"
  wd_keys ctrl+a ctrl+c
  wd_poll 5 wd_clipboard_changed || return 1
  printf '%s\n' "$wd_clip"
}

wd_read_field() {
  wd_click "$1" "$2" && wd_copy_focused
}

# The log (Memo1: 0,256 433x177).
wd_read_log() {
  wd_read_field 216 344 | tr -d '\r'
}

wd_log_has() {
  wd_read_log >"$work/log.txt" 2>/dev/null && grep -q -- "$wd_pattern" "$work/log.txt"
}

# wd_wait_log PATTERN SECONDS: polls the log (once a second: each read
# clicks and copies) until a line matches.
wd_wait_log() {
  wd_pattern=$1
  wd_left=$2
  until wd_log_has; do
    wd_left=$((wd_left - 1))
    [ "$wd_left" -gt 0 ] || return 1
    sleep 1
  done
}

wd_screenshot() {
  xwd -silent -id "$wd_xid" >"$work/shot.xwd" &&
    xwdtopnm "$work/shot.xwd" 2>/dev/null | pnmtopng >"$1" 2>/dev/null
}

wd_same_shot() {
  mv "$work/shot-new.png" "$work/shot-old.png" 2>/dev/null || true
  sleep 0.3
  wd_screenshot "$work/shot-new.png" && cmp -s "$work/shot-old.png" "$work/shot-new.png"
}

# wd_settled_screenshot FILE.png: once two pictures 0.3 s apart agree (the
# window has painted what it was asked to).
wd_settled_screenshot() {
  rm -f "$work/shot-old.png" "$work/shot-new.png"
  wd_poll 5 wd_same_shot && cp "$work/shot-new.png" "$1"
}
