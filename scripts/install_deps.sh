#!/bin/sh
# Installs the Debian packages the project needs to build, test and run.
# As root, missing packages are installed with apt-get; otherwise the script
# names them and stops.  It never removes a package: apt-get runs with
# --no-remove, and Exim (for the mail tests against a real server) is left
# out where another mail transport is installed, since the two conflict and
# installing Exim would remove the PC's own mail server.  The Exim tests
# then skip and say why.
set -eu

packages="cmake g++ gcc make ninja-build libgtest-dev libgmock-dev iproute2 util-linux binutils libssl-dev openssl python3 python3-aiosmtpd qt6-base-dev libgl-dev fonts-dejavu-core clang libclang-rt-14-dev llvm-14 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64"
# Man pages (scdoc), building against the installed library (pkgconf) and
# the Debian packages: dependencies, file types, checks.
packages="$packages scdoc pkgconf dpkg-dev file lintian"

# The installed mail transports (every one provides mail-transport-agent).
mail_transports=$(dpkg-query -W -f='${db:Status-Status} ${Package} ${Provides}\n' 2>/dev/null |
  awk '$1 == "installed" && / mail-transport-agent/ { print $2 }')
case $mail_transports in
  "") packages="$packages exim4-daemon-light" ;;
  *exim4-daemon-*) ;;
  *) echo "Leaving Exim out: this PC's mail transport is" $mail_transports \
       "(the Exim tests skip)" >&2 ;;
esac

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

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
