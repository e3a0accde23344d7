#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine, as a cross build's emulator:
#   wine-run.sh WINE64 PREFIX DLLDIRS PROGRAM [ARGUMENT...]
# WINE64 is the 64-bit loader, PREFIX the Wine prefix, DLLDIRS the host
# directories (separated by colons) where the program's runtime DLLs lie,
# given to Wine as WINEPATH, ahead of any WINEPATH the caller sets; Wine's
# own messages are turned off.
#
# Wine's server and its services (services.exe and the rest) outlive the
# program that starts them, and keep that program's standard error open as
# long as they run: a caller that reads the output to its end (CTest,
# execute_process) would wait for them after every run that started them.
# So when no server runs for the prefix, one is started here, with no
# streams of ours, and a first program with none starts the services; the
# caller's program then finds both running.  The server stays 10 seconds
# after its last program ends, so that a test suite's runs, one after
# another, share it (Debian's wineserver wrapper would make that 0 seconds;
# wineserver64 is the server itself).  When a server already runs, the
# start fails at once (status 2); with no prefix yet (status 1) the
# program is wineboot making it.
wine64=$1 WINEPREFIX=$2 dll_dirs=$3
shift 3
WINEDEBUG=-all
# Z: is the drive Wine gives the host's /.
if [ -n "$dll_dirs" ]; then
  WINEPATH=Z:$(printf '%s' "$dll_dirs" | sed 's/:/;Z:/g')${WINEPATH:+;$WINEPATH}
fi
export WINEPREFIX WINEDEBUG WINEPATH
server=$(dirname "$wine64")/wineserver64
[ -x "$server" ] || server=$(dirname "$wine64")/wineserver
if "$server" -p10 </dev/null >/dev/null 2>&1; then
  "$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || :
fi
exec "$wine64" "$@"
