# A wine prefix and server for running a Windows build's tests, sourced by
# a script:
#
#   . testkit/wine.sh
#   wine_start            # a private WINEPREFIX, a persistent wineserver
#   wine_trust_ca BUILD/testkit/wine_trust_ca.exe CA.pem   # if TLS tests need it
#   ctest --test-dir build-win ...
#   wine_stop             # stops the server, removes the prefix
#
# The prefix is made for the run (about 10 s), without the Mono and Gecko
# installers. The server is started ahead with its streams on /dev/null: one
# that wine starts on demand holds the caller's output pipe open (ctest's,
# for seconds), and its services can inherit a test's pipe. A crash ends the
# program instead of starting the debugger.
wine_bin=/usr/lib/wine
wine_prefix=

wine_start() {
  [ -x "$wine_bin/wine64" ] || { echo "wine: $wine_bin/wine64 missing (scripts/setup windows)" >&2; return 2; }
  wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/pemblet-wine.XXXXXX")
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  # Starting the prefix starts its own server; the next one is ours.
  "$wine_bin/wine64" wineboot -u </dev/null >/dev/null 2>&1
  "$wine_bin/wineserver" -w
  "$wine_bin/wineserver" -p </dev/null >/dev/null 2>&1
  "$wine_bin/wine64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
}

# wine_trust_ca HELPER CERT.pem: the prefix trusts CERT.pem as a root, as a
# second run of HELPER finds. The prefix cannot forget it again; it is
# removed at wine_stop.
wine_trust_ca() {
  [ -n "$wine_prefix" ] || { echo "wine: wine_trust_ca before wine_start" >&2; return 2; }
  "$wine_bin/wine64" "$1" "$2" </dev/null &&
    "$wine_bin/wine64" "$1" --check "$2" </dev/null
}

wine_stop() {
  [ -n "$wine_prefix" ] || return 0
  "$wine_bin/wineserver" -k >/dev/null 2>&1 || true
  "$wine_bin/wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$wine_prefix"
  wine_prefix=
  unset WINEPREFIX
}
