#!/bin/sh
# Builds a static Qt for 64-bit Windows (qtbase: Core, Gui, Widgets,
# Network, Test, the windows, minimal and offscreen platform plugins - the
# last needs Qt's own FreeType) from Debian's
# own qt6-base source package, with the mingw-w64 `posix` cross compilers,
# once per machine.  Debian has no Qt for Windows; the window's Windows
# build (preset win64-window) needs one.
#
# The result goes to a cache outside the checkout:
#   ${TVN_CACHE_DIR:-/var/cache/tvrn}/qt6-win64-KEY
# where KEY is taken from the source package's version, the cross
# compiler's version, the host Qt's version and the configure line, so a
# change to any of them builds anew and a second run finds the old one in
# seconds.  The script prints the prefix as its last line.
#
# The source is fetched with apt from a sources folder of this script's own
# (the system's apt configuration is left as it is); Debian's security
# patches (the CVE ones) are applied, its packaging-only ones are not.  The
# build tree (about 2.4 GB) is deleted once Qt is installed.  The host tools
# (moc, rcc, uic) are the installed qt6-base-dev's, which must be the same
# Qt version.
#
# Usage: scripts/build_qt_windows.sh [--print-prefix]
#   --print-prefix  print where Qt is (or would be) and exit 0 if it is
#                   there, 1 if not, without building
#   TVN_CACHE_DIR   the cache folder (default /var/cache/tvrn)
#   TVN_QT_JOBS     build jobs (default: the number of cores)
set -eu

cache=${TVN_CACHE_DIR:-/var/cache/tvrn}
triple=x86_64-w64-mingw32

host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) || {
  echo "build_qt_windows: qt6-base-dev is not installed (scripts/install_deps.sh build)" >&2
  exit 1
}
mingw=$($triple-g++-posix -dumpfullversion 2>/dev/null) || {
  echo "build_qt_windows: $triple-g++-posix is missing (scripts/install_deps.sh windows)" >&2
  exit 1
}
# The source is the host Qt's own version: the host tools must match it.
source_version=$host_qt

# What the window uses, and no more.  Debian's tarball has no wintab
# (tabletevent off); Qt 6.4 compiles its DirectWrite font database only with
# Direct2D but uses it whenever directwrite3 is on (so that is off too).
# Qt's own FreeType, because the offscreen platform plugin, on which the
# window's tests run, is built only with it.  The widgets, formats and
# network parts the window never uses are left out to save build time.
configure_line="-static -static-runtime -release -xplatform win32-g++
 -nomake examples -nomake tests -nomake benchmarks
 -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -no-harfbuzz -no-icu
 -no-opengl -no-dbus -no-ssl -no-openssl -no-schannel
 -no-feature-sql -no-feature-printsupport -no-feature-concurrent
 -no-feature-xml -no-feature-vulkan -no-feature-direct2d
 -no-feature-directwrite3 -no-feature-tabletevent -no-feature-gssapi
 -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget
 -no-feature-datetimeedit -no-feature-dial -no-feature-lcdnumber
 -no-feature-fontcombobox -no-feature-colordialog -no-feature-fontdialog
 -no-feature-filedialog -no-feature-wizard -no-feature-undoview
 -no-feature-undocommand -no-feature-columnview -no-feature-keysequenceedit
 -no-feature-syntaxhighlighter -no-feature-textodfwriter
 -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-pdf
 -no-feature-movie -no-feature-gif -no-feature-sessionmanager
 -no-feature-systemtrayicon -no-feature-http -no-feature-networkdiskcache
 -no-feature-dtls -no-feature-sctp -no-feature-localserver
 -no-feature-dnslookup -no-feature-jalalicalendar -no-feature-hijricalendar
 -no-feature-islamiccivilcalendar"
toolchain_text="set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)"

key=$(printf '%s\n' "$source_version" "$mingw" "$host_qt" "$configure_line" "$toolchain_text" |
  sha256sum | cut -c1-16)
prefix=$cache/qt6-win64-$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
if [ "${1:-}" = --print-prefix ]; then
  echo "$prefix"
  exit 1
fi

started=$(date +%s)
echo "build_qt_windows: building Qt $source_version for $triple (mingw $mingw) into $prefix" >&2
echo "build_qt_windows: load at start: $(uptime)" >&2
mkdir -p "$cache"

# The source, through a sources folder of our own.
sources=$cache/qt6-win64-sources
mkdir -p "$sources/parts" "$sources/lists/partial" "$sources/cache/archives/partial"
sed -n 's/^Types: deb$/Types: deb-src/p; /^URIs:/p; /^Suites:/p; /^Components:/p; /^Signed-By:/p; /^$/p' \
  /etc/apt/sources.list.d/debian.sources > "$sources/parts/debian-src.sources" 2>/dev/null || true
if ! grep -q '^Types: deb-src' "$sources/parts/debian-src.sources"; then
  cat > "$sources/parts/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
apt_own() {
  apt-get -q -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$sources/parts" \
    -o Dir::State::Lists="$sources/lists" -o Dir::Cache="$sources/cache" "$@"
}
upstream=${source_version#*:}
upstream=${upstream%-*}
dsc=$sources/qt6-base_${source_version#*:}.dsc
if [ ! -f "$dsc" ]; then
  apt_own update >&2
  (cd "$sources" && apt_own source --download-only "qt6-base=$source_version") >&2
fi
tree=$sources/qtbase-$source_version
rm -rf "$tree"
dpkg-source --skip-patches -x "$dsc" "$tree" >&2
# Debian's security fixes only: the other patches adapt Qt to Debian's own
# layout and libraries, which a Windows build does not want.
grep -i 'cve' "$tree/debian/patches/series" | grep -v '^#' | while read -r patch _; do
  echo "build_qt_windows: applying $patch" >&2
  patch -d "$tree" -p1 -s < "$tree/debian/patches/$patch" >&2
done

build=$prefix.build
rm -rf "$build" "$prefix"
mkdir -p "$build"
printf '%s\n' "$toolchain_text" > "$build/toolchain.cmake"
# shellcheck disable=SC2086
(cd "$build" && "$tree/configure" -prefix "$prefix" -qt-host-path /usr $configure_line \
  -- -G Ninja -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake") >&2
cmake --build "$build" --parallel "${TVN_QT_JOBS:-$(nproc)}" >&2
cmake --install "$build" >&2
rm -rf "$build" "$tree"
touch "$prefix/.complete"
echo "build_qt_windows: done in $(( $(date +%s) - started )) s; load at end: $(uptime)" >&2
echo "$prefix"
