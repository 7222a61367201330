#!/bin/sh
# Checks the Debian packages that cpack built in BUILD_DIR: the six
# packages, their file lists, their dependencies, the units left disabled,
# the window's compiled-in library directory, and lintian without errors
# (its warnings are printed).
#
# Usage: check_packages.sh BUILD_DIR
set -eu
build=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=./usr/lib/$multiarch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb() {
  found=$(find "$build" -maxdepth 1 -name "${1}_*.deb")
  [ -n "$found" ] || { fail "no package $1"; echo /nonexistent; return; }
  echo "$found"
}

# has PACKAGE PATH...: every PATH (a pattern over `dpkg-deb -c`'s names) is
# in the package.  lacks PACKAGE PATH...: none is.
listing() { dpkg-deb -c "$(deb "$1")" 2>/dev/null | awk '{ print $6 }'; }
has() {
  package=$1; shift
  listing "$package" >"$work/list"
  for path in "$@"; do
    grep -qx -- "$path" "$work/list" || fail "$package lacks $path"
  done
}
lacks() {
  package=$1; shift
  listing "$package" >"$work/list"
  for path in "$@"; do
    if grep -qx -- "$path" "$work/list"; then fail "$package holds $path"; fi
  done
}
field() { dpkg-deb -f "$(deb "$1")" "$2" 2>/dev/null || true; }
# depends PACKAGE WORD...: Depends names every WORD as a package.
depends() {
  package=$1; shift
  list=$(field "$package" Depends)
  for word in "$@"; do
    echo ", $list" | grep -Eq ", $word( |,|$)" || fail "$package: Depends lacks $word ($list)"
  done
}

for package in libtvn1 libtvn-dev tvrn-control tvrn-config clock-sim tvnctl; do
  echo "== $package"
  dpkg-deb -I "$(deb "$package")"
done
count=$(find "$build" -maxdepth 1 -name '*.deb' | wc -l)
[ "$count" -eq 6 ] || fail "expected 6 packages, found $count"

# The runtime library: the SONAME file and the real one, no link for building.
has libtvn1 "$libdir/libtvn.so.1" "$libdir/libtvn.so.1.0.0" \
  ./usr/share/doc/libtvn1/copyright ./usr/share/doc/libtvn1/changelog.gz
lacks libtvn1 "$libdir/libtvn.so" ./usr/include/tvn.h
depends libtvn1 libc6

has libtvn-dev ./usr/include/tvn.h "$libdir/libtvn.so" "$libdir/pkgconfig/tvn.pc" \
  "$libdir/cmake/tvn/tvnConfig.cmake" "$libdir/cmake/tvn/tvnConfigVersion.cmake" \
  "$libdir/cmake/tvn/tvnTargets.cmake" ./usr/share/doc/libtvn-dev/examples/example_host.c
lacks libtvn-dev "$libdir/libtvn.so.1.0.0"
depends libtvn-dev libtvn1
field libtvn-dev Depends | grep -q "libtvn1 (= $(field libtvn1 Version))" ||
  fail "libtvn-dev does not depend on this very libtvn1"

# The console tool with its units, which nothing enables.
has tvrn-control ./usr/bin/tvrn_control ./usr/share/man/man1/tvrn_control.1.gz \
  ./usr/bin/tvrn_report ./usr/share/man/man1/tvrn_report.1.gz \
  ./usr/share/man/man5/tvrn_device_list.5.gz ./usr/share/man/man5/tvrn_smtp_settings.5.gz \
  ./usr/lib/systemd/system/tvrn-control.service ./usr/lib/systemd/system/tvrn-control.timer \
  ./usr/share/doc/tvrn-control/examples/config.csv ./usr/share/doc/tvrn-control/examples/smtp.conf \
  ./usr/share/doc/tvrn-control/examples/tvrn-control.rules.yml
depends tvrn-control libc6 'libssl3'
if listing tvrn-control | grep -q '\.wants/'; then fail "tvrn-control enables a unit"; fi
for script in postinst preinst prerm postrm; do
  if dpkg-deb -I "$(deb tvrn-control)" "$script" >/dev/null 2>&1; then
    fail "tvrn-control has a $script script"
  fi
done
dpkg-deb -x "$(deb tvrn-control)" "$work/control"
grep -qx 'ExecStart=/usr/bin/tvrn_control .*' \
  "$work/control/usr/lib/systemd/system/tvrn-control.service" ||
  fail "the service does not start /usr/bin/tvrn_control"
grep -q ' /usr/bin/tvrn_control ' "$work/control/usr/share/doc/tvrn-control/examples/tvrn-control.cron" ||
  fail "the crontab example does not call /usr/bin/tvrn_control"

# The window: Qt's runtime libraries, never their development packages, and
# libtvn1, which it loads at run time from the library directory.
has tvrn-config ./usr/bin/tvrn_config ./usr/share/man/man1/tvrn_config.1.gz \
  ./usr/share/applications/tvrn_config.desktop \
  ./usr/share/icons/hicolor/48x48/apps/tvrn_config.png
depends tvrn-config libtvn1 libqt6widgets6 libqt6gui6 libqt6core6
if field tvrn-config Depends | grep -q -- '-dev'; then fail "tvrn-config depends on a -dev package"; fi

has clock-sim ./usr/bin/clock_sim ./usr/share/man/man1/clock_sim.1.gz \
  ./usr/share/man/man5/clock_sim_fleet.5.gz
depends clock-sim libc6

has tvnctl ./usr/bin/tvnctl ./usr/share/man/man1/tvnctl.1.gz \
  ./usr/share/bash-completion/completions/tvnctl ./usr/share/doc/tvnctl/copyright
depends tvnctl libc6

# lintian: no error; warnings and the rest are printed for the record.
lintian --tag-display-limit 0 "$build"/*.deb >"$work/lintian.txt" 2>&1 || true
echo "== lintian"
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages checked"
