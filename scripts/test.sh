#!/bin/sh
# The project's test command: installs what is missing, then configures,
# builds and runs the whole suite three times: plainly, under Address- and
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# Every test that opens a socket runs in its own private network namespace.
# Two more stages: the fault soaks (label soak, on the plain build) and a
# short run of every fuzz target (scripts/fuzz.sh, clang).
#
# Usage: scripts/test.sh [stage...]
#   stages: default soak fuzz asan tsan (all of them when none is named);
#   TVN_FUZZ_SECONDS sets the fuzz stage's seconds per target (default 12).
set -eu
cd "$(dirname "$0")/.."
scripts/install_deps.sh

stages=${*:-"default soak fuzz asan tsan"}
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
    *)
      cmake --preset "$stage"
      cmake --build --preset "$stage"
      ctest --preset "$stage"
      ;;
  esac
  echo "=== $stage took $(( $(date +%s) - started )) s ==="
done
