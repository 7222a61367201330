#!/bin/sh
# The project's test command: installs what is missing, then configures,
# builds and runs the whole suite three times: plainly, under Address- and
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# Every test that opens a socket runs in its own private network namespace.
#
# Usage: scripts/test.sh [preset...]   (default: default asan tsan)
set -eu
cd "$(dirname "$0")/.."
scripts/install_deps.sh

presets=${*:-"default asan tsan"}
for preset in $presets; do
  echo "=== $preset ==="
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
