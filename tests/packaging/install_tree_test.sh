#!/bin/sh
# The installed tree on its own: installs the build into a temporary prefix
# and from there only runs tvrn_control --version and tvrn_config --help
# (offscreen), builds the installed C example host against the installed
# header and library with pkg-config and with find_package(tvn), and runs
# both against the installed clock_sim.  Run inside the private namespace
# (scripts/netns_run.sh): the example hosts broadcast.
#
# Usage: install_tree_test.sh BUILD_DIR CMAKE EXAMPLE_HOST_CHECK
#   EXAMPLE_HOST_CHECK: tests/clock_sim_example_host.sh
set -eu
build=$1
cmake=$2
host_check=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }

# Nothing of the build tree or the source tree may help from here on.
cd "$work"
export PATH=/usr/bin:/bin
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

version=$("$prefix/bin/tvrn_control" --version)
echo "$version" | grep -Eq '^tvrn_control [0-9]+\.[0-9]+\.[0-9]+$' ||
  fail "tvrn_control --version printed: $version"

QT_QPA_PLATFORM=offscreen "$prefix/bin/tvrn_config" --help >"$work/help.txt" ||
  fail "tvrn_config --help"
grep -q -- "--save-password" "$work/help.txt" || fail "tvrn_config --help lists no options"

# The runtime file is the SONAME; the unversioned link is for building.
library=$(find "$prefix" -name libtvn.so.1)
[ -n "$library" ] || fail "no libtvn.so.1 installed"
pc=$(find "$prefix" -name tvn.pc)
example=$(find "$prefix" -name example_host.c)
[ -n "$pc" ] && [ -n "$example" ] || fail "tvn.pc or example_host.c not installed"

export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs tvn)
case $flags in
  *"-I$prefix/include"*"-L$prefix/"*"-ltvn"*) ;;
  *) fail "pkg-config names another tree: $flags" ;;
esac
# shellcheck disable=SC2086
cc -Wall -Werror -o "$work/host_pkgconfig" "$example" $flags -ldl ||
  fail "build with pkg-config"

mkdir "$work/consumer"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(tvn_consumer C)
find_package(tvn REQUIRED)
add_executable(host example_host.c)
target_link_libraries(host PRIVATE tvn::tvn ${CMAKE_DL_LIBS})
get_target_property(tvn_include tvn::tvn INTERFACE_INCLUDE_DIRECTORIES)
message(STATUS "tvn include: ${tvn_include}")
CMAKE
cp "$example" "$work/consumer/"
"$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "configure with find_package(tvn)"; }
grep -q "tvn include: $prefix/include" "$work/consumer.log" ||
  { cat "$work/consumer.log" >&2; fail "find_package(tvn) found another tree"; }
"$cmake" --build "$work/consumer/build" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "build with find_package(tvn)"; }

for host in "$work/host_pkgconfig" "$work/consumer/build/host"; do
  echo "== $host"
  "$host_check" "$prefix/bin/clock_sim" "$host" "$library"
done
echo "installed tree works"
