#!/bin/sh
# Renders the configuration window after a search of 24 simulated clocks to
# docs/window.png (offscreen, inside a private network namespace), the
# picture the README shows.
#
# Usage: scripts/render_window.sh [build-dir]   (default: build/default)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}

if [ ! -f "$build/build.ninja" ]; then
  scripts/install_deps.sh build test
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target window_bench
mkdir -p docs
QT_QPA_PLATFORM=offscreen scripts/netns_run.sh \
  "$build/bin/window_bench" --clocks 24 --runs 1 --grab docs/window.png
