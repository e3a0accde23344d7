#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine, as a cross build's emulator:
#   wine-run.sh WINE64 PREFIX PROGRAM [ARGUMENT...]
# WINE64 is the 64-bit loader, PREFIX the Wine prefix; Wine's own messages
# are turned off.
#
# The Wine server is started here, with no standard streams of ours, before
# the program.  Started by the program instead, it would inherit the
# program's output pipe and hold it open until it exits itself, after the
# program: every caller that reads the output to its end (CTest,
# execute_process) would wait for it.  It stays 10 seconds after its last
# program ends, so that a test suite's runs, one after another, share one
# server instead of each starting Wine's services anew (Debian's wineserver
# wrapper would make that 0 seconds; wineserver64 is the server itself).
# When a server already runs for the prefix this start fails at once,
# which is harmless.
wine64=$1 WINEPREFIX=$2
shift 2
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
server=$(dirname "$wine64")/wineserver64
[ -x "$server" ] || server=$(dirname "$wine64")/wineserver
"$server" -p10 </dev/null >/dev/null 2>&1 || :
exec "$wine64" "$@"
