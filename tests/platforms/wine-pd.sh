#!/bin/sh
# wine-pd.sh PD_EXE ARG...: runs a Windows Pd (bin/pd.exe or bin/pd64.exe)
# under wine with the given arguments and prints what it printed once it
# has exited, with its exit status. WINEPREFIX names the wine prefix
# (the platform suite makes one in build/platforms/wineprefix).
#
# Wine's helper processes keep the caller's stdout and stderr open for a
# few seconds after Pd exits, which would hold up whoever reads Pd's
# output through a pipe: Pd writes into a file instead, and a wine server
# started beforehand (with its output elsewhere) serves every run.
exe="$1"
shift
: "${WINEPREFIX:?WINEPREFIX names the wine prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
wineserver -p60 </dev/null >/dev/null 2>&1
log=$(mktemp "${TMPDIR:-/tmp}/wine-pd.XXXXXX")
# a patch that never sends "; pd quit" runs forever
timeout "${TAP_WINE_TIMEOUT:-110}" wine "$exe" "$@" </dev/null >"$log" 2>&1
status=$?
# Windows line ends, as Pd's console lines come through wine
tr -d '\r' <"$log"
rm -f "$log"
exit $status
