#!/bin/sh
# The project's test command: installs what is missing, then configures,
# builds and runs the whole suite three times: plainly, under Address- and
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# Every test that opens a socket runs in its own private network namespace.
# Three more stages: the fault soaks (label soak, on the plain build), a
# short run of every fuzz target (scripts/fuzz.sh, clang) and the Debian
# packages (built by cpack from the package preset, checked with dpkg-deb
# and lintian by tests/packaging/check_packages.sh).  The windows
# stage cross-builds both Windows targets with mingw-w64, checks tvn.dll's
# tables for both and runs the 64-bit tests under wine64 in a private
# network namespace.
#
# Usage: scripts/test.sh [stage...]
#   stages: default package soak fuzz asan tsan windows (all of them when none is named);
#   TVN_FUZZ_SECONDS sets the fuzz stage's seconds per target (default 12).
set -eu
cd "$(dirname "$0")/.."
scripts/install_deps.sh

stages=${*:-"default package soak fuzz asan tsan windows"}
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
      # tvrn_control.exe's end-to-end test talks to the Linux clock_sim.
      cmake --preset default
      cmake --build --preset default --target clock_sim
      for target in win32 win64; do
        cmake --preset "$target"
        cmake --build --preset "$target"
      done
      ctest --preset win32
      scripts/wine_session.sh build/win64 ctest --preset win64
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
