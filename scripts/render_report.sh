#!/bin/sh
# Renders tvrn_report's page for a generated log of 200 simulated clocks over
# 60 nights to docs/report.png, with headless Chromium inside a private
# network namespace: the picture the README and docs/report.md show.
#
# Usage: scripts/render_report.sh [build-dir]   (default: build/default)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}

if [ ! -f "$build/build.ninja" ]; then
  scripts/install_deps.sh build test browser
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target tvrn_report report_bench
work=$(mktemp -d /tmp/render_report.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bin/report_bench" --write-log "$work/result.log" 200 60
report=$(realpath "$build/bin/tvrn_report")
(cd "$work" && "$report" log=result.log days=60 format=html out=report.html)
mkdir -p docs
scripts/netns_run.sh chromium --headless --no-sandbox --disable-gpu --disable-quic \
  --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --hide-scrollbars "--user-data-dir=$work/profile" \
  --window-size=1120,1400 "--screenshot=$work/report.png" "file://$work/report.html" \
  >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log" >&2; exit 1; }
cp "$work/report.png" docs/report.png
echo "docs/report.png written"
