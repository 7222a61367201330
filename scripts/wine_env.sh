# shellcheck shell=sh
# The Wine environment of the project's Windows runs, in one place, sourced
# by scripts/wine_run.sh and scripts/wine_session.sh.  Names the 64-bit
# loader and server (called directly: the `wine` wrapper may choose the
# wrong loader).  tvn_wine_env PREFIX makes the Wine prefix PREFIX when
# missing and exports WINEPREFIX (absolute: Wine takes no other), WINEDEBUG
# (quiet unless the caller set it) and WINEDLLOVERRIDES (no Mono or Gecko
# installers when a fresh prefix is made).
TVN_WINE64=/usr/lib/wine/wine64
TVN_WINESERVER=/usr/lib/wine/wineserver

tvn_wine_env() {
  mkdir -p "$1"
  WINEPREFIX=$(cd "$1" && pwd)
  WINEDEBUG="${WINEDEBUG:--all}"
  WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}
