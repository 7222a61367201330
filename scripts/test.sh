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
#            tables checked for both, the 64-bit tests run under wine64
# First it installs what the named stages need and is missing (once, only
# those packages: scripts/install_deps.sh).  Every test that opens a socket
# runs in its own private network namespace.  Each stage prints its time.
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
    windows) groups="$groups build test windows" ;;
    *) echo "test: unknown stage '$stage' (default package soak fuzz asan tsan windows)" >&2; exit 2 ;;
  esac
done
# shellcheck disable=SC2086
scripts/install_deps.sh $groups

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
