#!/bin/sh
# Installs the Debian packages the project needs, by what they are for.
# As root, missing packages are installed with apt-get; otherwise the script
# names them and stops.  It never removes a package: apt-get runs with
# --no-remove, and Exim (for the mail tests against a real server) is left
# out where another mail transport is installed, since the two conflict and
# installing Exim would remove the PC's own mail server.  The Exim tests
# then skip and say why.
#
# Usage: scripts/install_deps.sh [--no-qt-build] [group...]
#   --no-qt-build  install qt-windows' packages but leave Qt's build to the
#                  caller (scripts/test.sh starts it in the background)
#   groups: build test browser prometheus fuzz windows qt-windows package
#           (all of them when none is named)
#   build    compilers, CMake, Ninja, Qt 6, OpenSSL, the man pages' scdoc
#   test     GoogleTest and what the suite's tests run (private network
#            namespaces, real mail servers, the window offscreen)
#   browser  headless Chromium, for the report page's test in a real browser
#   prometheus  Prometheus and its node exporter, which the tests of
#            tvrn_control's metrics start
#   fuzz     clang with libFuzzer
#   windows  the mingw-w64 cross compilers and wine64, NSIS and zip for
#            the Windows downloads, Xvfb for the window under Wine
#   qt-windows  a static Qt for Windows, built once from Debian's qt6-base
#            source into a cache outside the checkout
#            (scripts/build_qt_windows.sh: about 25 minutes on two idle
#            cores the first time, seconds after that)
#   package  building and checking the Debian packages
set -eu

namespace="iproute2 util-linux"
qt_build_wanted=yes
if [ "${1:-}" = --no-qt-build ]; then
  qt_build_wanted=no
  shift
fi
groups=${*:-"build test browser prometheus fuzz windows qt-windows package"}
build_qt_windows=no
packages=""
mail_server=no
for group in $groups; do
  case $group in
    build) add="cmake g++ gcc make ninja-build qt6-base-dev libgl-dev libssl-dev scdoc" ;;
    # binutils: the library's exports; pkgconf: building against the
    # installed library.
    test) add="libgtest-dev libgmock-dev $namespace binutils openssl python3 python3-aiosmtpd fonts-dejavu-core pkgconf"
          mail_server=yes ;;
    browser) add="chromium fonts-dejavu-core $namespace" ;;
    prometheus) add="prometheus prometheus-node-exporter $namespace" ;;
    fuzz) add="clang libclang-rt-14-dev llvm-14 $namespace fonts-dejavu-core" ;;
    # GoogleTest's sources, built with the cross compilers.  The window's
    # test drives it on Xvfb (xdotool, xclip; x11-utils and x11-apps to find
    # and picture the window, netpbm to make the picture a PNG) with Wine in
    # a Russian locale (locales: its sources for localedef).
    windows) add="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 libgtest-dev $namespace nsis zip xvfb xauth
                  xdotool xclip x11-utils x11-apps netpbm locales" ;;
    # Qt's source comes through apt (dpkg-dev unpacks it); its host tools
    # are the installed qt6-base-dev's.
    qt-windows) add="cmake ninja-build qt6-base-dev g++-mingw-w64-x86-64-posix dpkg-dev patch"
                build_qt_windows=yes ;;
    package) add="dpkg-dev file lintian" ;;
    *) echo "install_deps: unknown group '$group' (build test browser prometheus fuzz windows qt-windows package)" >&2; exit 2 ;;
  esac
  for package in $add; do
    case " $packages " in
      *" $package "*) ;;
      *) packages="$packages $package" ;;
    esac
  done
done

# The mail server of the tests: Exim, unless another mail transport is
# installed (every one provides mail-transport-agent).
if [ "$mail_server" = yes ]; then
  mail_transports=$(dpkg-query -W -f='${db:Status-Status} ${Package} ${Provides}\n' 2>/dev/null |
    awk '$1 == "installed" && / mail-transport-agent/ { print $2 }')
  case $mail_transports in
    "") packages="$packages exim4-daemon-light" ;;
    *exim4-daemon-*) ;;
    *) echo "Leaving Exim out: this PC's mail transport is" $mail_transports \
         "(the Exim tests skip)" >&2 ;;
  esac
fi

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Install them with: sudo apt-get install --no-remove$missing" >&2
    exit 1
  fi
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # --no-remove: stop rather than remove anything the new packages conflict with.
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends --no-remove $missing
fi

# Qt for Windows: found in the cache, or built there (niced: it takes long).
if [ "$build_qt_windows" = yes ] && [ "$qt_build_wanted" = yes ]; then
  nice -n 10 "$(dirname "$0")/build_qt_windows.sh" >/dev/null
fi
exit 0
