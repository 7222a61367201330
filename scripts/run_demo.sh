#!/bin/sh
# The project's main job on a simulated fleet: builds everything, then runs
# the example host inside a private network namespace.
set -eu
cd "$(dirname "$0")/.."
scripts/install_deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec scripts/netns_run.sh build/default/bin/tvn_example_host build/default/bin/libtvn.so 1
