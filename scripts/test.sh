#!/bin/sh
# The project's test command.  Runs the named stages, all seven when none
# is named, in this order:
#   default  the suite on the plain build (soaks left out), the installed
#            tree among it
#   package  the Debian packages, built by cpack from the package preset and
#            checked with dpkg-deb and lintian (tests/packaging/check_packages.sh)
#   soak     the fault soaks (label soak) on the plain build
#   fuzz     a short run of every fuzz target (scripts/fuzz.sh, clang)
#   asan     the suite under Address- and UndefinedBehaviorSanitizer
#   tsan     the threaded tests (label threads) under ThreadSanitizer
#   windows  both Windows targets cross-built with mingw-w64, tvn.dll's
#            tables checked for both; the 64-bit build with the window (the
#            static Qt of scripts/build_qt_windows.sh), its tests, the
#            window's and the installer's among them, run under wine64
# First it installs what the named stages need and is missing (once, only
# those packages: scripts/install_deps.sh).  Qt for Windows, when the
# windows stage is named and Qt is not in its cache yet, is built in the
# background at idle priority from the start, so that it takes only the CPU
# time the other stages leave over; the windows stage, last, waits for it
# (log: build/qt-windows.log).  Every test that opens a socket runs in its
# own private network namespace.  Each stage prints its time.
#
# Usage: scripts/test.sh [stage...]
#   TVN_FUZZ_SECONDS sets the fuzz stage's seconds per target (default 12).
set -eu
cd "$(dirname "$0")/.."

stages=${*:-"default package soak fuzz asan tsan windows"}
groups=""
for stage in $stages; do
  case $stage in
    # The default and asan stages run the report page's test in Chromium.
    default|asan) groups="$groups build test browser prometheus" ;;
    tsan) groups="$groups build test prometheus" ;;
    soak) groups="$groups build test" ;;
    package) groups="$groups build package" ;;
    fuzz) groups="$groups build fuzz" ;;
    # The Windows end-to-end test talks to clock_sim of the plain build.
    windows) groups="$groups build test windows qt-windows" ;;
    *) echo "test: unknown stage '$stage' (default package soak fuzz asan tsan windows)" >&2; exit 2 ;;
  esac
done
# shellcheck disable=SC2086
scripts/install_deps.sh --no-qt-build $groups

qt_build=
stop_qt_build() {
  # A run that stops early takes its Qt build with it (a later run starts
  # it afresh); the build is a session of its own, so its compilers go too.
  if [ -n "$qt_build" ]; then kill -- "-$qt_build" 2>/dev/null || true; fi
}
trap stop_qt_build EXIT
trap 'exit 130' INT TERM
case " $stages " in
  *" windows "*)
    if ! scripts/build_qt_windows.sh --print-prefix >/dev/null; then
      mkdir -p build
      # Idle priority where the system allows it, else the lowest nice level.
      idle="nice -n 19"
      if chrt --idle 0 true 2>/dev/null; then idle="chrt --idle 0 nice -n 19"; fi
      echo "Qt for Windows is not in its cache: building it in the background (build/qt-windows.log)"
      # A session of its own, so that a stop takes all of its compilers; the
      # kernel gives each session an equal share of the CPU whatever its
      # processes' priority (autogroups), so the session's share is lowered
      # too, where the kernel has them.
      # shellcheck disable=SC2016,SC2086
      setsid -w sh -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec "$@"' qt-build \
        $idle scripts/build_qt_windows.sh >build/qt-windows.log 2>&1 &
      qt_build=$!
    fi
    ;;
esac

for stage in $stages; do
  echo "=== $stage ==="
  started=$(date +%s)
  case $stage in
    soak)
      cmake --preset default
      cmake --build --preset default
      ctest --preset soak
      ;;
    fuzz)
      scripts/fuzz.sh "${TVN_FUZZ_SECONDS:-12}"
      ;;
    windows)
      cmake --preset default
      # From the Linux build: clock_sim for the end-to-end tests, the
      # window as the reference of the Windows window's saved list, the
      # icons for the window's Windows resources.
      cmake --build --preset default --target clock_sim tvrn_config tvn_icons
      cmake --preset win32
      cmake --build --preset win32
      ctest --preset win32
      if [ -n "$qt_build" ]; then
        echo "waiting for Qt for Windows ($(( $(date +%s) - started )) s into the stage)"
        if ! wait "$qt_build"; then
          qt_build=
          tail -n 40 build/qt-windows.log >&2
          echo "test: building Qt for Windows failed (build/qt-windows.log)" >&2
          exit 1
        fi
        qt_build=
        echo "Qt for Windows built: $(tail -n 2 build/qt-windows.log | head -n 1)"
      fi
      TVN_QT_WINDOWS=$(scripts/build_qt_windows.sh)
      export TVN_QT_WINDOWS
      cmake --preset win64-window
      cmake --build --preset win64-window
      scripts/wine_session.sh build/win64-window ctest --preset win64-window
      ;;
    package)
      cmake --preset package
      cmake --build --preset package
      rm -f build/package/*.deb
      (cd build/package && cpack)
      tests/packaging/check_packages.sh build/package
      ;;
    *)
      cmake --preset "$stage"
      cmake --build --preset "$stage"
      ctest --preset "$stage"
      ;;
  esac
  echo "=== $stage took $(( $(date +%s) - started )) s ==="
done
