#!/usr/bin/env bash
# Runs the Windows build's tests under wine (make windows).
#
# The first wine process of a prefix starts the wine server and its service
# processes, and they inherit that process's standard output: CTest then
# waits for the pipe of whichever test came first until the last wine
# process is gone, and that test holds one of CTest's slots the whole run.
# So the server is started here first, staying up while tests follow one
# another (it goes a minute after the last), and the prefix is booted with
# its output sent nowhere; the tests' own wine processes then start nothing
# that outlives them.
set -u
cd "$(dirname "$0")/.." || exit 1
export WINEDEBUG=-all
prefix="${WINEPREFIX:-$HOME/.wine}"
mkdir -p "$prefix"
wineserver -p60 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows
